/*
 * Protects the process before any grant can arrive, then exits with the daemon's status.
 */
#include "FenmarlHostnameHelper/HostnameDaemon.hpp"
#include "Platform/ProcessProtection.hpp"

int main() {
    fenmarl::makeProcessUndumpable();
    return fenmarl::HostnameDaemon::main();
}
