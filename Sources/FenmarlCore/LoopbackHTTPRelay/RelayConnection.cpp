#include "FenmarlCore/LoopbackHTTPRelay/RelayConnection.hpp"

#include <cerrno>
#include <sys/socket.h>

namespace fenmarl {

namespace {

bool wouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

// Takes `count` peeked bytes out of the socket's receive queue; MSG_TRUNC drops them without a copy.
bool consume(int socket, char* scratch, std::size_t count) {
    while (count > 0) {
        const ssize_t taken = ::recv(socket, scratch, count, MSG_TRUNC | MSG_DONTWAIT);
        if (taken < 0 && errno == EINTR) {
            continue;
        }
        if (taken <= 0) {
            return false;
        }
        count -= static_cast<std::size_t>(taken);
    }
    return true;
}

// The other direction may still be draining: only this one ends here.
void end(RelayDirection& direction, RelayEndpoint& to) {
    direction.ended = true;
    ::shutdown(to.socket.get(), SHUT_WR);
}

// Linux has no per-socket SIGPIPE switch, so every send says MSG_NOSIGNAL: a peer that went away
// must end one direction, never the forwarder.
bool pump(RelayDirection& direction, RelayEndpoint& from, RelayEndpoint& to, std::span<char> buffer, int rounds,
          bool& more) {
    if (direction.ended) {
        return false;
    }
    if (to.broken) {
        end(direction, to);
        return true;
    }
    bool moved = false;
    while (!direction.ended && from.readable && to.writable) {
        if (rounds-- == 0) {
            more = true;
            break;
        }
        const ssize_t peeked = ::recv(from.socket.get(), buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
        if (peeked < 0 && errno == EINTR) {
            continue;
        }
        if (peeked < 0 && wouldBlock()) {
            from.readable = false;
            break;
        }
        if (peeked <= 0) {
            end(direction, to); // the end of the stream, or a failed source
            moved = true;
            break;
        }
        ssize_t sent = 0;
        do {
            sent =
                ::send(to.socket.get(), buffer.data(), static_cast<std::size_t>(peeked), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0 && wouldBlock()) {
            to.writable = false;
            break;
        }
        if (sent <= 0 || !consume(from.socket.get(), buffer.data(), static_cast<std::size_t>(sent))) {
            end(direction, to);
            moved = true;
            break;
        }
        moved = true;
        if (sent < peeked) {
            to.writable = false;
        }
    }
    return moved;
}

} // namespace

bool RelayConnection::relay(std::span<char> buffer, int rounds, bool& more) {
    const bool sent = pump(toUpstream, client, upstream, buffer, rounds, more);
    const bool received = pump(toClient, upstream, client, buffer, rounds, more);
    return sent || received;
}

bool RelayConnection::stalled() const {
    return (!toUpstream.ended && client.readable && !upstream.writable) ||
           (!toClient.ended && upstream.readable && !client.writable);
}

} // namespace fenmarl
