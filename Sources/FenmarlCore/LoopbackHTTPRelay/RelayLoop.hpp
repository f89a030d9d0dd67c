#pragma once

#include "FenmarlCore/Command/OwnedDescriptor.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/RelayConnection.hpp"

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace fenmarl {

class ListenerWatch;
class RelayShares;

// One of the relay's event loops, run by one thread: one epoll set holds a wake-up eventfd, the
// loop's relayed sockets (edge-triggered, registered once) and, in the accepting loop, the listener.
// The accepting loop hands the new connections to the loops in turn, so that they fill evenly; each
// names its new client's account and counts it in the relay's shares. When the relay is full, the
// loop holding most of the account that gives way closes that account's longest-waiting silent
// client, or else its connection that has moved nothing for longest. So clients that are slow or
// silent never keep a new one out, and one account's many never push out another's few. A client is connected
// upstream only once it has spoken, and relayed only once the upstream listener is proven to belong
// to the expected account. Deadlines (first byte, connect and proof, stall, idle) are swept four
// times a second.
class RelayLoop {
public:
    // Where a loop stands among the relay's loops.
    struct Place {
        int listener = -1;     // the one loop that accepts borrows it; -1 for the others
        std::size_t index = 0; // among the relay's loops, as its shares count them
    };

    // Borrows the listener (non-blocking, outliving the loop), the shares and the watch. Throws "The
    // loopback HTTP listener could not be prepared." when the loop's own descriptors cannot be made.
    RelayLoop(Place place, int upstreamPort, uid_t upstreamOwner, RelayShares& shares, ListenerWatch& watch,
              const LoopbackHTTPRelay::Settings& settings);
    RelayLoop(const RelayLoop&) = delete;
    RelayLoop& operator=(const RelayLoop&) = delete;

    // Set once, before any loop runs: the relay's loops, itself among them. The accepting one
    // spreads the connections over them; any one asks another to make room.
    void spreadOver(std::vector<RelayLoop*> loops) { loops_ = std::move(loops); }
    // Runs until stop() is called; on one thread only.
    void run();
    // From any thread: run() returns soon after.
    void stop();
    // From any thread: a new connection for this loop to hold.
    void hand(OwnedDescriptor client);
    // From any thread: close one of `account`'s connections admitted before `admission` to make
    // room in the relay for the connection admitted then.
    void makeRoomFrom(uid_t account, std::uint64_t admission);

private:
    using Clock = RelayConnection::Clock;
    using Connections = std::list<RelayConnection>;
    // An account to make room from, for the connection admitted as `admission`.
    struct Eviction {
        uid_t account;
        std::uint64_t admission;
    };

    bool watch(RelayEndpoint& endpoint);
    bool watchListener(bool watched);
    void acceptPending();
    void takeHanded();
    void admit(OwnedDescriptor client);
    void evictOneOf(uid_t account, std::uint64_t admission);
    void handle(RelayEndpoint& endpoint, std::uint32_t events);
    void connectUpstream(RelayConnection& connection);
    void finishConnecting(RelayConnection& connection);
    void proveListeners();
    void refuse(RelayConnection& connection, const std::string& reason);
    void advance(RelayConnection& connection);
    void runQueued();
    void sweep();
    bool expired(const RelayConnection& connection) const;
    void touch(RelayConnection& connection);
    void close(RelayConnection& connection, bool abort);
    void log(const std::string& line) const;

    int listener_;
    std::size_t index_;
    OwnedDescriptor wakeUp_; // an eventfd written to stop the loop or to hand it connections
    OwnedDescriptor epoll_;
    OwnedDescriptor diag_; // asks the kernel who owns each new client's socket
    int upstreamPort_;
    uid_t upstreamOwner_;
    LoopbackHTTPRelay::Settings settings_;
    RelayShares& shares_;
    ListenerWatch& watch_;
    std::vector<RelayLoop*> loops_;
    std::mutex handedMutex_;
    std::vector<OwnedDescriptor> handed_; // guarded by handedMutex_
    std::vector<Eviction> evictions_;     // guarded by handedMutex_
    std::size_t nextLoop_ = 0;            // the accepting loop's turn over the loops
    std::atomic<bool> stopping_{false};
    bool acceptingPaused_ = false;
    Clock::time_point now_;
    Connections waiting_; // awaiting their first byte, oldest first
    Connections active_;  // connecting or relaying, quietest first
    // Closed during this turn, dropped at its end: events already collected may name them.
    Connections closed_;
    std::vector<RelayConnection*> queued_;   // with bytes left after their rounds
    std::vector<RelayConnection*> unproven_; // connected, their listener's owner not yet proven
    std::vector<char> buffer_;
};

} // namespace fenmarl
