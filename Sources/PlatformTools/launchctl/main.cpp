// launchctl: asks the supervisor of its platform root (the launchd stand-in) to print, load, unload,
// start or signal a job. Its own place, <root>/bin/launchctl, names the root. Its exit status is the
// supervisor's answer; 64 for a wrong command line, 75 when the supervisor cannot be reached.

#include "CommandLine.hpp"
#include "ControlClient.hpp"
#include "SupervisorClient.hpp"

#include <climits>
#include <iostream>
#include <unistd.h>

using namespace fenmarl;

namespace {

std::string workingDirectory() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
}

} // namespace

int main(int argc, char** argv) {
    const auto parsed =
        launchctl::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), workingDirectory());
    if (parsed.help) {
        std::cout << launchctl::usageText;
        return 0;
    }
    if (!parsed.request) {
        std::cerr << parsed.problem << "\n" << launchctl::usageText;
        return launchd::status::usage;
    }
    try {
        const auto reply = launchd::exchange(launchctl::platformRoot(), *parsed.request);
        std::cout << reply.output << std::flush;
        std::cerr << reply.error << std::flush;
        return reply.status;
    } catch (const launchctl::ClientError& error) {
        std::cerr << error.what() << "\n";
        return error.status;
    } catch (const launchd::ControlError& error) {
        std::cerr << "launchctl: " << error.what() << "\n";
        return error.status;
    } catch (const std::exception& error) {
        // Nothing else is expected to throw; still a sentence, never an abort.
        std::cerr << "launchctl: the request could not be made: " << error.what() << "\n";
        return launchd::status::temporaryFailure;
    }
}
