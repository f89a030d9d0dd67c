/*
 * Lets a test run the application's start-up recovery against one server and turn the resulting
 * lines into text. The recovery runs inside the lock's callback, and its lines come back through
 * `perform`.
 */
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

std::string activityText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

} // namespace fenmarl::testing
