// authorizationd: the platform's authorization service. It verifies an administrator's account
// name and password through PAM for a process that asks, and hands that process a random handle to
// the granted right; root daemons consume such handles for the peers of their own connections.
// Runs as root in the foreground until it is stopped.

#include "AdministratorCheck.hpp"
#include "AuthorizationDaemon.hpp"

#include "Platform/ProcessProtection.hpp"

#include <chrono>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Passwords pass through this process: it leaves no core file, and only root may attach to it.
    fenmarl::makeProcessUndumpable();
    return fenmarl::authorization::runAuthorizationDaemon(
        std::vector<std::string>(argv + 1, argv + argc), [] { return std::chrono::steady_clock::now(); },
        fenmarl::authorization::sleepPause, fenmarl::authorization::administratorCredentials);
}
