/*
 * Makes the process undumpable before the forwarder takes over for good.
 */
#include "FenmarlHTTPHelper/HTTPDaemon.hpp"
#include "Platform/ProcessProtection.hpp"

int main() {
    fenmarl::makeProcessUndumpable();
    fenmarl::HTTPDaemon::main();
}
