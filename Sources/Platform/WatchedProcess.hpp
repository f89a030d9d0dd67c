#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fenmarl {

// A child process as /proc shows it: its ID and its title, the first word of its command line, which
// servers such as nginx rewrite to say what the process is doing.
struct RunningChild {
    pid_t pid = 0;
    std::string title;

    bool operator==(const RunningChild&) const = default;
};

// A process pinned by a pidfd, so that once it exits its ID, reused by another process, is never
// taken for it. Used to watch a server's master hand its work to new children.
class WatchedProcess {
public:
    // None when the process is gone (an unreaped zombie counts as gone) or cannot be pinned.
    static std::optional<WatchedProcess> of(pid_t pid);

    ~WatchedProcess();
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;
    WatchedProcess(WatchedProcess&& other) noexcept;
    WatchedProcess& operator=(WatchedProcess&& other) noexcept;

    pid_t pid() const { return pid_; }

    // Whether the pinned process has not exited yet.
    bool alive() const;

    // Its children now, of every thread, in the order /proc lists them; none once it has exited. A
    // child that exits while it is read is left out.
    std::vector<RunningChild> children() const;

private:
    WatchedProcess(int pidfd, pid_t pid) : pidfd_(pidfd), pid_(pid) {}

    int pidfd_ = -1;
    pid_t pid_ = 0;
};

} // namespace fenmarl
