#pragma once

#include "Support/ServerProcess.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace fenmarl::testing {

// authorizationd as root tests run it, started by the test (root) and listening in the helpers' run
// folder of PlatformPaths::current(), which the test has made private (a tmpfs on /run). Both
// output streams go to `logFile`. The constructor returns once the service accepts connections;
// destruction stops it.
class AuthorizationDaemonProcess {
public:
    explicit AuthorizationDaemonProcess(std::string logFile, const std::vector<std::string>& arguments = {});

    // The test build of the service whose clock runs ahead of the real one by the seconds written
    // to `clockFile` (see `shiftClock`); the production program has no such setting.
    static AuthorizationDaemonProcess withShiftedClock(std::string logFile, const std::string& clockFile);
    // The test build of the service that writes down each wait it puts before a decline to
    // `pausesFile` (see `pauses`) before it waits it out. To its clock each credential check takes
    // `checkTakes` longer than it really does.
    static AuthorizationDaemonProcess withRecordedPauses(std::string logFile, const std::string& pausesFile,
                                                         std::chrono::milliseconds checkTakes = {});
    // One wait before a decline, and when it ends counted from the start of its credential check, on
    // the service's clock.
    struct RecordedPause {
        std::chrono::milliseconds delay{};
        std::chrono::milliseconds endedAfterCheckBegan{};
    };
    // The waits a service started `withRecordedPauses(…, pausesFile)` has begun, in order.
    static std::vector<RecordedPause> recordedPauses(const std::string& pausesFile);
    static std::vector<std::chrono::milliseconds> pauses(const std::string& pausesFile);
    // Sets the clock of a service started `withShiftedClock(…, clockFile)` `ahead` of the real one.
    static void shiftClock(const std::string& clockFile, std::chrono::seconds ahead);

    static std::string program();
    static std::string socketPath();

    pid_t pid() const { return process_->pid(); }
    std::string log() const;

private:
    AuthorizationDaemonProcess(std::string logFile, const std::string& program,
                               const std::vector<std::string>& arguments);

    std::string logFile_;
    std::unique_ptr<ServerProcess> process_;
};

} // namespace fenmarl::testing
