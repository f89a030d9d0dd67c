/*
 * Starts a program in a forked child and can tell afterwards why it did not start. The parent lays
 * out argv and the environment before the fork, so that the child need not allocate between fork
 * and exec. The child works through the steps in runChild, and a step that fails sends a
 * ChildReport through a close-on-exec pipe and exits. A successful exec closes that pipe silently,
 * so spawnFailure finds end of file instead of a report. resolveExecutable stands apart and looks
 * a program name up in a search path.
 */
#include "ProcessSpawn.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl::launchd {

namespace {

enum class Step : int {
    signals,
    session,
    groups,
    group,
    user,
    workingDirectory,
    input,
    output,
    error,
    descriptors,
    exec
};

struct StepEntry {
    Step step;
    const char* text;
};
constexpr StepEntry stepTable[] = {
    {Step::signals, "reset signals"},
    {Step::session, "start a new session"},
    {Step::groups, "set the supplementary groups"},
    {Step::group, "set the group"},
    {Step::user, "set the user"},
    {Step::workingDirectory, "enter the working directory"},
    {Step::input, "open the null device for standard input"},
    {Step::output, "open the standard output path"},
    {Step::error, "open the standard error path"},
    {Step::descriptors, "arrange the descriptors"},
    {Step::exec, "execute the program"},
};

struct ChildReport {
    Step step;
    int error;
};

constexpr const char listenPidPrefix[] = "LISTEN_PID=";

// What the child reads, laid out before the fork.
struct Prepared {
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::vector<char> listenPid; // "LISTEN_PID=" and room for the digits, filled in by the child
    bool wantsListenPid = false;
};

// The result borrows the strings' buffers, so `texts` must outlive it unchanged; execve needs the
// closing null.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (const auto& text : texts) {
        out.push_back(const_cast<char*>(text.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

// Must directly follow the failing system call, as it reads errno. _exit skips the atexit handlers
// and stdio flushing that belong to the parent.
[[noreturn]] void fail(int report, Step step) {
    const ChildReport message{step, errno};
    [[maybe_unused]] const ssize_t ignored = ::write(report, &message, sizeof message);
    ::_exit(spawnFailureStatus);
}

// Async-signal-safe decimal formatting of the child's own pid.
void writeListenPid(std::vector<char>& buffer) {
    // Digits come out lowest first and are copied back in reverse: pid 4211 is held as "1124",
    // then written from index 11, just past "LISTEN_PID=".
    char digits[24];
    int count = 0;
    for (auto pid = static_cast<unsigned long>(::getpid()); pid != 0 || count == 0; pid /= 10) {
        digits[count++] = static_cast<char>('0' + pid % 10);
    }
    std::size_t at = sizeof listenPidPrefix - 1;
    while (count > 0) {
        buffer[at++] = digits[--count];
    }
    buffer[at] = '\0';
}

// Appending keeps standard output and standard error from overwriting each other when both name
// one file. O_NOCTTY matters because the child leads a new session, and a terminal opened here
// could become its controlling one.
int openOutput(const std::optional<std::string>& path) {
    return path ? ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644)
                : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

// Dispositions first, so that a signal already pending (a stop asked for right after the fork) acts
// as it would on the program.
void resetSignals(int report) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &standard, nullptr); // SIGKILL, SIGSTOP and reserved numbers refuse, harmlessly
    }
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) {
        fail(report, Step::signals);
    }
}

// The user goes last: once root's uid is given up, the process may no longer set its groups or
// gid.
void becomeUser(const Credentials& credentials, int report) {
    if (::setgroups(credentials.groups.size(), credentials.groups.data()) != 0) {
        fail(report, Step::groups);
    }
    if (::setgid(credentials.gid) != 0) {
        fail(report, Step::group);
    }
    if (::setuid(credentials.uid) != 0) {
        fail(report, Step::user);
    }
}

