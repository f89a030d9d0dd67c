#include "Support/StartUpRecovery.hpp"

#include "FenmarlCore/Persistence/OperationLock.hpp"

namespace fenmarl::testing {

std::vector<std::string> recoverAtStartUp(const ProjectConfiguration& configuration, const RecoveryServer& server,
                                          const std::string& home) {
    const std::vector<RecoveryServer> servers{server};
    return OperationLock(configuration.store).perform([&] {
        return recoverInterruptedWork(configuration, servers, home);
    });
}

} // namespace fenmarl::testing
