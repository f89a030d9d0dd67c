/*
 * Works out which descriptors handed over at start carry a given name, using three environment
 * variables. `Environment::current` reads them, and `activate` checks the process id first, then
 * the count, then the names, and only then touches a descriptor. Names and descriptors are matched
 * by position, the first name going with descriptor 3. A failure comes back as an errno value with
 * an empty list.
 */
#include "Platform/SocketActivation.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// A decimal number without sign, blanks or leading zeros, at most `limit`.
std::optional<long long> decimal(const std::string& text, long long limit) {
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // Checking after each digit stops a long number before it can overflow: against 1024,
        // "1025" reaches 102, then 1025, and is refused.
        if (value > limit) {
            return std::nullopt;
        }
    }
    return value;
}

std::optional<std::vector<std::string>> splitNames(const std::string& text, long long count) {
    std::vector<std::string> names;
    std::string::size_type start = 0;
    while (true) {
        const auto end = text.find(':', start);
        names.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // An empty name is refused, so "a::b" fails, and splitting stops at the first name beyond
        // `count`.
        if (names.back().empty() || static_cast<long long>(names.size()) > count) {
            return std::nullopt;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (static_cast<long long>(names.size()) != count) {
        return std::nullopt;
    }
    return names;
}

bool makeCloseOnExec(int fd) {
    // F_GETFD fails on a descriptor that is not open, which is how `activate` notices an announced
    // one that is missing.
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC ? true : ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0);
}

bool isSocket(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

} // namespace

SocketActivation::Environment SocketActivation::Environment::current() {
    return Environment{variable("LISTEN_PID"), variable("LISTEN_FDS"), variable("LISTEN_FDNAMES")};
}

SocketActivation::Result SocketActivation::activate(std::string_view name) {
    return activate(name, Environment::current(), ::getpid());
}

SocketActivation::Result SocketActivation::activate(std::string_view name, const Environment& environment, pid_t self) {
    // A malformed LISTEN_PID gives no number, which never equals `self`, so it ends as ESRCH too.
    if (!environment.pid || !environment.count || decimal(*environment.pid, 1LL << 31) != self) {
        return Result{ESRCH, {}};
    }
    const auto count = decimal(*environment.count, maxDescriptors);
    if (!count || *count == 0) {
        // A count of "0" means nothing was handed over; an unreadable or too large one is an
        // error.
        return Result{count ? ESRCH : EINVAL, {}};
    }
    const auto names = environment.names ? splitNames(*environment.names, *count) : std::nullopt;
    if (!names) {
        return Result{EINVAL, {}};
    }
    Result result;
    for (int i = 0; i < *count; ++i) {
        const int fd = firstDescriptor + i;
        if (!makeCloseOnExec(fd)) {
            return Result{EINVAL, {}};
        }
        // Several descriptors may share a name: "web:admin:web" asked for "web" gives 3 and 5.
        if ((*names)[static_cast<std::size_t>(i)] == name) {
            result.descriptors.push_back(fd);
        }
    }
    for (const int fd : result.descriptors) {
        if (!isSocket(fd)) {
            return Result{ENOTSOCK, {}};
        }
    }
    if (result.descriptors.empty()) {
        result.error = ENOENT;
    }
    return result;
}

} // namespace fenmarl
