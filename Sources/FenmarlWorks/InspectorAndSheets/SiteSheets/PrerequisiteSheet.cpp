/*
 * Supplies the default prerequisite sheet: a new InstallSheet, owned by the parent if one is
 * given.
 */
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/InstallSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ProjectSheet.hpp"

namespace fenmarl {

QDialog* installSheetFor(WorkspaceModel& model, Component component, QWidget* parent) {
    return new InstallSheet(model, component, {}, parent);
}

} // namespace fenmarl
