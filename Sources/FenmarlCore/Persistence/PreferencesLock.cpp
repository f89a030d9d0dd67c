#include "FenmarlCore/Persistence/PreferencesLock.hpp"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"

namespace fenmarl {

PreferencesLock PreferencesLock::acquire(const std::string& path) {
    OwnedDescriptor descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!descriptor.valid()) {
        throw FileImage::failure("Open preferences lock", path);
    }
    struct stat info {};
    if (::fstat(descriptor.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw FenmarlError("The preferences lock at " + path + " is not a regular file.");
    }

    // Holders keep the lock for one read, encode and rename, so short polls find it free soon;
    // the pause grows a little to keep many waiters from spinning.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::chrono::milliseconds pause{1};
    while (::flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            throw FileImage::failure("Lock preferences", path);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw FenmarlError("Another Kestrow operation is saving the preferences. Try again.");
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds{16});
    }
    return PreferencesLock(std::move(descriptor));
}

} // namespace fenmarl
