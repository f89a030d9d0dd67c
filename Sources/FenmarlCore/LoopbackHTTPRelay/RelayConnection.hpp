#pragma once

#include "FenmarlCore/Command/OwnedDescriptor.hpp"

#include <chrono>
#include <cstdint>
#include <list>
#include <span>
#include <sys/types.h>

namespace fenmarl {

struct RelayConnection;

// One side of a relayed connection: its socket and what the kernel last said of it. The loop watches
// the relayed sockets edge-triggered, so readiness is remembered here until a call finds it gone.
struct RelayEndpoint {
    RelayConnection* connection = nullptr; // for the loop's events
    OwnedDescriptor socket;
    bool readable = false;
    bool writable = false;
    bool broken = false; // hung up or failed: nothing more can be written to it
};

// One direction of a relayed connection.
struct RelayDirection {
    bool ended = false; // its source ended or failed, and its destination was half-closed
};

// One client connection as the relay's loop holds it: accepted and waiting for the client's first
// byte, then connecting upstream, then waiting for the upstream listener's owner to be proven, then
// relaying both ways until both directions have ended.
struct RelayConnection {
    using Clock = std::chrono::steady_clock;
    enum class Phase { awaitingRequest, connecting, proving, relaying };

    RelayEndpoint client;
    RelayEndpoint upstream; // opened once the client has spoken
    RelayDirection toUpstream;
    RelayDirection toClient;
    Phase phase = Phase::awaitingRequest;
    uid_t account = 0;           // owner of the client's socket, whose share the connection counts in
    std::uint64_t admission = 0; // its place in the relay's order of admissions
    Clock::time_point since;     // accepted, then the last progress
    Clock::time_point connected; // the upstream connection was made (known) by then
    bool closed = false;         // sockets closed, the record waits for the loop to drop it
    bool queued = false;         // in the loop's list of connections with bytes left to move
    std::list<RelayConnection>::iterator position;

    // Moves what each source has and its destination takes, at most `rounds` buffers each way. Bytes
    // are peeked into `buffer`, sent, and only the sent ones taken from the source, so whatever a
    // destination does not take waits in the kernel, never in the relay. A source's end or failure
    // half-closes its destination; a broken destination ends its direction. True when bytes or an
    // end moved; `more` is set when a direction stopped only because its rounds ran out.
    bool relay(std::span<char> buffer, int rounds, bool& more);
    bool finished() const { return toUpstream.ended && toClient.ended; }
    // Bytes wait for a side that takes none: the client (or upstream) owes the relay a read.
    bool stalled() const;
};

} // namespace fenmarl