// Puts stdin, stdout, stderr and the sockets at 0, 1, 2, 3... and closes every other descriptor but
// the (close-on-exec) report. Sources are first moved above the target range so none is overwritten.
void arrangeDescriptors(const SpawnPlan& plan, int in, int out, int err, int& report) {
    const int floor = 3 + static_cast<int>(plan.sockets.size());
    // Moved before the rest, and through the reference, so that later calls of fail, here and in
    // runChild, write to the number that stays open. If this move fails, the child ends with the
    // status alone.
    report = ::fcntl(report, F_DUPFD_CLOEXEC, floor);
    if (report < 0) {
        ::_exit(spawnFailureStatus);
    }
    auto lift = [&](int fd) {
        const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, floor);
        if (lifted < 0) {
            fail(report, Step::descriptors);
        }
        return lifted;
    };
    const int sources[3] = {lift(in), lift(out), lift(err)};
    for (int target = 0; target < 3; ++target) {
        // dup2 leaves close-on-exec off on the copy, so the targets survive exec while the lifted
        // sources do not.
        if (::dup2(sources[target], target) < 0) {
            fail(report, Step::descriptors);
        }
    }
    for (std::size_t i = 0; i < plan.sockets.size(); ++i) {
        if (::dup2(lift(plan.sockets[i]), 3 + static_cast<int>(i)) < 0) {
            fail(report, Step::descriptors);
        }
    }
    // Closes on both sides of the report: with two sockets floor is 5, and a report at 9 means
    // closing 5 to 8, then 10 upwards. With the report at floor itself, nothing lies below it to
    // close.
    if (report > floor) {
        ::close_range(static_cast<unsigned>(floor), static_cast<unsigned>(report - 1), 0);
    }
    ::close_range(static_cast<unsigned>(report + 1), ~0U, 0);
}

// The identity changes before the directory and the log files are opened, so these are reached
// with the job's own rights, and a relative log path starts from the working directory.
[[noreturn]] void runChild(const SpawnPlan& plan, Prepared& prepared, int report) {
    resetSignals(report);
    if (::setsid() < 0) {
        fail(report, Step::session);
    }
    if (plan.credentials) {
        becomeUser(*plan.credentials, report);
    }
    if (::chdir(plan.workingDirectory.c_str()) != 0) {
        fail(report, Step::workingDirectory);
    }
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        fail(report, Step::input);
    }
    const int out = openOutput(plan.standardOutPath);
    if (out < 0) {
        fail(report, Step::output);
    }
    const int err = openOutput(plan.standardErrorPath);
    if (err < 0) {
        fail(report, Step::error);
    }
    arrangeDescriptors(plan, in, out, err, report);
    if (prepared.wantsListenPid) {
        writeListenPid(prepared.listenPid);
    }
    ::execve(plan.executable.c_str(), prepared.argv.data(), prepared.envp.data());
    fail(report, Step::exec);
}

const char* stepText(Step step) {
    for (const auto& entry : stepTable) {
        if (entry.step == step) {
            return entry.text;
        }
    }
    return "start";
}

} // namespace

SpawnedProcess spawnProcess(const SpawnPlan& plan) {
    Prepared prepared;
    prepared.argv = pointers(plan.arguments);
    prepared.envp = pointers(plan.environment);
    prepared.wantsListenPid = !plan.sockets.empty();
    if (prepared.wantsListenPid) {
        prepared.listenPid.assign(listenPidPrefix, listenPidPrefix + sizeof listenPidPrefix - 1);
        // Sized before its address goes into envp, as growing it later could move the buffer. The
        // 24 extra bytes hold the longest 64-bit number, 20 digits, and the final null.
        prepared.listenPid.resize(prepared.listenPid.size() + 24, '\0');
        prepared.envp.insert(prepared.envp.end() - 1, prepared.listenPid.data());
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw SpawnError(std::string("cannot make the start report pipe: ") + std::strerror(errno));
    }
    Descriptor readEnd(ends[0]);
    Descriptor writeEnd(ends[1]);
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw SpawnError(std::string("cannot fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        runChild(plan, prepared, writeEnd.get());
    }
    // writeEnd goes out of scope on return; were a write end left open in the parent, reading the
    // report would never meet end of file.
    return SpawnedProcess{pid, std::move(readEnd)};
}

std::optional<std::string> spawnFailure(int report) {
    ChildReport message{};
    ssize_t count = 0;
    do {
        count = ::read(report, &message, sizeof message);
    } while (count < 0 && errno == EINTR);
    if (count != static_cast<ssize_t>(sizeof message)) {
        return std::nullopt;
    }
    return std::string("could not ") + stepText(message.step) + ": " + std::strerror(message.error);
}

std::optional<std::string> resolveExecutable(const std::string& program, const std::string& searchPath) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    std::size_t start = 0;
    // For "/usr/bin:/bin", 13 characters long, start goes 0, 9, 14 and the loop ends; a missing
    // ":" is cut to the length, so the last folder is tried too.
    while (start <= searchPath.size()) {
        const std::size_t end = std::min(searchPath.find(':', start), searchPath.size());
        const std::string folder = searchPath.substr(start, end - start);
        // Empty and relative folders are passed over, since what they name would depend on the
        // current directory.
        if (!folder.empty() && folder.front() == '/') {
            const std::string candidate = folder + "/" + program;
            struct stat info {};
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace fenmarl::launchd
