// Which view fills each slot of the workspace: wiring a view is its include and its line here, and
// its library in this folder's CMakeLists.txt.
#include "FenmarlWorks/Workspace/Frame/WorkspaceViews.hpp"

#include <QLineEdit>

#include "FenmarlWorks/EnvironmentSetupSheet/EnvironmentSetupSheet.hpp"
#include "FenmarlWorks/HTTPSSetupSheet/HTTPSSetupSheet.hpp"
#include "FenmarlWorks/HostnameSetupSheet/HostnameSetupSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/InstallationInspector.hpp"
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/InstallSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/ReviewSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ChangeSitePortSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ConfigurationReview.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ProjectSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/RemoveSiteSheet.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Port80SetupView/Port80SetupView.hpp"
#include "FenmarlWorks/Port80SetupView/PortForwardingSettings.hpp"
#include "FenmarlWorks/SiteDatabaseSheet/SiteDatabaseSheet.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimesPage.hpp"
#include "FenmarlWorks/Workspace/Installations/ServicesPage.hpp"
#include "FenmarlWorks/Workspace/LaunchDiscovery/InitialDiscoveryOverlay.hpp"
#include "FenmarlWorks/Workspace/Search/SearchResults.hpp"
#include "FenmarlWorks/Workspace/Search/WorkspaceSearchField.hpp"
#include "FenmarlWorks/Workspace/Settings/LogsPage.hpp"
#include "FenmarlWorks/Workspace/Settings/SettingsPage.hpp"
#include "FenmarlWorks/Workspace/Sites/OverviewPage.hpp"
#include "FenmarlWorks/Workspace/Sites/SitesPage.hpp"
#include "FenmarlWorks/Workspace/Updates/UpdatesPage.hpp"

