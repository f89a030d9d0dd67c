/*
 * Pins a process through a pidfd and lists its children from /proc. `of` opens the pidfd and hands
 * out an object only while the process is alive. `children` has to look in /proc by number, so it
 * asks the pidfd afterwards whether that number still meant the pinned process. The object owns
 * its descriptor, and -1 marks one that has been moved from.
 */
#include "Platform/WatchedProcess.hpp"

#include "Platform/KernelFiles.hpp"

#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace fenmarl {
namespace {

// Joins the lists of all threads, since each task folder names only the children of its own
// thread. A process without a readable task folder gives an empty list.
std::vector<pid_t> childIDs(pid_t pid) {
    std::vector<pid_t> found;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (folder == nullptr) {
        return found;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) {
            continue;
        }
        const std::optional<std::string> list = readKernelFile(tasks + "/" + std::string(name) + "/children");
        // Decimal IDs, each followed by a space.
        const std::string text = list.value_or("");
        const char* position = text.data();
        const char* const end = text.data() + text.size();
        while (position < end) {
            pid_t child = 0;
            const auto [next, error] = std::from_chars(position, end, child);
            if (error == std::errc()) {
                found.push_back(child);
                position = next;
            } else {
                // from_chars does not skip spaces, so this step does: "12 34 " yields 12, skips a
                // space, yields 34 and skips the last one.
                ++position;
            }
        }
    }
    ::closedir(folder);
    return found;
}

} // namespace

std::optional<WatchedProcess> WatchedProcess::of(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    // pidfds are always close-on-exec.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        return std::nullopt;
    }
    WatchedProcess process(pidfd, pid);
    // Returning none here still closes the pidfd, through the destructor of `process`.
    if (!process.alive()) {
        return std::nullopt;
    }
    return process;
}

WatchedProcess::~WatchedProcess() {
    if (pidfd_ >= 0) {
        ::close(pidfd_);
    }
}

WatchedProcess::WatchedProcess(WatchedProcess&& other) noexcept
    : pidfd_(std::exchange(other.pidfd_, -1)), pid_(other.pid_) {}

WatchedProcess& WatchedProcess::operator=(WatchedProcess&& other) noexcept {
    // Without this test, a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (pidfd_ >= 0) {
            ::close(pidfd_);
        }
        pidfd_ = std::exchange(other.pidfd_, -1);
        pid_ = other.pid_;
    }
    return *this;
}

bool WatchedProcess::alive() const {
    return pidfdProcessAlive(pidfd_);
}

std::vector<RunningChild> WatchedProcess::children() const {
    const std::vector<pid_t> ids = childIDs(pid_);
    // Alive after the read means the list was the pinned process's own, not a successor's.
    if (!alive()) {
        return {};
    }
    std::vector<RunningChild> found;
    for (const pid_t child : ids) {
        const std::optional<std::string> commandLine = readKernelFile("/proc/" + std::to_string(child) + "/cmdline");
        if (!commandLine) {
            continue;
        }
        // The title ends at the first NUL; without one, find gives npos and substr keeps the whole
        // text.
        found.push_back({child, commandLine->substr(0, commandLine->find('\0'))});
    }
    return found;
}

} // namespace fenmarl
