#include "FenmarlCore/Persistence/OperationLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"

namespace fenmarl {

std::string OperationLock::path() const {
    return store.directory + "/operation.lock";
}

OperationLock::Held OperationLock::acquire() const {
    store.prepare();
    const std::string lockPath = path();
    // Close-on-exec: a program started during the operation must not carry the lock past it.
    // Non-blocking: a FIFO put in the lock file's place would otherwise stall the open until some
    // reader appears; this way it fails at once (or is refused below as not a regular file).
    const int fd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        throw FileImage::failure("Open operation lock", lockPath);
    }
    struct stat info {};
    const bool granted = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
                         ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!granted) {
        ::close(fd);
        throw FenmarlError("Another Kestrow operation holds the lock.");
    }
    return Held(fd);
}

} // namespace fenmarl
