#include "FenmarlCore/LoopbackHTTPRelay/ForwarderStart.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/HostnameHelperProtocol/HostnameHelperIdentity.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"
#include "Platform/PlatformPaths.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <pwd.h>
#include <sys/resource.h>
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

// The relay's cap needs two descriptors a connection, more than the usual soft limit of 1024; the
// hard limit is the process's to take. When it stays lower, the relay holds fewer connections.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    const auto wanted = static_cast<rlim_t>(LoopbackHTTPRelay::descriptorsFor(LoopbackHTTPRelay::maxConnections));
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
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

uid_t ForwarderStart::filingUser(const char* value) {
    const FenmarlError missing(
        "launchd did not provide the user id of the account that filed this helper (LAUNCHD_FILED_BY_UID).");
    if (value == nullptr || *value == '\0' || (value[0] == '0' && value[1] != '\0')) {
        throw missing;
    }
    // (uid_t)-1 means "no user" to the kernel's calls, so it is no account's id.
    constexpr auto largest = static_cast<unsigned long long>(std::numeric_limits<uid_t>::max()) - 1;
    unsigned long long id = 0;
    for (const char* digit = value; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9') {
            throw missing;
        }
        id = id * 10 + static_cast<unsigned long long>(*digit - '0');
        if (id > largest) {
            throw missing;
        }
    }
    return static_cast<uid_t>(id);
}

void ForwarderStart::run(int publicPort, int upstreamPort) {
    if (!startConditionsHold(PlatformPaths::current().forwarderUser)) {
        std::_Exit(1);
    }
    serve(publicPort, upstreamPort);
}

void ForwarderStart::serve(int publicPort, int upstreamPort) {
    try {
        const uid_t owner = filingUser(std::getenv(filingUserVariable));
        raiseDescriptorLimit();
        const int listener = LoopbackHTTPRelay::activatedListener(publicPort);
        // Kept for the rest of the process's life: destroying it would stop the relay.
        LoopbackHTTPRelay::Settings settings;
        settings.accounts = AccountOfPeer(PlatformPaths::current().subordinateUserIds);
        const auto relay = LoopbackHTTPRelay::start(listener, upstreamPort, owner, std::move(settings));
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
