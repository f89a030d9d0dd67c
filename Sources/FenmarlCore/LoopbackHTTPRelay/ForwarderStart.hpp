#pragma once

#include <string>
#include <sys/types.h>

namespace fenmarl {

// What both port forwarders do from their process entry on; they differ only in their ports.
struct ForwarderStart {
    // The variable in which launchd hands a system job the user id of the account that filed its
    // registration ("0" when root loaded it itself); a property list cannot set it.
    static constexpr const char* filingUserVariable = "LAUNCHD_FILED_BY_UID";

    // Whether this process may forward: not root, running as `forwarderUser` as the user database
    // knows it, and carrying a team in its own trusted signature.
    static bool startConditionsHold(const std::string& forwarderUser);

    // The user id in `value`, the text of `filingUserVariable` (null when it is not set): decimal
    // digits without a sign or leading zeros, at most the largest user id. Throws "launchd did not
    // provide the user id of the account that filed this helper (LAUNCHD_FILED_BY_UID)." otherwise.
    static uid_t filingUser(const char* value);

    // Ends the process with status 1 and no output when a start condition fails, and otherwise serves.
    [[noreturn]] static void run(int publicPort, int upstreamPort);

    // Relays only to a listener of the filing user: takes the listener launchd handed over for
    // `publicPort`, relays it to `upstreamPort` and parks the calling thread for the rest of the
    // process's life. A missing or malformed filing user, or a listener or relay that cannot be set
    // up, ends the process with status 1 after its sentence and a newline on standard error.
    [[noreturn]] static void serve(int publicPort, int upstreamPort);
};

} // namespace fenmarl
