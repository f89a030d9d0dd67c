/*
 * Maps each sheet kind to the model property behind it, for reading, clearing and naming.
 * SheetPresenter reads the held value to decide whether a sheet should be open, compares
 * identities to decide whether to rebuild it, and clears the property once the sheet has closed.
 * The switches must agree on which property belongs to which kind, or closing one sheet would
 * clear another's value.
 */
#include "FenmarlWorks/Workspace/Frame/SheetKind.hpp"

#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {

namespace {

// A shown Boolean sheet yields an engaged optional holding monostate, which differs from nullopt:
// the first means open with no subject, the second means not open.
std::optional<SheetSubject> flag(bool shown) {
    return shown ? std::optional<SheetSubject>(std::monostate{}) : std::nullopt;
}

// Copies the value into the variant, so the subject stays valid after the model clears its
// property.
template <typename T> std::optional<SheetSubject> item(const std::optional<T>& value) {
    return value ? std::optional<SheetSubject>(*value) : std::nullopt;
}

} // namespace

std::optional<SheetSubject> heldSubject(const WorkspaceModel& model, SheetKind kind) {
    switch (kind) {
    case SheetKind::setup:
        return flag(model.setupSheet());
    case SheetKind::install:
        return flag(model.installSheet());
    case SheetKind::project:
        return flag(model.projectSheet());
    case SheetKind::database:
        return item(model.databaseProject());
    case SheetKind::changePort:
        return item(model.changingProjectPort());
    case SheetKind::removal:
        return item(model.removingProject());
    case SheetKind::https:
        return item(model.httpsProject());
    case SheetKind::hostname:
        return item(model.hostnameProject());
    case SheetKind::configuration:
        return item(model.configurationProject());
    case SheetKind::review:
        return item(model.review());
    }
    // Reached only for a value outside the enumeration. With no default case, compilers can warn
    // when a new kind is left out.
    return std::nullopt;
}

// An open sheet is kept while this text stays equal. A site whose other fields changed keeps its
// id and so its sheet, a review with a new title gets a new one, and Boolean sheets compare empty
// with empty, so setting true again rebuilds nothing.
std::string subjectIdentity(const SheetSubject& subject) {
    if (const auto* project = std::get_if<Project>(&subject)) {
        return project->id.text();
    }
    if (const auto* review = std::get_if<Review>(&subject)) {
        return review->title();
    }
    return {};
}

// SheetPresenter drops its own entry before calling this, so a change signal raised by the setter
// finds no sheet left to dismiss.
void clearSheetProperty(WorkspaceModel& model, SheetKind kind) {
    switch (kind) {
    case SheetKind::setup:
        model.setSetupSheet(false);
        return;
    case SheetKind::install:
        model.setInstallSheet(false);
        return;
    case SheetKind::project:
        model.setProjectSheet(false);
        return;
    case SheetKind::database:
        model.setDatabaseProject(std::nullopt);
        return;
    case SheetKind::changePort:
        model.setChangingProjectPort(std::nullopt);
        return;
    case SheetKind::removal:
        model.setRemovingProject(std::nullopt);
        return;
    case SheetKind::https:
        model.setHttpsProject(std::nullopt);
        return;
    case SheetKind::hostname:
        model.setHostnameProject(std::nullopt);
        return;
    case SheetKind::configuration:
        model.setConfigurationProject(std::nullopt);
        return;
    case SheetKind::review:
        model.setReview(std::nullopt);
        return;
    }
}

// SheetPresenter gives this name to a dialog whose builder left the object name empty.
const char* sheetPropertyName(SheetKind kind) {
    switch (kind) {
    case SheetKind::setup:
        return "setupSheet";
    case SheetKind::install:
        return "installSheet";
    case SheetKind::project:
        return "projectSheet";
    case SheetKind::database:
        return "databaseProject";
    case SheetKind::changePort:
        return "changingProjectPort";
    case SheetKind::removal:
        return "removingProject";
    case SheetKind::https:
        return "httpsProject";
    case SheetKind::hostname:
        return "hostnameProject";
    case SheetKind::configuration:
        return "configurationProject";
    case SheetKind::review:
        return "review";
    }
    return "";
}

} // namespace fenmarl
