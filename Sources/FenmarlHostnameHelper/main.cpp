#include "FenmarlHostnameHelper/HostnameDaemon.hpp"

int main() {
    return fenmarl::HostnameDaemon::main();
}
