/*
 * Answers hostname requests as root: main checks its own identity, opens the socket and gives the
 * listener two callbacks, one that admits a peer and one that turns its fields into a reply. Each
 * parsed request goes through addHostname, which checks the name first and then runs the grant
 * check and the hosts-file edit under one lock. A failure in that locked step arrives as an
 * exception, and its text becomes the answer.
 */
#include "FenmarlHostnameHelper/HostnameDaemon.hpp"

#include "FenmarlCore/HostnameHelperProtocol/HostnameAuthorization.hpp"
#include "FenmarlCore/HostnameHelperProtocol/HostnameHelperIdentity.hpp"
#include "FenmarlCore/HostnameHelperProtocol/HostnameService.hpp"
#include "FenmarlCore/LocalHosts/LocalHosts.hpp"
#include "Platform/Authorization.hpp"
#include "Platform/CodeIdentity.hpp"
#include "Platform/ServiceSocket.hpp"

#include <cstring>
#include <exception>
#include <unistd.h>
#include <utility>

namespace fenmarl {
namespace {

// Wipes before clearing, because clear only sets the length to zero and may leave the old bytes in
// the buffer.
void wipe(std::string& bytes) {
    wipeBytes(bytes.data(), bytes.size());
    bytes.clear();
}

// Joins the newline first so that one write call carries the whole line; a failed or short write
// is ignored.
void writeLine(const std::string& sentence) {
    const std::string line = sentence + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

} // namespace

HostnameDaemon::HostnameDaemon(PlatformPaths paths) : paths_(std::move(paths)) {}

int HostnameDaemon::main() {
    if (::geteuid() != 0) {
        return 1;
    }
    const auto team = HostnameHelperIdentity::ownTeam();
    if (!team) {
        return 1;
    }
    HostnameDaemon daemon(PlatformPaths::current());
    int error = 0;
    auto listener = ServiceListener::open(daemon.paths_.helperRunDirectory, HostnameHelperIdentity::machService,
                                          AccountOfPeer(daemon.paths_.subordinateUserIds), error);
    if (!listener) {
        writeLine("The hostname helper could not listen on " +
                  ServiceSocket::path(daemon.paths_.helperRunDirectory, HostnameHelperIdentity::machService) + ". " +
                  std::strerror(error));
        return 1;
    }
    // Only the application, signed by this helper's own team, is served.
    const std::string requirement = HostnameHelperIdentity::requirement(HostnameHelperIdentity::app, *team);
    // Both callbacks refer to daemon and requirement in this frame, so they are valid only until
    // main returns.
    listener->serve(
        [&](const PeerProcess& peer) {
            return peerSatisfiesRequirement(peer, requirement) && daemon.shouldAcceptNewConnection(peer);
        },
        [&](const PeerProcess& peer, std::vector<std::string>& fields) -> std::optional<std::vector<std::string>> {
            auto call = HostnameService::parseRequest(fields);
            if (!call) {
                // Not our protocol: the connection ends without a reply.
                return std::nullopt;
            }
            // The grant is moved, not copied, so no second copy stays behind in the parsed call.
            return HostnameService::reply(daemon.addHostname(call->hostname, std::move(call->authorization), peer));
        });
    return 0;
}

bool HostnameDaemon::shouldAcceptNewConnection(const PeerProcess& peer) const {
    return peer.uid() != 0;
}

std::optional<std::string> HostnameDaemon::addHostname(const std::string& hostname, std::string authorization,
                                                       const PeerProcess& peer) {
    // An unusable name is answered before the lock, so it never waits behind another request.
    if (!LocalHosts::validHostname(hostname)) {
        wipe(authorization);
        return "Invalid .test hostname.";
    }
    // The guard lives inside the try block, so the lock is released before either wipe below, on
    // success and on failure.
    try {
        const std::lock_guard guard(lock);
        HostnameAuthorization::withValidatedGrant(std::move(authorization), hostname, peer, paths_,
                                                  [&] { LocalHosts::addSystemMapping(hostname, paths_); });
    } catch (const std::exception& error) {
        // When locking itself throws, the grant has not been moved yet and its bytes are still
        // here.
        wipe(authorization);
        return std::string(error.what());
    }
    wipe(authorization);
    return std::nullopt;
}

} // namespace fenmarl
