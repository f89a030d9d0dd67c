#include "FenmarlCore/LoopbackHTTPRelay/ForwarderStart.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/HostnameHelperProtocol/HostnameHelperIdentity.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"
#include "Platform/PlatformPaths.hpp"

#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace fenmarl {

namespace {

// The account's user id from the user database, read with a buffer of the size it asks for.
std::optional<uid_t> userId(const std::string& name) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return found->pw_uid;
}

} // namespace

bool ForwarderStart::startConditionsHold(const std::string& forwarderUser) {
    const uid_t effective = ::geteuid();
    if (effective == 0) {
        return false;
    }
    const auto forwarder = userId(forwarderUser);
    return forwarder && *forwarder == effective && HostnameHelperIdentity::ownTeam().has_value();
}

void ForwarderStart::run(int publicPort, int upstreamPort) {
    if (!startConditionsHold(PlatformPaths::current().forwarderUser)) {
        std::_Exit(1);
    }
    try {
        const int listener = LoopbackHTTPRelay::activatedListener(publicPort);
        // Kept for the rest of the process's life: destroying it would stop the relay.
        const auto relay = LoopbackHTTPRelay::start(listener, upstreamPort);
        while (true) {
            ::pause();
        }
    } catch (const FenmarlError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        std::fflush(stderr);
        std::_Exit(1);
    }
}

} // namespace fenmarl
