// The running relay: the listener thread and the admitted connections' work.

#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace fenmarl {

LoopbackHTTPRelay::Source::Source(OwnedDescriptor listener, OwnedDescriptor wakeUp, int upstreamPort)
    : listener_(std::move(listener)), wakeUp_(std::move(wakeUp)), upstreamPort_(upstreamPort),
      listenerThread_([this] { listen(); }) {}

LoopbackHTTPRelay::Source::~Source() {
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeUp_.get(), &one, sizeof one);
    listenerThread_.join();
    listener_.reset();
    cutAll();
    // The workers' destructor then waits for the cut connections' work to end.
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
        if (stopping_ || (events[0].revents & POLLNVAL) != 0) {
            return;
        }
        if (events[0].revents != 0) {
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
    Connections::iterator connection;
    {
        std::lock_guard lock(mutex_);
        connection = connections_.insert(connections_.end(), Connection{std::move(client), {}});
    }
    if (!workers_.submit([this, connection] { relay(connection); })) {
        finish(connection);
    }
}

void LoopbackHTTPRelay::Source::relay(Connections::iterator connection) {
    const int client = connection->client.get();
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
            connection->upstream = std::move(upstream);
        }
        std::binary_semaphore back{0};
        if (running && workers_.submit([client, server, &back] {
                pump(server, client);
                back.release();
            })) {
            pump(client, server);
            back.acquire();
        }
    }
    finish(connection);
}

void LoopbackHTTPRelay::Source::finish(Connections::iterator connection) {
    {
        std::lock_guard lock(mutex_);
        connections_.erase(connection); // closes the upstream socket, then the client's
    }
    permits_.release();
}

// Both directions of a cut connection see the end of their streams and finish at once.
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
