#pragma once

#include "FenmarlCore/Command/OwnedDescriptor.hpp"
#include "FenmarlCore/LocalHTTPPort.hpp"
#include "Platform/PeerAccount.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace fenmarl {

class ListenerWatch;
class RelayLoop;
class RelayShares;

// The relay both forwarders run: every connection accepted on a listener launchd bound to a
// privileged loopback port is carried byte for byte to an unprivileged loopback port, where Nginx
// listens. It never looks at the bytes, so plain HTTP and TLS pass alike.
struct LoopbackHTTPRelay {
    // Label, bundle and signing identifier of the port-80 forwarder; also names the relay's thread.
    static constexpr const char* identifier = "fenmarl.workspace.manager.http";
    static constexpr const char* socketName = "HTTP"; // the launchd socket both forwarders activate
    static constexpr int publicPort = 80;
    static constexpr int upstreamPort = LocalHTTPPort::nginxDefault;

    // Connections held at once. One connection costs the relay two descriptors and a record of about
    // a hundred bytes: its bytes wait in the kernel's socket buffers, never in the relay, so the
    // relay's memory stays near 3 MB at the cap, and the descriptor limit may lower it (see
    // `connectionCap`). Beyond this the kernel's share (a few KB of socket per connection, more for
    // bytes in flight) would grow with no client to gain from it.
    static constexpr std::size_t maxConnections = 8192;
    static constexpr int acceptsPerWakeUp = 32;
    static constexpr std::chrono::seconds firstByteWait{10}; // a new client that sends nothing is closed
    static constexpr std::chrono::seconds stallLimit{30};    // a side that takes none of its bytes
    static constexpr std::chrono::seconds idleLimit{120};    // nothing moves either way
    static constexpr std::chrono::milliseconds connectWait{2000};
    static constexpr std::size_t bufferSize = 65536; // the one copy buffer of each loop
    static constexpr std::size_t maxLoops = 4;       // threads, each running an event loop

    // How a relay runs; the defaults are the forwarders' values.
    struct Settings {
        std::size_t maxConnections = LoopbackHTTPRelay::maxConnections;
        std::chrono::milliseconds firstByteWait = LoopbackHTTPRelay::firstByteWait;
        std::chrono::milliseconds stallLimit = LoopbackHTTPRelay::stallLimit;
        std::chrono::milliseconds idleLimit = LoopbackHTTPRelay::idleLimit;
        std::chrono::milliseconds connectWait = LoopbackHTTPRelay::connectWait;
        // Event loops, each on its own thread with its share of the connections; 0: one per
        // processor, at most `maxLoops`.
        std::size_t loops = 0;
        // Receives the line about a connection refused to a foreign listener, on the relay's thread.
        // Empty: the line goes to standard error.
        std::function<void(const std::string&)> log;
        // Reads the owners of the upstream port's listeners (nullopt: no complete answer this time).
        // Empty: the kernel is asked, through `ListenerOwner::ofLoopbackPort`.
        std::function<std::optional<std::vector<uid_t>>(int port)> listenerOwners;
        // Whose client each connection counts as in the shares (the host's subordinate ranges).
        AccountOfPeer accounts;
    };

    class Source;

    // The one listener launchd handed over under `socketName`, checked by `validateListener`. Throws
    // "launchd did not provide an HTTP listener." unless exactly one descriptor carries the name.
    static int activatedListener(int expectedPort);

    // Refuses, closing the descriptor first, anything but a listening IPv4 stream socket bound to
    // 127.0.0.1:expectedPort: "Expected a listening IPv4 loopback socket on TCP <port>."
    static void validateListener(int descriptor, int expectedPort);

    // Takes ownership of the listener (closed by the returned source, or at once when this throws)
    // and relays every connection to 127.0.0.1:upstreamPort until the source is destroyed, but only
    // while the listener there was created by `upstreamOwner`: the account whose registration of the
    // forwarder an administrator approved. A connection that finds another account's listener is
    // closed before any byte of it goes upstream, with one line naming the port and that account.
    // Throws "The loopback HTTP listener could not be prepared." for a port outside 1 to 65535, a
    // descriptor whose flags cannot be made non-blocking, or a relay that cannot be set up.
    static std::unique_ptr<Source> start(int listener, int upstreamPort, uid_t upstreamOwner);
    static std::unique_ptr<Source> start(int listener, int upstreamPort, uid_t upstreamOwner, Settings settings);

    // `wanted` connections, or fewer when the descriptor limit of the process holds fewer: each
    // connection needs two descriptors, and a few stay free for the process's own use.
    static std::size_t connectionCap(std::size_t wanted);
    // The descriptors a process needs to hold `connections` relayed connections.
    static std::size_t descriptorsFor(std::size_t connections);
};

// The running relay on one listener: a few threads each run an event loop (see RelayLoop); the
// first accepts and spreads the connections evenly. The relay admits every new connection; when it
// holds its cap, the new one replaces a connection of the account holding most (see RelayShares).
// It closes clients that stay silent, stall or idle. Destruction stops the loops, joins their
// threads, closes every open connection and then the listener.
class LoopbackHTTPRelay::Source {
public:
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

private:
    friend struct LoopbackHTTPRelay;
    Source(OwnedDescriptor listener, int upstreamPort, uid_t upstreamOwner, const Settings& settings);
    void stop();

    OwnedDescriptor listener_;
    std::unique_ptr<RelayShares> shares_; // outlive the loops, which use them
    std::unique_ptr<ListenerWatch> watch_;
    std::vector<std::unique_ptr<RelayLoop>> loops_;
    std::vector<std::thread> threads_; // each runs the loop of its index
};

} // namespace fenmarl
