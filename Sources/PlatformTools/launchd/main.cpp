// launchd: the job supervisor of the platform root. It loads launchd property lists into the
// user's gui/<uid> domain and the system domain, starts and restarts their jobs, opens their
// sockets, and answers launchctl over <root>/var/run/launchd.sock. It runs in the foreground until
// SIGTERM or SIGINT, which stop every job before it exits.

#include "LaunchdMain.hpp"

int main(int argc, char** argv) {
    return fenmarl::launchd::runLaunchd(std::vector<std::string>(argv + 1, argv + argc),
                                        std::chrono::system_clock::now);
}
