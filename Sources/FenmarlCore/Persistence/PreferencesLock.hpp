#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "FenmarlCore/Command/OwnedDescriptor.hpp"

namespace fenmarl {

// Serialises the read-modify-writes of "preferences.json" between threads and processes: an
// exclusive flock on "<state>/preferences.lock" (an empty file, mode 0600 when created, never
// written or deleted), held from the read of the file to the rename of its replacement. Without
// it two writers could both find the file unchanged and both rename, and the first one's change
// (a registration reported as saved) would be lost. Apart from the operation lock, which a long
// operation holds throughout; this one is held only for one short read-modify-write.
class PreferencesLock {
public:
    // How long `acquire` waits for another holder before it gives up.
    static constexpr std::chrono::milliseconds patience{3000};

    // Takes the lock on `path`, waiting up to `patience` for another holder. Each call opens its own
    // close-on-exec descriptor, so threads of one process exclude each other as processes do.
    // Throws "Open preferences lock failed for <path>. <error>" when the file cannot be opened
    // (never blocking on a FIFO), "The preferences lock at <path> is not a regular file." and,
    // when the wait runs out, "Another Kestrow operation is saving the preferences. Try again.".
    static PreferencesLock acquire(const std::string& path);

    // Holding the lock is owning the descriptor; destroying it releases the lock.
    PreferencesLock(PreferencesLock&&) noexcept = default;
    PreferencesLock& operator=(PreferencesLock&&) noexcept = default;

private:
    explicit PreferencesLock(OwnedDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

    OwnedDescriptor descriptor_;
};

} // namespace fenmarl
