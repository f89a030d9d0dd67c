#pragma once

#include "FenmarlCore/Command/OwnedDescriptor.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/RelayConnection.hpp"

#include <atomic>
#include <list>
#include <mutex>
#include <vector>

namespace fenmarl {

// One of the relay's event loops, run by one thread: one epoll set holds a wake-up eventfd, the
// loop's relayed sockets (edge-triggered, registered once) and, in the accepting loop, the listener.
// The accepting loop hands each new connection to the loop holding fewest, so that the loops fill
// evenly. A loop admits every connection handed to it; when it holds its share, the new one replaces
// the longest-waiting silent client, or else the connection that has moved nothing for longest, so
// clients that are slow or silent never keep a new one out. A client is connected upstream only once
// it has spoken, and relayed only when the upstream listener belongs to the expected account.
// Deadlines (first byte, connect, stall, idle) are swept four times a second.
class RelayLoop {
public:
    // Borrows `listener` (non-blocking, outliving the loop), or accepts nothing for -1. Throws "The
    // loopback HTTP listener could not be prepared." when the loop's own descriptors cannot be made.
    RelayLoop(int listener, int upstreamPort, uid_t upstreamOwner, std::size_t share,
              const LoopbackHTTPRelay::Settings& settings);
    RelayLoop(const RelayLoop&) = delete;
    RelayLoop& operator=(const RelayLoop&) = delete;

    // Set once, before any loop runs: the loops the accepting one spreads connections over, itself
    // among them.
    void spreadOver(std::vector<RelayLoop*> loops) { loops_ = std::move(loops); }
    // Runs until stop() is called; on one thread only.
    void run();
    // From any thread: run() returns soon after.
    void stop();
    // From any thread: a new connection for this loop to hold.
    void hand(OwnedDescriptor client);

private:
    using Clock = RelayConnection::Clock;
    using Connections = std::list<RelayConnection>;

    bool watch(RelayEndpoint& endpoint);
    bool watchListener(bool watched);
    void acceptPending();
    RelayLoop& leastLoaded() const;
    void takeHanded();
    void admit(OwnedDescriptor client);
    void evictOne();
    void handle(RelayEndpoint& endpoint, std::uint32_t events);
    void connectUpstream(RelayConnection& connection);
    void finishConnecting(RelayConnection& connection);
    bool upstreamIsTheOwners();
    void advance(RelayConnection& connection);
    void runQueued();
    void sweep();
    bool expired(const RelayConnection& connection) const;
    void touch(RelayConnection& connection);
    void close(RelayConnection& connection, bool abort);
    void log(const std::string& line) const;

    int listener_;
    OwnedDescriptor wakeUp_; // an eventfd written to stop the loop or to hand it connections
    OwnedDescriptor epoll_;
    int upstreamPort_;
    uid_t upstreamOwner_;
    LoopbackHTTPRelay::Settings settings_;
    std::size_t share_; // connections held at once
    std::vector<RelayLoop*> loops_;
    std::atomic<std::size_t> load_{0}; // held and handed over, for the accepting loop's choice
    std::mutex handedMutex_;
    std::vector<OwnedDescriptor> handed_; // guarded by handedMutex_
    std::atomic<bool> stopping_{false};
    bool acceptingPaused_ = false;
    Clock::time_point now_;
    Connections waiting_; // awaiting their first byte, oldest first
    Connections active_;  // connecting or relaying, quietest first
    // Closed during this turn, dropped at its end: events already collected may name them.
    Connections closed_;
    std::vector<RelayConnection*> queued_; // with bytes left after their rounds
    std::vector<char> buffer_;
};

} // namespace fenmarl
