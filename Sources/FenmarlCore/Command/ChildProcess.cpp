#include "FenmarlCore/Command/ChildProcess.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/SystemErrorText.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
// This C library's header declares the pidfd calls without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

namespace fenmarl {

namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// The standard streams are placed with dup2 in order, so a source already numbered 0...2 could be
// overwritten before its turn: such a descriptor is copied above 2 first (close-on-exec, so the copy
// never reaches the program under its own number).
class StreamSources {
public:
    explicit StreamSources(const StandardStreams& streams)
        : sources_{lift(streams.input, 0), lift(streams.output, 1), lift(streams.error, 2)} {}

    int operator[](std::size_t target) const { return sources_[target]; }

private:
    int lift(int fd, std::size_t slot) {
        if (fd >= 3) {
            return fd;
        }
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) {
            throw FenmarlError(systemErrorText(errno));
        }
        copies_[slot] = OwnedDescriptor(moved);
        return moved;
    }

    std::array<OwnedDescriptor, 3> copies_;
    std::array<int, 3> sources_;
};

// What the child does between its creation and the program: every signal back to its default and
// none blocked, the three streams in place, every other descriptor closed, the working folder entered.
// posix_spawn carries it out on a vfork-style child, which costs far less than copying a large,
// many-threaded address space, and reports a failing step as its error number.
class SpawnSteps {
public:
    // Delegating: once the empty steps exist, the destructor frees what was added if a later step throws.
    SpawnSteps(const LaunchPlan& plan, const StreamSources& sources) : SpawnSteps() {
        // sigfillset leaves out the C library's own two signals, which posix_spawn would then leave
        // ignored in the program: a set with every bit on puts them back to their default as well.
        sigset_t every;
        std::memset(&every, 0xFF, sizeof every);
        sigset_t none;
        sigemptyset(&none);
        check(::posix_spawnattr_setsigdefault(&attributes_, &every));
        check(::posix_spawnattr_setsigmask(&attributes_, &none));
        check(::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
        for (std::size_t target = 0; target < 3; ++target) {
            check(::posix_spawn_file_actions_adddup2(&actions_, sources[target], static_cast<int>(target)));
        }
        check(::posix_spawn_file_actions_addclosefrom_np(&actions_, 3));
        check(::posix_spawn_file_actions_addchdir_np(&actions_, plan.directory.c_str()));
    }
    ~SpawnSteps() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSteps(const SpawnSteps&) = delete;
    SpawnSteps& operator=(const SpawnSteps&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    SpawnSteps() {
        check(::posix_spawn_file_actions_init(&actions_));
        check(::posix_spawnattr_init(&attributes_));
    }

    static void check(int error) {
        if (error != 0) {
            throw FenmarlError(systemErrorText(error));
        }
    }

    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
};

int millisecondsUntil(ChildProcess::Clock::time_point deadline) {
    const auto left = deadline - ChildProcess::Clock::now();
    if (left <= ChildProcess::Clock::duration::zero()) {
        return 0;
    }
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(milliseconds)>(milliseconds, INT_MAX));
}

} // namespace

ChildProcess ChildProcess::spawn(const LaunchPlan& plan, const StandardStreams& streams) {
    std::vector<std::string> argumentStrings{plan.executable};
    argumentStrings.insert(argumentStrings.end(), plan.arguments.begin(), plan.arguments.end());
    std::vector<std::string> environmentStrings = plan.environment;
    const std::vector<char*> argv = pointers(argumentStrings);
    const std::vector<char*> envp = pointers(environmentStrings);
    const StreamSources sources(streams);
    const SpawnSteps steps(plan, sources);

    pid_t pid = -1;
    const int spawnError =
        ::posix_spawn(&pid, plan.executable.c_str(), steps.actions(), steps.attributes(), argv.data(), envp.data());
    if (spawnError != 0) {
        throw FenmarlError(systemErrorText(spawnError)); // the failed child has been reaped already
    }
    // Unreaped, the child keeps its process id, so opening its pidfd here cannot race a reuse.
    OwnedDescriptor pidfd(::pidfd_open(pid, 0));
    if (!pidfd.valid()) {
        const int pidfdError = errno;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw FenmarlError(systemErrorText(pidfdError));
    }
    return ChildProcess(std::move(pidfd));
}

ChildProcess::ChildProcess(OwnedDescriptor pidfd) : pidfd_(std::move(pidfd)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        abandon();
        pidfd_ = std::move(other.pidfd_);
        code_ = other.code_;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    abandon();
}

void ChildProcess::abandon() {
    if (pidfd_.valid() && !code_) {
        signal(SIGKILL);
        waitUntil(Clock::now() + std::chrono::seconds(1));
    }
}

bool ChildProcess::waitUntil(std::optional<Clock::time_point> deadline) {
    while (!code_) {
        pollfd watched{pidfd_.get(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, deadline ? millisecondsUntil(*deadline) : -1);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready > 0) {
            tryReap();
        } else if (ready == 0 && deadline && Clock::now() >= *deadline) {
            return false;
        }
    }
    return true;
}

bool ChildProcess::tryReap() {
    if (code_) {
        return true;
    }
    siginfo_t info{};
    int result = 0;
    do {
        result = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        // Reaped behind our back (SIGCHLD ignored): it has ended, with a status nobody can know.
        code_ = -1;
    } else if (info.si_pid != 0) {
        code_ = info.si_status; // the exit status, or the signal for CLD_KILLED and CLD_DUMPED
    }
    return code_.has_value();
}

void ChildProcess::signal(int number) const {
    if (pidfd_.valid() && !code_) {
        ::pidfd_send_signal(pidfd_.get(), number, nullptr, 0);
    }
}

} // namespace fenmarl
