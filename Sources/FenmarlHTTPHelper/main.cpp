#include "FenmarlHTTPHelper/HTTPDaemon.hpp"

int main() {
    fenmarl::HTTPDaemon::main();
}
