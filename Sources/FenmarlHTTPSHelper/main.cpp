/*
 * Applies the dump protection first, because the daemon's main never returns.
 */
#include "FenmarlHTTPSHelper/HTTPSDaemon.hpp"
#include "Platform/ProcessProtection.hpp"

int main() {
    fenmarl::makeProcessUndumpable();
    fenmarl::HTTPSDaemon::main();
}
