#include "FenmarlHTTPSHelper/HTTPSDaemon.hpp"

int main() {
    fenmarl::HTTPSDaemon::main();
}
