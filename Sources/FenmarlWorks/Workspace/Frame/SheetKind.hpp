#pragma once

#include <array>
#include <string>
#include <variant>

#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlWorks/Model/Review.hpp"

namespace fenmarl {

class WorkspaceModel;

// The ten sheets the workspace presents, each from one published property of the model, in the
// order they are attached to the window.
enum class SheetKind {
    setup,         // setupSheet
    install,       // installSheet
    project,       // projectSheet
    database,      // databaseProject
    changePort,    // changingProjectPort
    removal,       // removingProject
    https,         // httpsProject
    hostname,      // hostnameProject
    configuration, // configurationProject
    review,        // review
};

inline constexpr std::array<SheetKind, 10> allSheetKinds{
    SheetKind::setup,   SheetKind::install, SheetKind::project,  SheetKind::database,      SheetKind::changePort,
    SheetKind::removal, SheetKind::https,   SheetKind::hostname, SheetKind::configuration, SheetKind::review,
};

// What a presented sheet is about: nothing for the three Boolean sheets, else the site or the
// review held when it opened.
using SheetSubject = std::variant<std::monostate, Project, Review>;

// The value the sheet's property holds now, or none while the sheet is not to be shown.
std::optional<SheetSubject> heldSubject(const WorkspaceModel& model, SheetKind kind);
// The identity a held value is keyed by: empty for a Boolean sheet, the site's id, or the review's title.
std::string subjectIdentity(const SheetSubject& subject);
// Writes false or nil back into the sheet's property.
void clearSheetProperty(WorkspaceModel& model, SheetKind kind);
// The property's name, for test messages and object names ("setupSheet", "review", ...).
const char* sheetPropertyName(SheetKind kind);

} // namespace fenmarl
