// The running relay: its event loops and the threads they run on.

#include "FenmarlCore/LoopbackHTTPRelay/ListenerOwner.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/ListenerWatch.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/RelayLoop.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/RelayShares.hpp"

#include <algorithm>
#include <pthread.h>

namespace fenmarl {

namespace {

// A count above zero is taken as it stands, without the bound below; zero leaves the number to the
// machine.
std::size_t loopCount(const LoopbackHTTPRelay::Settings& settings) {
    if (settings.loops > 0) {
        return settings.loops;
    }
    // hardware_concurrency may return 0 when the count is unknown, and the lower bound turns that
    // into one loop.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, LoopbackHTTPRelay::maxLoops);
}

} // namespace

LoopbackHTTPRelay::Source::Source(OwnedDescriptor listener, int upstreamPort, uid_t upstreamOwner,
                                  const Settings& settings)
    : listener_(std::move(listener)) {
    const std::size_t loops = loopCount(settings);
    shares_ = std::make_unique<RelayShares>(connectionCap(settings.maxConnections), loops);
    ListenerWatch::Reader reader = settings.listenerOwners;
    if (!reader) {
        reader = ListenerOwner::ofLoopbackPort;
    }
    watch_ = std::make_unique<ListenerWatch>(upstreamPort, std::move(reader));
    std::vector<RelayLoop*> all;
    for (std::size_t index = 0; index < loops; ++index) {
        // Only the loop at index 0 gets the listener's descriptor; the others get -1.
        const int accepting = index == 0 ? listener_.get() : -1;
        loops_.push_back(std::make_unique<RelayLoop>(RelayLoop::Place{accepting, index}, upstreamPort, upstreamOwner,
                                                     *shares_, *watch_, settings));
        all.push_back(loops_.back().get());
    }
    // Each loop is handed the full list, so this waits until all exist, and it is done before a
    // thread runs any of them. The raw pointers stay good while loops_ grows, because the vector
    // holds unique_ptrs.
    for (auto& loop : loops_) {
        loop->spreadOver(all);
    }
    try {
        for (auto& loop : loops_) {
            threads_.emplace_back([&loop = *loop] {
                // Thread names hold 15 characters, too few for the identifier.
                ::pthread_setname_np(::pthread_self(), "relay");
                loop.run();
            });
        }
    } catch (...) {
        // The destructor does not run for a constructor that throws, and destroying a joinable
        // std::thread ends the process, so threads already started are stopped and joined here.
        stop();
        throw;
    }
}

LoopbackHTTPRelay::Source::~Source() {
    stop();
}

void LoopbackHTTPRelay::Source::stop() {
    // Every loop is told to stop before the first join, so they wind down side by side.
    for (auto& loop : loops_) {
        loop->stop();
    }
    for (auto& thread : threads_) {
        thread.join();
    }
    // With both vectors empty, a further call, such as the destructor's after an explicit stop,
    // does nothing.
    threads_.clear();
    loops_.clear(); // closes every open connection, before the listener closes
}

} // namespace fenmarl
