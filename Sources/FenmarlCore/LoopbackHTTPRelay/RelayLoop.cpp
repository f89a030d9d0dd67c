#include "FenmarlCore/LoopbackHTTPRelay/RelayLoop.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/ListenerOwner.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fenmarl {

namespace {

constexpr std::chrono::milliseconds sweepInterval{250};
constexpr int eventsPerWait = 64;
// Buffers one direction moves before the loop turns to the other connections.
constexpr int roundsPerTurn = 8;
constexpr std::uint32_t relayedEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;

// Sends what it is given at once: the relay passes on segments as they come, and holding a
// response's short tail back until the client acknowledges the rest would add a round of delayed
// acknowledgement.
bool sendAtOnce(int socket) {
    const int on = 1;
    return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

int socketError(int socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

// Out of descriptors or kernel memory: accepting again at once would only fail again.
bool outOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

RelayLoop::RelayLoop(int listener, int upstreamPort, uid_t upstreamOwner, std::size_t share,
                     const LoopbackHTTPRelay::Settings& settings)
    : listener_(listener), wakeUp_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      upstreamPort_(upstreamPort), upstreamOwner_(upstreamOwner), settings_(settings), share_(share),
      buffer_(LoopbackHTTPRelay::bufferSize) {
    epoll_event waking{EPOLLIN, {.ptr = &wakeUp_}};
    if (!wakeUp_.valid() || !epoll_.valid() || (listener_ >= 0 && !watchListener(true)) ||
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wakeUp_.get(), &waking) != 0) {
        throw FenmarlError("The loopback HTTP listener could not be prepared.");
    }
}

void RelayLoop::stop() {
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeUp_.get(), &one, sizeof one);
}

void RelayLoop::hand(OwnedDescriptor client) {
    {
        std::lock_guard lock(handedMutex_);
        handed_.push_back(std::move(client));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeUp_.get(), &one, sizeof one);
}

void RelayLoop::run() {
    epoll_event events[eventsPerWait];
    now_ = Clock::now();
    auto nextSweep = now_ + sweepInterval;
    while (!stopping_) {
        const auto untilSweep = std::chrono::ceil<std::chrono::milliseconds>(nextSweep - now_).count();
        // A loop holding nothing has no deadline to keep and sleeps until something arrives.
        const bool holdsNothing = waiting_.empty() && active_.empty() && !acceptingPaused_;
        const int timeout = !queued_.empty() ? 0 : holdsNothing ? -1 : static_cast<int>(std::max<long>(untilSweep, 0));
        const int count = ::epoll_wait(epoll_.get(), events, eventsPerWait, timeout);
        if (count < 0 && errno != EINTR) {
            return;
        }
        now_ = Clock::now();
        for (int index = 0; index < count; ++index) {
            void* const source = events[index].data.ptr;
            if (source == &listener_) {
                acceptPending();
            } else if (source == &wakeUp_) {
                takeHanded();
            } else {
                handle(*static_cast<RelayEndpoint*>(source), events[index].events);
            }
        }
        runQueued();
        if (now_ >= nextSweep) {
            sweep();
            nextSweep = now_ + sweepInterval;
        }
        std::erase_if(queued_, [](const RelayConnection* connection) { return connection->closed; });
        closed_.clear();
    }
}

// Level-triggered, so that a turn accepts a bounded number and the rest wait for the next.
bool RelayLoop::watchListener(bool watched) {
    epoll_event listening{EPOLLIN, {.ptr = &listener_}};
    const bool done = ::epoll_ctl(epoll_.get(), watched ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listener_, &listening) == 0;
    if (done) {
        acceptingPaused_ = !watched;
    }
    return done;
}

bool RelayLoop::watch(RelayEndpoint& endpoint) {
    epoll_event event{relayedEvents, {.ptr = &endpoint}};
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, endpoint.socket.get(), &event) == 0;
}

