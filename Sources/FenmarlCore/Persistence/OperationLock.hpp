#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "FenmarlCore/Command/OwnedDescriptor.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"

namespace fenmarl {

// Keeps two changing operations from running at once, in one process or across processes that
// share a state directory: an exclusive, non-blocking flock on "<state>/operation.lock" (an empty
// file, mode 0600 when created, never written or deleted). A busy lock fails at once, with no
// retry. The lock is advisory: code that does not call `perform` is not stopped.
struct OperationLock {
    StateStore store;

    explicit OperationLock(StateStore store) : store(std::move(store)) {}

    bool operator==(const OperationLock&) const = default;

    // "<state>/operation.lock".
    std::string path() const;

    // Runs `body` on the calling thread while holding the lock and returns its result; the lock is
    // released when the body returns or throws (its error passes through unchanged). Refuses with
    // "Another Kestrow operation holds the lock." without running the body when another `perform`
    // of this or another process holds it. Each call opens its own close-on-exec descriptor, so
    // nested or parallel calls in one process exclude each other, and no program that the body
    // starts (fork and exec) keeps the lock after `perform` returns.
    template <typename Body> std::invoke_result_t<Body&> perform(Body&& body) const {
        const Held held = acquire();
        return body();
    }

private:
    // One granted lock; closing its descriptor releases it.
    class Held {
    public:
        explicit Held(int fd) : descriptor_(fd) {}

    private:
        OwnedDescriptor descriptor_;
    };

    Held acquire() const;
};

} // namespace fenmarl
