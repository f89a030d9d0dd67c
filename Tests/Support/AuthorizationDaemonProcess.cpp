/*
 * Starts the authorization service as a child process and holds the test back until its socket
 * accepts connections. The public constructor and both factories end in the private constructor
 * and differ only in the program and arguments they give it. After the start, test and service
 * exchange data through files: the clock file carries a shift to the service, the pauses file
 * brings its waits back, and the log file holds its output.
 */
#include "Support/AuthorizationDaemonProcess.hpp"

#include "Platform/Authorization.hpp"
#include "Platform/PlatformPaths.hpp"
#include "Platform/ServiceSocket.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <filesystem>
#include <sstream>
#include <utility>

namespace fenmarl::testing {

AuthorizationDaemonProcess::AuthorizationDaemonProcess(std::string logFile, const std::vector<std::string>& arguments)
    : AuthorizationDaemonProcess(std::move(logFile), program(), arguments) {}

// `logFile_` is declared before `process_`, so the path is already in place when the process is
// given it. With the members swapped, an unconstructed string would be read.
AuthorizationDaemonProcess::AuthorizationDaemonProcess(std::string logFile, const std::string& program,
                                                       const std::vector<std::string>& arguments)
    : logFile_(std::move(logFile)), process_(std::make_unique<ServerProcess>(program, arguments, logFile_)) {
    process_->waitUntil([] { return acceptsUnix(socketPath()); }, "the authorization service",
                        [this] { return log(); });
}

AuthorizationDaemonProcess AuthorizationDaemonProcess::withShiftedClock(std::string logFile,
                                                                        const std::string& clockFile) {
    return AuthorizationDaemonProcess(
        std::move(logFile), std::string(FENMARL_TEST_CHILDREN) + "/authorizationd-shifted-clock", {clockFile});
}

AuthorizationDaemonProcess AuthorizationDaemonProcess::withRecordedPauses(std::string logFile,
                                                                          const std::string& pausesFile,
                                                                          std::chrono::milliseconds checkTakes) {
    // The duration travels as a bare count of milliseconds: 1500 ms becomes "1500", and the
    // default becomes "0".
    return AuthorizationDaemonProcess(std::move(logFile),
                                      std::string(FENMARL_TEST_CHILDREN) + "/authorizationd-recorded-pauses",
                                      {pausesFile, std::to_string(checkTakes.count())});
}

std::vector<AuthorizationDaemonProcess::RecordedPause>
AuthorizationDaemonProcess::recordedPauses(const std::string& pausesFile) {
    std::vector<RecordedPause> waits;
    std::istringstream lines(readFileOrEmpty(pausesFile));
    // Numbers are read in pairs, and a delay without its second number ends the loop unrecorded:
    // "200 950 400" gives one pause of 200 ms that ended 950 ms after its check began. Empty text
    // gives no pauses.
    for (long long delay = 0, sinceCheck = 0; lines >> delay >> sinceCheck;) {
        waits.push_back({std::chrono::milliseconds(delay), std::chrono::milliseconds(sinceCheck)});
    }
    return waits;
}

std::vector<std::chrono::milliseconds> AuthorizationDaemonProcess::pauses(const std::string& pausesFile) {
    std::vector<std::chrono::milliseconds> waits;
    for (const auto& pause : recordedPauses(pausesFile)) {
        waits.push_back(pause.delay);
    }
    return waits;
}

void AuthorizationDaemonProcess::shiftClock(const std::string& clockFile, std::chrono::seconds ahead) {
    // The number is written beside the clock file and then renamed over it. A rename within one
    // folder replaces the file in one step, so the running service reads either the old shift or
    // the new one, not half a number.
    writeFile(clockFile + ".new", std::to_string(ahead.count()) + "\n");
    std::filesystem::rename(clockFile + ".new", clockFile);
}

std::string AuthorizationDaemonProcess::program() {
    return std::string(FENMARL_PLATFORM_TOOLS) + "/authorizationd";
}

std::string AuthorizationDaemonProcess::socketPath() {
    return ServiceSocket::path(PlatformPaths::current().helperRunDirectory, authorizationServiceName);
}

std::string AuthorizationDaemonProcess::log() const {
    return readFileOrEmpty(logFile_);
}

} // namespace fenmarl::testing
