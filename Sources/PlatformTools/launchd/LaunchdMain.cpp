/*
 * Runs the supervisor from its command line and turns each way it can end into an exit status: the
 * usage text for help or bad arguments, otherwise what run() returns or what a thrown error maps
 * to.
 */
#include "LaunchdMain.hpp"

#include "SupervisorOptions.hpp"

#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace fenmarl::launchd {

namespace {

// Descriptors 0 to 2 must exist, or the first files and sockets opened would take their numbers.
void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        // open takes the lowest free number and the loop climbs from 0, so each gap is filled at
        // its own number: with 1 alone closed, the null device lands on 1.
        if (::fcntl(fd, F_GETFD) < 0) {
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
}

} // namespace

int runLaunchd(const std::vector<std::string>& arguments, WallClock clock) {
    openStandardDescriptors();
    std::string problem;
    bool help = false;
    const auto options = parseSupervisorOptions(arguments, problem, help);
    if (help) {
        std::cout << supervisorUsage;
        return exitStatus::stopped;
    }
    if (!options) {
        std::cerr << "launchd: " << problem << "\n" << supervisorUsage;
        return exitStatus::usage;
    }
    try {
        Supervisor supervisor(*options, std::move(clock));
        return supervisor.run();
    } catch (const StartError& error) {
        logLine(error.what());
        return error.status;
    } catch (const std::exception& error) {
        logLine(std::string("failed: ") + error.what());
        return exitStatus::failed;
    }
}

} // namespace fenmarl::launchd
