#pragma once

namespace fenmarl {

class WorkspaceModel;

// The two gates every control of the window follows.
// An operation or a discovery (or a status refresh) runs: every control that starts model work waits.
bool modelBusy(const WorkspaceModel& model);
// A changing action may start now: not busy, readable preferences and not running as root, the same
// gate the model applies itself.
bool changesAllowed(const WorkspaceModel& model);

} // namespace fenmarl
