// A forwarder for the relay's tests: relay-host PUBLIC-PORT UPSTREAM-PORT. Does what a forwarder does
// once its account and signature checks have passed: reads the filing user from
// LAUNCHD_FILED_BY_UID, takes the listener launchd handed over for the public port and relays it to
// the upstream port until it is stopped. A refusal prints its sentence on standard error and exits 1.
#include "FenmarlCore/LoopbackHTTPRelay/ForwarderStart.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: relay-host PUBLIC-PORT UPSTREAM-PORT\n", stderr);
        return 2;
    }
    fenmarl::ForwarderStart::serve(std::atoi(argv[1]), std::atoi(argv[2]));
}
