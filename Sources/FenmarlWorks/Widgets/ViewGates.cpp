/*
 * Answers from the model's current state on each call and caches nothing, so callers must ask
 * again after the model changes.
 */
#include "FenmarlWorks/Widgets/ViewGates.hpp"

#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {

bool modelBusy(const WorkspaceModel& model) {
    return model.operation().has_value() || model.scanning();
}

bool changesPermitted(const WorkspaceModel& model) {
    return !model.stateIssue().has_value() && !model.runsAsRoot();
}

bool changesAllowed(const WorkspaceModel& model) {
    return !modelBusy(model) && changesPermitted(model);
}

} // namespace fenmarl
