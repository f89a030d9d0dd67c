#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace fenmarl {

// The process at the other end of a connected Unix socket, as the kernel reports it (SO_PEERCRED),
// pinned by a pidfd so that a pid reused after the peer exits can never be taken for the peer.
// Everything read about the peer from /proc counts only while `alive()` still holds afterwards:
// the pidfd refers to exactly one process, and while that process lives its pid names nothing else.
class PeerProcess {
public:
    // The peer of `connectedSocket`; nullopt when the kernel gives no credentials or the peer is
    // already gone.
    static std::optional<PeerProcess> ofConnection(int connectedSocket);

    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    PeerProcess(PeerProcess&& other) noexcept;
    PeerProcess& operator=(PeerProcess&& other) noexcept;

    pid_t pid() const { return pid_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Whether the pinned process has not exited yet.
    bool alive() const;

    // The peer's /proc folder, opened read-only (close-on-exec) while the peer was alive; -1 when it
    // cannot be opened or the peer is gone. Entries read through it describe the peer itself even if
    // its pid is reused later; the caller still checks `alive()` after reading to know they are current.
    int openProcFolder() const;

private:
    PeerProcess(int pidfd, pid_t pid, uid_t uid, gid_t gid) : pidfd_(pidfd), pid_(pid), uid_(uid), gid_(gid) {}

    int pidfd_ = -1;
    pid_t pid_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// The start time of a process (field 22 of its "stat" file: clock ticks after boot) read through
// its open /proc folder; nullopt when the file cannot be read or parsed.
std::optional<std::uint64_t> processStartTime(int procFolder);

} // namespace fenmarl
