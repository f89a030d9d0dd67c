/*
 * Runs a service action through the facade, then hands the service as it was before and as it is
 * afterwards to verifiedServiceOutcome, which words the result.
 */
#include "FenmarlWorks/Model/ServiceVerification.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {

std::string WorkspaceModel::changeService(ServiceAction action, const Installation& item, bool allowExistingLAN,
                                          const OperationContext& context) const {
    const Installation after = services_.facade->serviceAction(action, item, allowExistingLAN, context.output);
    return verifiedServiceOutcome(action, item.formula, item.service, after.service);
}

} // namespace fenmarl
