#include "Platform/PeerProcess.hpp"

#include "Platform/KernelFiles.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

// Kernels from 6.5 hand out the peer's pidfd themselves, taken at connect time; older ones refuse the
// option and the pidfd is opened from the credentials' pid instead.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace fenmarl {
namespace {

int openPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// The pid a pidfd refers to, from its fdinfo ("Pid:\t<n>"; -1 once the process has been reaped).
std::optional<long> pidOfPidfd(int pidfd) {
    const std::string path = "/proc/self/fdinfo/" + std::to_string(pidfd);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    char buffer[1024];
    const ssize_t length = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (length <= 0) {
        return std::nullopt;
    }
    buffer[length] = '\0';
    const char* line = std::strstr(buffer, "\nPid:");
    if (line == nullptr) {
        return std::nullopt;
    }
    char* end = nullptr;
    const long pid = std::strtol(line + 5, &end, 10);
    if (end == line + 5) {
        return std::nullopt;
    }
    return pid;
}

// The peer's pidfd from the kernel where it can give one, else opened from the credentials' pid.
// The second way is open to a pid reused between connect and this call only if the peer exited
// in between; the alive check that follows then still fails whenever the reuse came later.
int peerPidfd(int socket, pid_t pid) {
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0) {
        if (pidOfPidfd(pidfd) == static_cast<long>(pid)) {
            return pidfd;
        }
        ::close(pidfd);
        return -1;
    }
    if (errno != ENOPROTOOPT && errno != EINVAL && errno != EOPNOTSUPP) {
        return -1;
    }
    return openPidfd(pid);
}

} // namespace

std::optional<PeerProcess> PeerProcess::ofConnection(int connectedSocket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(connectedSocket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials || credentials.pid <= 0) {
        return std::nullopt;
    }
    const int pidfd = peerPidfd(connectedSocket, credentials.pid);
    if (pidfd < 0) {
        return std::nullopt;
    }
    PeerProcess peer(pidfd, credentials.pid, credentials.uid, credentials.gid);
    if (!peer.alive()) {
        return std::nullopt;
    }
    return peer;
}

PeerProcess::~PeerProcess() {
    if (pidfd_ >= 0) {
        ::close(pidfd_);
    }
}

PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : pidfd_(std::exchange(other.pidfd_, -1)), pid_(other.pid_), uid_(other.uid_), gid_(other.gid_) {}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
    if (this != &other) {
        if (pidfd_ >= 0) {
            ::close(pidfd_);
        }
        pidfd_ = std::exchange(other.pidfd_, -1);
        pid_ = other.pid_;
        uid_ = other.uid_;
        gid_ = other.gid_;
    }
    return *this;
}

bool PeerProcess::alive() const {
    return pidfdProcessAlive(pidfd_);
}

int PeerProcess::openProcFolder() const {
    const std::string path = "/proc/" + std::to_string(pid_);
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return -1;
    }
    // Alive now means alive when the folder was opened, so the folder is the pinned process's own.
    if (!alive()) {
        ::close(folder);
        return -1;
    }
    return folder;
}

std::optional<std::uint64_t> processStartTime(int procFolder) {
    const int fd = ::openat(procFolder, "stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // The line is short; the command name in it is at most 64 bytes.
    char buffer[4096];
    std::size_t used = 0;
    while (used < sizeof buffer) {
        const ssize_t got = ::read(fd, buffer + used, sizeof buffer - used);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    const std::string_view text(buffer, used);
    // The command name sits in parentheses and may itself hold spaces and parentheses, so the fields
    // are counted from the last closing parenthesis: the state is field 3, the start time field 22.
    const auto close = text.rfind(')');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(close + 1);
    int field = 2;
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(start);
        const auto end = rest.find_first_of(" \n");
        const std::string_view value = rest.substr(0, end);
        if (++field == 22) {
            if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos || value.size() > 19) {
                return std::nullopt;
            }
            return std::strtoull(std::string(value).c_str(), nullptr, 10);
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

} // namespace fenmarl
