/*
 * Derives both gates from the model's current state on each call, so callers have to ask again
 * after a change.
 */
#include "FenmarlWorks/SiteCard/SiteActionGates.hpp"

#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {

bool siteActionsBusy(const WorkspaceModel& model) {
    return model.operation().has_value() || model.scanning();
}

bool siteChangesBlocked(const WorkspaceModel& model) {
    return siteActionsBusy(model) || model.stateIssue().has_value() || model.runsAsRoot();
}

} // namespace fenmarl
