// The running relay: the listener thread and the threads of the admitted connections.

#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace fenmarl {

// One admitted connection. Its sockets are closed only by `finish`, under the source's mutex, so a
// destructor cutting the open connections never touches a descriptor number already reused.
struct LoopbackHTTPRelay::Source::Connection {
    OwnedDescriptor client;
    OwnedDescriptor upstream;
    bool finished = false;
    std::thread thread;
};

LoopbackHTTPRelay::Source::Source(OwnedDescriptor listener, OwnedDescriptor wakeUp, int upstreamPort)
    : listener_(std::move(listener)), wakeUp_(std::move(wakeUp)), upstreamPort_(upstreamPort),
      listenerThread_([this] { listen(); }) {}

LoopbackHTTPRelay::Source::~Source() {
    stopping_ = true;
    wake();
    listenerThread_.join();
    listener_.reset();
    cutAll();
    std::list<Connection> remaining;
    {
        std::lock_guard lock(mutex_);
        remaining.splice(remaining.end(), connections_);
    }
    for (auto& connection : remaining) {
        connection.thread.join();
    }
}

void LoopbackHTTPRelay::Source::listen() {
    // Thread names hold 15 characters, too few for the identifier.
    ::pthread_setname_np(::pthread_self(), "relay listener");
    pollfd events[2] = {{listener_.get(), POLLIN, 0}, {wakeUp_.get(), POLLIN, 0}};
    while (!stopping_) {
        if (::poll(events, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (events[1].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t ignored = ::read(wakeUp_.get(), &count, sizeof count);
            reapFinished();
        }
        if ((events[0].revents & POLLNVAL) != 0) {
            return;
        }
        if (!stopping_ && events[0].revents != 0) {
            acceptPending();
        }
    }
}

void LoopbackHTTPRelay::Source::acceptPending() {
    for (int turn = 0; turn < acceptsPerWakeUp; ++turn) {
        OwnedDescriptor client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.valid()) {
            if (errno == EINTR) {
                continue;
            }
            return; // normally EAGAIN: nothing more is waiting
        }
        admit(std::move(client));
    }
}

// Admission never waits: a full relay closes the new connection at once.
void LoopbackHTTPRelay::Source::admit(OwnedDescriptor client) {
    if (!permits_.try_acquire()) {
        return;
    }
    std::lock_guard lock(mutex_);
    auto& connection = connections_.emplace_back();
    connection.client = std::move(client);
    try {
        connection.thread = std::thread([this, &connection] { relay(connection); });
    } catch (const std::system_error&) {
        connections_.pop_back();
        permits_.release();
    }
}

void LoopbackHTTPRelay::Source::relay(Connection& connection) {
    const int client = connection.client.get();
    OwnedDescriptor upstream;
    if (configure(client)) {
        upstream = connect(upstreamPort_);
    }
    if (upstream.valid()) {
        const int server = upstream.get();
        bool running = false;
        {
            std::lock_guard lock(mutex_);
            running = !stopping_;
            connection.upstream = std::move(upstream);
        }
        if (running) {
            std::thread back;
            try {
                back = std::thread([client, server] { pump(server, client); });
            } catch (const std::system_error&) {
            }
            if (back.joinable()) {
                pump(client, server);
                back.join();
            }
        }
    }
    finish(connection);
}

void LoopbackHTTPRelay::Source::finish(Connection& connection) {
    {
        std::lock_guard lock(mutex_);
        connection.upstream.reset();
        connection.client.reset();
        connection.finished = true;
    }
    permits_.release();
    wake();
}

// Finished threads are joined here, on the listener thread, so they never pile up.
void LoopbackHTTPRelay::Source::reapFinished() {
    std::list<Connection> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            const auto next = std::next(it);
            if (it->finished) {
                finished.splice(finished.end(), connections_, it);
            }
            it = next;
        }
    }
    for (auto& connection : finished) {
        connection.thread.join();
    }
}

void LoopbackHTTPRelay::Source::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeUp_.get(), &one, sizeof one);
}

// Both pumps of a cut connection see the end of their streams and finish at once.
void LoopbackHTTPRelay::Source::cutAll() {
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) {
        for (const OwnedDescriptor* socket : {&connection.client, &connection.upstream}) {
            if (socket->valid()) {
                ::shutdown(socket->get(), SHUT_RDWR);
            }
        }
    }
}

} // namespace fenmarl
