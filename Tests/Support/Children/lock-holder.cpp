// A second process for lock tests.
//   lock-holder hold PATH   takes an exclusive flock on PATH, prints "locked", keeps it until stdin closes
//   lock-holder try PATH    exits 0 when an exclusive flock on PATH is free, 1 when it is held, 2 on error
//   lock-holder wait        does nothing until stdin closes (a program that outlives its starter)
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

void waitForEndOfInput() {
    char buffer[256];
    while (true) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count == 0 || (count < 0 && errno != EINTR)) {
            return;
        }
    }
}

int hold(const char* path) {
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
        std::fprintf(stderr, "lock-holder: %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    std::fputs("locked\n", stdout);
    std::fflush(stdout);
    waitForEndOfInput();
    return 0;
}

int tryLock(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "lock-holder: %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return 0;
    }
    return errno == EWOULDBLOCK ? 1 : 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold" && argc == 3) {
        return hold(argv[2]);
    }
    if (mode == "try" && argc == 3) {
        return tryLock(argv[2]);
    }
    if (mode == "wait" && argc == 2) {
        waitForEndOfInput();
        return 0;
    }
    std::fputs("usage: lock-holder hold PATH | try PATH | wait\n", stderr);
    return 64;
}
