#pragma once

namespace fenmarl {

class WorkspaceModel;

// An operation or a discovery runs: every site control is disabled.
bool siteActionsBusy(const WorkspaceModel& model);
// Busy, or the preferences could not be read, or the process runs as root: the controls that
// change a site's registration are disabled too.
bool siteChangesBlocked(const WorkspaceModel& model);

} // namespace fenmarl