void RelayLoop::acceptPending() {
    for (int turn = 0; turn < LoopbackHTTPRelay::acceptsPerWakeUp; ++turn) {
        OwnedDescriptor client(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client.valid()) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (outOfResources(errno)) {
                watchListener(false); // until the next sweep has freed something
            }
            return; // normally EAGAIN: nothing more is waiting
        }
        RelayLoop& target = leastLoaded();
        ++target.load_;
        if (&target == this) {
            admit(std::move(client));
        } else {
            target.hand(std::move(client));
        }
    }
}

RelayLoop& RelayLoop::leastLoaded() const {
    RelayLoop* least = loops_.front();
    for (RelayLoop* loop : loops_) {
        if (loop->load_.load(std::memory_order_relaxed) < least->load_.load(std::memory_order_relaxed)) {
            least = loop;
        }
    }
    return *least;
}

void RelayLoop::takeHanded() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t ignored = ::read(wakeUp_.get(), &count, sizeof count);
    std::vector<OwnedDescriptor> clients;
    {
        std::lock_guard lock(handedMutex_);
        clients.swap(handed_);
    }
    for (auto& client : clients) {
        admit(std::move(client));
    }
}

void RelayLoop::admit(OwnedDescriptor client) {
    if (waiting_.size() + active_.size() >= share_) {
        evictOne();
    }
    auto& connection = waiting_.emplace_back();
    connection.position = std::prev(waiting_.end());
    connection.client.connection = &connection;
    connection.upstream.connection = &connection;
    connection.client.socket = std::move(client);
    connection.since = now_;
    if (!watch(connection.client)) {
        close(connection, false);
    }
}

// A silent client has least claim to its place; among the others, the one quiet for longest.
void RelayLoop::evictOne() {
    if (!waiting_.empty()) {
        close(waiting_.front(), false);
    } else if (!active_.empty()) {
        close(active_.front(), active_.front().stalled());
    }
}

