#include "FenmarlCore/LoopbackHTTPRelay/RelayLoop.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/ListenerOwner.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/ListenerWatch.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/RelayShares.hpp"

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

RelayLoop::RelayLoop(Place place, int upstreamPort, uid_t upstreamOwner, RelayShares& shares, ListenerWatch& watch,
                     const LoopbackHTTPRelay::Settings& settings)
    : listener_(place.listener), index_(place.index), wakeUp_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)), upstreamPort_(upstreamPort), upstreamOwner_(upstreamOwner),
      settings_(settings), shares_(shares), watch_(watch), buffer_(LoopbackHTTPRelay::bufferSize) {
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

void RelayLoop::makeRoomFrom(uid_t account, std::uint64_t admission) {
    {
        std::lock_guard lock(handedMutex_);
        evictions_.push_back(Eviction{.account = account, .admission = admission});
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
        proveListeners();
        if (now_ >= nextSweep) {
            sweep();
            nextSweep = now_ + sweepInterval;
        }
        const auto isClosed = [](const RelayConnection* connection) { return connection->closed; };
        std::erase_if(queued_, isClosed);
        std::erase_if(unproven_, isClosed);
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
        RelayLoop& target = *loops_[nextLoop_];
        nextLoop_ = (nextLoop_ + 1) % loops_.size();
        if (&target == this) {
            admit(std::move(client));
        } else {
            target.hand(std::move(client));
        }
    }
}

void RelayLoop::takeHanded() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t ignored = ::read(wakeUp_.get(), &count, sizeof count);
    std::vector<OwnedDescriptor> clients;
    std::vector<Eviction> evictions;
    {
        std::lock_guard lock(handedMutex_);
        clients.swap(handed_);
        evictions.swap(evictions_);
    }
    for (const Eviction& eviction : evictions) {
        evictOneOf(eviction.account, eviction.admission);
    }
    for (auto& client : clients) {
        admit(std::move(client));
    }
}

// Each loop asks the kernel about its own new clients, so that the questions run side by side. The
// connection counts in the shares from here on, and every close gives its count back.
void RelayLoop::admit(OwnedDescriptor client) {
    const auto owner = ListenerOwner::ofLoopbackClient(client.get(), diag_);
    const uid_t account = owner ? settings_.accounts.ofUid(*owner).uid : RelayShares::unknownAccount;
    const RelayShares::Placement placement = shares_.place(account, index_);
    if (placement.givesWay && placement.loop == index_) {
        evictOneOf(*placement.givesWay, placement.admission);
    } else if (placement.givesWay) {
        loops_[placement.loop]->makeRoomFrom(*placement.givesWay, placement.admission);
    }
    auto& connection = waiting_.emplace_back();
    connection.position = std::prev(waiting_.end());
    connection.client.connection = &connection;
    connection.upstream.connection = &connection;
    connection.client.socket = std::move(client);
    connection.account = account;
    connection.admission = placement.admission;
    connection.since = now_;
    if (!watch(connection.client)) {
        close(connection, false);
    }
}

// A silent client has least claim to its place; among the account's others, the one quiet for
// longest. Only one admitted before the newcomer that asked counts: a request that reaches this loop
// late must not take a client admitted after it, which is silent only for being new. When the account
// has closed them all meanwhile, their closing made the room.
void RelayLoop::evictOneOf(uid_t account, std::uint64_t admission) {
    const auto ofAccount = [account, admission](const RelayConnection& connection) {
        return connection.account == account && connection.admission < admission;
    };
    if (const auto silent = std::find_if(waiting_.begin(), waiting_.end(), ofAccount); silent != waiting_.end()) {
        close(*silent, false);
    } else if (const auto quiet = std::find_if(active_.begin(), active_.end(), ofAccount); quiet != active_.end()) {
        close(*quiet, quiet->stalled());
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
    case RelayConnection::Phase::proving:
        if (connection.client.broken) {
            close(connection, false);
        } // else what came waits, remembered, for the proof at the end of the turn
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

// The event that reported the connection made was collected before this turn's time was taken, so a
// reading of the listeners begun after it names the listener that took the connection.
void RelayLoop::finishConnecting(RelayConnection& connection) {
    if (socketError(connection.upstream.socket.get()) != 0 || !sendAtOnce(connection.client.socket.get()) ||
        !sendAtOnce(connection.upstream.socket.get())) {
        close(connection, false);
        return;
    }
    connection.phase = RelayConnection::Phase::proving;
    connection.connected = now_;
    unproven_.push_back(&connection);
}

// One reading of the listeners serves every connection made before it began. The listener that
// took a connection holds it, so if that listener has gone meanwhile the connection went with it,
// and a reading that names only the expected account proves it. When the kernel gave no complete
// answer, nothing is proven either way: the connections wait for the next turn, up to their
// connect deadline.
void RelayLoop::proveListeners() {
    std::erase_if(unproven_, [](const RelayConnection* connection) { return connection->closed; });
    if (unproven_.empty()) {
        return;
    }
    const auto latest = std::max_element(unproven_.begin(), unproven_.end(),
                                         [](auto* left, auto* right) { return left->connected < right->connected; });
    const auto owners = watch_.ownersSince((*latest)->connected);
    if (!owners) {
        return;
    }
    std::vector<RelayConnection*> proven;
    proven.swap(unproven_);
    const auto other =
        std::find_if(owners->begin(), owners->end(), [&](uid_t owner) { return owner != upstreamOwner_; });
    for (RelayConnection* connection : proven) {
        if (other != owners->end()) {
            refuse(*connection, "the listener there belongs to uid " + std::to_string(*other) + ", not uid " +
                                    std::to_string(upstreamOwner_) + ".");
        } else if (owners->empty()) {
            refuse(*connection, "the listener there could not be identified."); // it has gone
        } else {
            connection->phase = RelayConnection::Phase::relaying;
            touch(*connection);
            advance(*connection);
        }
    }
}

void RelayLoop::refuse(RelayConnection& connection, const std::string& reason) {
    log("Closed a connection for port " + std::to_string(upstreamPort_) + ": " + reason);
    close(connection, false);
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
        if (!expired(connection)) {
            continue;
        }
        if (connection.phase == RelayConnection::Phase::proving) {
            refuse(connection, "the listener there could not be identified.");
        } else {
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
    case RelayConnection::Phase::proving:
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
    shares_.release(connection.account, index_);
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