namespace fenmarl {

namespace {

using SheetBuilder = std::function<QDialog*(WorkspaceModel&, const SheetSubject&, QWidget*)>;

// Settings, with the panels of the port 80 and port 443 forwarders.
QWidget* makeSettings(WorkspaceModel& model) {
    // The lambda holds a reference to the model, so the model must outlive the settings page that
    // keeps this builder.
    return new SettingsPage(model, nullptr, [&model](int port, int target) -> QWidget* {
        // Port 80 selects the http daemon and every other value selects https, so a third
        // forwarded port would need a case of its own here.
        return new PortForwardingSettings(model, port == 80 ? BundledDaemon::http : BundledDaemon::https, port, target);
    });
}

// Builds a new page on each call and keeps no pointer to it, so the caller has to hold on to the
// result instead of calling again. Services, runtimes and overview also get the shared view state;
// the other pages are built from the model without it.
QWidget* makePage(Section section, WorkspaceModel& model, WorkspaceViewState& state) {
    switch (section) {
    case Section::services:
        return new ServicesPage(model, state);
    case Section::runtimes:
        return new RuntimesPage(model, state);
    case Section::overview:
        return new OverviewPage(model, state);
    case Section::sites:
        return new SitesPage(model);
    case Section::updates:
        return new UpdatesPage(model);
    case Section::logs:
        return new LogsPage(model);
    case Section::settings:
        return makeSettings(model);
    }
    // Reached only when `section` holds a value outside the cases above. Leaving out a default
    // label lets the compiler warn when a new section has no case.
    return nullptr;
}

// A sheet about a site: `build` gets the site held when the sheet opened.
template <typename Build> SheetBuilder siteSheet(Build build) {
    // Adapts a builder that wants a `Project` to the general sheet signature. `build` is captured
    // by value because the returned function outlives this call.
    return [build](WorkspaceModel& model, const SheetSubject& subject, QWidget* parent) -> QDialog* {
        // `get_if` gives null when the subject holds another type, so a mismatched subject yields
        // no dialog instead of an exception, and whoever calls a builder must be ready for null.
        const auto* project = std::get_if<Project>(&subject);
        // The builders passed in return their own dialog classes; the declared `QDialog*` return
        // type converts them all to the one type the table stores.
        return project ? build(model, *project, parent) : nullptr;
    };
}

// Fills the table from sheet kind to builder. No dialog is created here: each entry runs only when
// it is called, and a new kind needs an entry of its own before it can be opened.
std::map<SheetKind, SheetBuilder> makeSheets() {
    std::map<SheetKind, SheetBuilder> sheets;
    // The subject is left unnamed here and in the install and project entries: these sheets open
    // whatever it holds.
    sheets[SheetKind::setup] = [](WorkspaceModel& model, const SheetSubject&, QWidget* parent) -> QDialog* {
        return new EnvironmentSetupSheet(model, parent);
    };
    // From the toolbar and the menu: no required component and nothing to call after an install.
    sheets[SheetKind::install] = [](WorkspaceModel& model, const SheetSubject&, QWidget* parent) -> QDialog* {
        return new InstallSheet(model, std::nullopt, {}, parent);
    };
    sheets[SheetKind::review] = [](WorkspaceModel& model, const SheetSubject& subject, QWidget* parent) -> QDialog* {
        // A review is a different alternative of the subject than a project, so this entry cannot
        // go through `siteSheet` and makes the same null check itself.
        const auto* review = std::get_if<Review>(&subject);
        return review ? new ReviewSheet(model, *review, parent) : nullptr;
    };
    sheets[SheetKind::project] = [](WorkspaceModel& model, const SheetSubject&, QWidget* parent) -> QDialog* {
        return new ProjectSheet(model, parent);
    };
    sheets[SheetKind::changePort] = siteSheet([](WorkspaceModel& model, const Project& project, QWidget* parent) {
        // The current port goes in as text, so a site on 8080 passes "8080".
        // `Port80SetupView::make` is handed over without being called, which leaves it to the
        // sheet when to build that view.
        return new ChangeSitePortSheet(model, project, QString::number(project.httpPort), Port80SetupView::make,
                                       parent);
    });
    sheets[SheetKind::removal] = siteSheet([](WorkspaceModel& model, const Project& project, QWidget* parent) {
        return new RemoveSiteSheet(model, project, parent);
    });
    sheets[SheetKind::configuration] = siteSheet([](WorkspaceModel& model, const Project& project, QWidget* parent) {
        return new ConfigurationReview(model, project, parent);
    });
    sheets[SheetKind::database] = siteSheet([](WorkspaceModel& model, const Project& project, QWidget* parent) {
        return new SiteDatabaseSheet(model, project, parent);
    });
    sheets[SheetKind::https] = siteSheet([](WorkspaceModel& model, const Project& project, QWidget* parent) {
        // `live()` is called inside the lambda, so it runs each time the sheet is built and not
        // once when the table is filled. The hostname entry does the same.
        return new HTTPSSetupSheet(model, project, HTTPSSheetSeams::live(), parent);
    });
    // From the main window: no browser address, every other member at its default.
    sheets[SheetKind::hostname] = siteSheet([](WorkspaceModel& model, const Project& project, QWidget* parent) {
        return new HostnameSetupSheet(model, project, std::nullopt, HostnameSheetSeams::live(), parent);
    });
    return sheets;
}

} // namespace

// Only assembles functions. No view is constructed until its slot is called, which is why this
// needs no model and can run before one exists.
WorkspaceViews standardWorkspaceViews() {
    WorkspaceViews views;
    views.page = makePage;
    // The search field, the results and the inspector are built without a parent, so the caller
    // must place each in a widget tree to have it owned.
    views.searchField = [](WorkspaceModel& model) -> QLineEdit* { return new WorkspaceSearchField(model); };
    views.searchResults = [](WorkspaceModel& model) -> QWidget* { return new SearchResults(model); };
    views.inspector = [](WorkspaceModel& model) -> QWidget* { return new InstallationInspector(model); };
    views.launchOverlay = [](WorkspaceModel& model, QWidget* parent) -> QWidget* {
        return new InitialDiscoveryOverlay(model, parent);
    };
    views.sheets = makeSheets();
    return views;
}

} // namespace fenmarl
