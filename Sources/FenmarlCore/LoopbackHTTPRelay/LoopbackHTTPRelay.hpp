#pragma once

#include "FenmarlCore/Command/OwnedDescriptor.hpp"
#include "FenmarlCore/LocalHTTPPort.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/RelayWorkers.hpp"

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

namespace fenmarl {

// The relay both forwarders run: every connection accepted on a listener launchd bound to a
// privileged loopback port is carried byte for byte to an unprivileged loopback port, where Nginx
// listens. It never looks at the bytes, so plain HTTP and TLS pass alike.
struct LoopbackHTTPRelay {
    // Label, bundle and signing identifier of the port-80 forwarder; also names its listener thread.
    static constexpr const char* identifier = "fenmarl.workspace.manager.http";
    static constexpr const char* socketName = "HTTP"; // the launchd socket both forwarders activate
    static constexpr int publicPort = 80;
    static constexpr int upstreamPort = LocalHTTPPort::nginxDefault;

    static constexpr std::size_t maxConnections = 32;
    static constexpr int acceptsPerWakeUp = 32;
    static constexpr int socketTimeoutSeconds = 120; // receive and send, on both relayed sockets
    static constexpr int connectWaitMilliseconds = 2000;
    static constexpr std::size_t bufferSize = 32768; // one per direction

    class Source;

    // The one listener launchd handed over under `socketName`, checked by `validateListener`. Throws
    // "launchd did not provide an HTTP listener." unless exactly one descriptor carries the name.
    static int activatedListener(int expectedPort);

    // Refuses, closing the descriptor first, anything but a listening IPv4 stream socket bound to
    // 127.0.0.1:expectedPort: "Expected a listening IPv4 loopback socket on TCP <port>."
    static void validateListener(int descriptor, int expectedPort);

    // Takes ownership of the listener (closed by the returned source, or at once when this throws)
    // and relays every connection to 127.0.0.1:upstreamPort until the source is destroyed. Throws "The
    // loopback HTTP listener could not be prepared." for a port outside 1 to 65535 or a descriptor
    // whose flags cannot be made non-blocking.
    static std::unique_ptr<Source> start(int listener, int upstreamPort);

private:
    // Blocking, with the receive and send time-outs, and sending what it is given at once: the relay
    // passes on segments as they come, and holding a response's short tail back until the client
    // acknowledges the rest would add a round of delayed acknowledgement. False when any call fails.
    static bool configure(int descriptor);
    // A configured socket connected to 127.0.0.1:port within the connect wait, or none.
    static OwnedDescriptor connect(int port);
    // Copies until end of stream, an error or a time-out, then half-closes `to`.
    static void pump(int from, int to);
};

// The running relay on one listener. One thread waits on the listener and admits at most
// `maxConnections` connections at a time, refusing (closing) the rest at once; an admitted
// connection's work and its two directions run on the source's workers. Destruction stops accepting,
// closes the listener, cuts the open connections and joins every thread.
class LoopbackHTTPRelay::Source {
public:
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

private:
    friend struct LoopbackHTTPRelay;
    struct Connection {
        OwnedDescriptor client;
        OwnedDescriptor upstream;
    };
    using Connections = std::list<Connection>;

    Source(OwnedDescriptor listener, OwnedDescriptor wakeUp, int upstreamPort);

    void listen();
    void acceptPending();
    void admit(OwnedDescriptor client);
    void relay(Connections::iterator connection);
    void finish(Connections::iterator connection);
    void cutAll();

    OwnedDescriptor listener_;
    OwnedDescriptor wakeUp_; // an eventfd written to stop the listener thread
    int upstreamPort_;
    std::atomic<bool> stopping_{false};
    std::counting_semaphore<maxConnections> permits_{maxConnections};
    // Guards connections_. A connection's sockets are closed only with its entry, under this lock, so
    // cutting the open connections never touches a descriptor number already reused.
    std::mutex mutex_;
    Connections connections_;
    RelayWorkers workers_;       // destroyed first: their work uses everything above
    std::thread listenerThread_; // started last: it uses everything above
};

} // namespace fenmarl