void RelayLoop::handle(RelayEndpoint& endpoint, std::uint32_t events) {
    RelayConnection& connection = *endpoint.connection;
    if (connection.closed) {
        return;
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
        endpoint.readable = true;
    }
    if ((events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0) {
        endpoint.writable = true;
    }
    if ((events & (EPOLLHUP | EPOLLERR)) != 0) {
        endpoint.broken = true;
    }
    switch (connection.phase) {
    case RelayConnection::Phase::awaitingRequest:
        if (connection.client.broken) {
            close(connection, false);
        } else if (connection.client.readable) {
            connectUpstream(connection); // its bytes, or its end, wait in the kernel meanwhile
        }
        break;
    case RelayConnection::Phase::connecting:
        if (connection.client.broken) {
            close(connection, false);
        } else if (connection.upstream.writable) {
            finishConnecting(connection);
        }
        break;
    case RelayConnection::Phase::relaying:
        advance(connection);
        break;
    }
}

void RelayLoop::connectUpstream(RelayConnection& connection) {
    OwnedDescriptor upstream(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<in_port_t>(upstreamPort_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!upstream.valid() ||
        (::connect(upstream.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
         errno != EINPROGRESS)) {
        close(connection, false);
        return;
    }
    connection.upstream.socket = std::move(upstream);
    connection.phase = RelayConnection::Phase::connecting;
    active_.splice(active_.end(), waiting_, connection.position);
    connection.since = now_;
    if (!watch(connection.upstream)) {
        close(connection, false);
    }
    // The registration reports the socket writable once the connection is made or has failed.
}

void RelayLoop::finishConnecting(RelayConnection& connection) {
    if (socketError(connection.upstream.socket.get()) != 0 || !sendAtOnce(connection.client.socket.get()) ||
        !sendAtOnce(connection.upstream.socket.get()) || !upstreamIsTheOwners()) {
        close(connection, false);
        return;
    }
    connection.phase = RelayConnection::Phase::relaying;
    touch(connection);
    advance(connection);
}

// Asked after connecting: the listener that took this connection holds it, so if that listener has
// gone meanwhile the connection went with it, and the answer names the one that took it.
bool RelayLoop::upstreamIsTheOwners() {
    const std::vector<uid_t> owners = ListenerOwner::ofLoopbackPort(upstreamPort_);
    if (owners.size() == 1 && owners.front() == upstreamOwner_) {
        return true;
    }
    const std::string prefix = "Closed a connection for port " + std::to_string(upstreamPort_) + ": ";
    const auto other = std::find_if(owners.begin(), owners.end(), [&](uid_t owner) { return owner != upstreamOwner_; });
    if (other == owners.end()) {
        log(prefix + "the listener there could not be identified.");
    } else {
        log(prefix + "the listener there belongs to uid " + std::to_string(*other) + ", not uid " +
            std::to_string(upstreamOwner_) + ".");
    }
    return false;
}

void RelayLoop::advance(RelayConnection& connection) {
    bool more = false;
    const bool moved = connection.relay(buffer_, roundsPerTurn, more);
    if (connection.finished()) {
        close(connection, false);
        return;
    }
    if (moved) {
        touch(connection);
    }
    if (more && !connection.queued) {
        connection.queued = true;
        queued_.push_back(&connection);
    }
}

// Edge-triggered sockets report nothing new for bytes left behind, so connections that ran out of
// rounds take another turn after every round of events.
void RelayLoop::runQueued() {
    std::vector<RelayConnection*> turn;
    turn.swap(queued_);
    for (RelayConnection* connection : turn) {
        connection->queued = false;
        if (!connection->closed) {
            advance(*connection);
        }
    }
}

void RelayLoop::sweep() {
    // Waiting clients were accepted in order, so the first that still has time ends the search.
    while (!waiting_.empty() && expired(waiting_.front())) {
        close(waiting_.front(), false);
    }
    for (auto next = active_.begin(); next != active_.end();) {
        RelayConnection& connection = *next++;
        if (expired(connection)) {
            close(connection, connection.stalled());
        }
    }
    if (acceptingPaused_) {
        watchListener(true);
    }
}

bool RelayLoop::expired(const RelayConnection& connection) const {
    std::chrono::milliseconds limit = settings_.idleLimit;
    switch (connection.phase) {
    case RelayConnection::Phase::awaitingRequest:
        limit = settings_.firstByteWait;
        break;
    case RelayConnection::Phase::connecting:
        limit = settings_.connectWait;
        break;
    case RelayConnection::Phase::relaying:
        limit = connection.stalled() ? settings_.stallLimit : settings_.idleLimit;
        break;
    }
    return now_ - connection.since >= limit;
}

void RelayLoop::touch(RelayConnection& connection) {
    connection.since = now_;
    active_.splice(active_.end(), active_, connection.position);
}

// Closing a socket also takes it out of the epoll set; the record stays until the turn ends, since
// events already collected may still point at it. An aborted connection is reset, so that bytes a
// client never takes do not linger in the kernel after the relay has given up on it.
void RelayLoop::close(RelayConnection& connection, bool abort) {
    Connections& home = connection.phase == RelayConnection::Phase::awaitingRequest ? waiting_ : active_;
    if (abort) {
        const linger reset{1, 0};
        for (const RelayEndpoint* endpoint : {&connection.client, &connection.upstream}) {
            if (endpoint->socket.valid()) {
                ::setsockopt(endpoint->socket.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            }
        }
    }
    --load_;
    connection.closed = true;
    connection.upstream.socket.reset();
    connection.client.socket.reset();
    closed_.splice(closed_.end(), home, connection.position);
}

void RelayLoop::log(const std::string& line) const {
    if (settings_.log) {
        settings_.log(line);
        return;
    }
    const std::string text = line + "\n";
    // One write, so that lines of several processes sharing the log never interleave.
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
}

} // namespace fenmarl
