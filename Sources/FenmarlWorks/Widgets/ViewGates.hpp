#pragma once

namespace fenmarl {

class WorkspaceModel;

// The two gates every control of the window follows.
// An operation or a discovery (or a status refresh) runs: every control that starts model work waits.
bool modelBusy(const WorkspaceModel& model);
// Changing actions may be offered at all: the preferences were read and the process does not run as
// root, the same guard the model applies itself. A view adds its own busy state to it.
bool changesPermitted(const WorkspaceModel& model);
// A changing action may start now: not busy and permitted.
bool changesAllowed(const WorkspaceModel& model);

} // namespace fenmarl
