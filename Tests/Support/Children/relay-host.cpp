// A forwarder for the relay's tests: relay-host PUBLIC-PORT UPSTREAM-PORT. Takes the listener launchd
// handed over for the public port and relays it to the upstream port until it is stopped. A refused
// listener prints the error's sentence on standard error and exits 1.
#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: relay-host PUBLIC-PORT UPSTREAM-PORT\n", stderr);
        return 2;
    }
    try {
        const int listener = fenmarl::LoopbackHTTPRelay::activatedListener(std::atoi(argv[1]));
        const auto relay = fenmarl::LoopbackHTTPRelay::start(listener, std::atoi(argv[2]));
        while (true) {
            ::pause();
        }
    } catch (const fenmarl::FenmarlError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
