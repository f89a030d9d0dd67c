#include "FenmarlCore/Command/ChildProcess.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/SystemErrorText.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
// This C library's header declares the pidfd calls without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

namespace fenmarl {

namespace {

// Highest descriptor number worth closing one by one when the kernel lacks close_range.
int descriptorCeiling() {
    constexpr rlim_t cap = 1 << 20;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return static_cast<int>(cap);
    }
    return static_cast<int>(std::min(limit.rlim_cur, cap));
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// Everything below runs in the child between fork and exec: async-signal-safe calls only.

[[noreturn]] void failInChild(int report, int error) {
    [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

void resetSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number = 1; number < NSIG; ++number) {
        if (number != SIGKILL && number != SIGSTOP) {
            ::sigaction(number, &action, nullptr); // numbers reserved by the C library just fail
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Moves a descriptor out of 0...2 so that placing the standard streams cannot overwrite it.
int aboveStandardStreams(int fd, int report) {
    if (fd >= 3) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
        failInChild(report, errno);
    }
    return moved;
}

void closeOthers(int keep, int ceiling) {
    const bool below = keep <= 3 || ::close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0;
    const bool above = ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0;
    if (below && above) {
        return;
    }
    for (int fd = 3; fd < ceiling; ++fd) {
        if (fd != keep) {
            ::close(fd);
        }
    }
}

[[noreturn]] void becomeProgram(const LaunchPlan& plan, char* const* argv, char* const* envp, StandardStreams streams,
                                int report, int ceiling) {
    resetSignals();
    report = aboveStandardStreams(report, report);
    std::array<int, 3> sources{aboveStandardStreams(streams.input, report),
                               aboveStandardStreams(streams.output, report),
                               aboveStandardStreams(streams.error, report)};
    for (int target = 0; target < 3; ++target) {
        if (::dup2(sources[static_cast<std::size_t>(target)], target) < 0) {
            failInChild(report, errno);
        }
    }
    // The report pipe is close-on-exec: it stays open until execve and vanishes with it.
    closeOthers(report, ceiling);
    if (::chdir(plan.directory.c_str()) != 0) {
        failInChild(report, errno);
    }
    ::execve(plan.executable.c_str(), argv, envp);
    failInChild(report, errno);
}

// 0 when the child reached execve (end of file on the report pipe), else the errno it sent.
int readReport(int report) {
    int error = 0;
    std::size_t received = 0;
    auto* bytes = reinterpret_cast<char*>(&error);
    while (received < sizeof error) {
        const ssize_t count = ::read(report, bytes + received, sizeof error - received);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        received += static_cast<std::size_t>(count);
    }
    return received == sizeof error ? error : 0;
}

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
    const int ceiling = descriptorCeiling();

    std::array<int, 2> reportPipe{};
    if (::pipe2(reportPipe.data(), O_CLOEXEC) != 0) {
        throw FenmarlError(systemErrorText(errno));
    }
    OwnedDescriptor reportRead(reportPipe[0]);
    OwnedDescriptor reportWrite(reportPipe[1]);

    // No handler of ours may run in the child before it has reset them all.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        becomeProgram(plan, argv.data(), envp.data(), streams, reportWrite.get(), ceiling);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    reportWrite.reset();
    if (pid < 0) {
        throw FenmarlError(systemErrorText(forkError));
    }

    // Unreaped, the child keeps its process id, so opening its pidfd here cannot race a reuse.
    OwnedDescriptor pidfd(::pidfd_open(pid, 0));
    const int pidfdError = errno;
    const int childError = readReport(reportRead.get());
    if (!pidfd.valid()) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw FenmarlError(systemErrorText(pidfdError));
    }
    ChildProcess child(std::move(pidfd));
    if (childError != 0) {
        child.waitUntil(std::nullopt);
        throw FenmarlError(systemErrorText(childError));
    }
    return child;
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
