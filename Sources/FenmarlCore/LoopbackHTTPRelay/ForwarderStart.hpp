#pragma once

#include <string>

namespace fenmarl {

// What both port forwarders do from their process entry on; they differ only in their ports.
struct ForwarderStart {
    // Whether this process may forward: not root, running as `forwarderUser` as the user database
    // knows it, and carrying a team in its own trusted signature.
    static bool startConditionsHold(const std::string& forwarderUser);

    // Ends the process with status 1 and no output when a start condition fails. Otherwise takes the
    // listener launchd handed over for `publicPort`, relays it to `upstreamPort` and parks the
    // calling thread for the rest of the process's life; a listener or relay that cannot be set up
    // ends the process with status 1 after its sentence and a newline on standard error.
    [[noreturn]] static void run(int publicPort, int upstreamPort);
};

} // namespace fenmarl
