#pragma once

#include <vector>

#include <QString>

#include "FenmarlCore/Models/Service.hpp"
#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlWorks/Model/ToolCategory.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"
#include "FenmarlWorks/Widgets/ViewGates.hpp"

namespace fenmarl {

class WorkspaceModel;

// What the installation tables and rows derive from an installation and the model, recomputed on
// every sync and never stored.

// A change of services or packages may be offered: not busy, the preferences readable, not root.
bool modelMayChange(const WorkspaceModel& model);

// The state a row shows: the service's, unknown without one.
ServiceState rowState(const Installation& installation);
// The installation has a service the program may start, stop and restart.
bool controllable(const Installation& installation);
// Any installation of the list is controllable, so its table shows a controls column.
bool showsControls(const std::vector<Installation>& installations);

// "PHP-FPM" for PHP, else the component's title.
QString serviceTitle(const Installation& installation);
QString stateText(ServiceState state);
Tint stateTint(ServiceState state);
// The start policy's text, "Unknown" without a service.
QString policyText(const Installation& installation);

// The controllable services that are not active, in order.
std::vector<Installation> startSet(const std::vector<Installation>& services);
// The controllable, active services no registered site depends on, in order.
std::vector<Installation> stopSet(const WorkspaceModel& model);

// The empty service table's title for the category it was filtered by.
QString emptyServicesTitle(ToolCategory category);

} // namespace fenmarl
