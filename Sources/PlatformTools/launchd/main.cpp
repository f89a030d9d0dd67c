// launchd: the job supervisor of the platform root. It loads launchd property lists into the
// user's gui/<uid> domain and the system domain, starts and restarts their jobs, opens their
// sockets, and answers launchctl over <root>/var/run/launchd.sock. It runs in the foreground until
// SIGTERM or SIGINT, which stop every job before it exits.

#include "Supervisor.hpp"
#include "SupervisorOptions.hpp"

#include <fcntl.h>
#include <iostream>
#include <unistd.h>

using namespace fenmarl::launchd;

namespace {

// Descriptors 0 to 2 must exist, or the first files and sockets opened would take their numbers.
void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) {
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    openStandardDescriptors();
    std::string problem;
    bool help = false;
    const auto options = parseSupervisorOptions(std::vector<std::string>(argv + 1, argv + argc), problem, help);
    if (help) {
        std::cout << supervisorUsage;
        return exitStatus::stopped;
    }
    if (!options) {
        std::cerr << "launchd: " << problem << "\n" << supervisorUsage;
        return exitStatus::usage;
    }
    try {
        Supervisor supervisor(*options);
        return supervisor.run();
    } catch (const StartError& error) {
        logLine(error.what());
        return error.status;
    } catch (const std::exception& error) {
        logLine(std::string("failed: ") + error.what());
        return exitStatus::failed;
    }
}
