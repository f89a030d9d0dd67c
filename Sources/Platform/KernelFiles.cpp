/*
 * Reads a file piece by piece until read reports its end, so no size is needed beforehand, and
 * asks a pidfd about its process without waiting.
 */
#include "Platform/KernelFiles.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace fenmarl {

std::optional<std::string> readKernelFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // The process it describes ended between the open and the read (ESRCH).
            ::close(fd);
            // Text read so far is dropped, so the caller gets no partial content.
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

bool pidfdProcessAlive(int pidfd) {
    if (pidfd < 0) {
        return false;
    }
    pollfd poll{pidfd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&poll, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // With a zero timeout, 0 means no event yet; 1 (readable, or an invalid descriptor) and an
    // error both give false.
    return ready == 0;
}

} // namespace fenmarl
