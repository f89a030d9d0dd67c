#include "FenmarlCore/Command/CommandRunner.hpp"

#include "FenmarlCore/Command/ChildProcess.hpp"
#include "FenmarlCore/Command/CommandReaper.hpp"
#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/LineDelivery.hpp"
#include "FenmarlCore/Command/OwnedDescriptor.hpp"
#include "FenmarlCore/Command/PipeCapture.hpp"
#include "FenmarlCore/Command/StreamPump.hpp"
#include "FenmarlCore/Command/SystemErrorText.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
// This C library's header declares the pidfd calls without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

namespace fenmarl {

namespace {

using Clock = ChildProcess::Clock;
using Entries = std::vector<std::pair<std::string, std::string>>;

// After the terminate request, and again after SIGKILL; then the readers get as long to finish.
constexpr auto graceTime = std::chrono::seconds(1);
// Longer limits than this are no limit at all, and cannot overflow the clock.
constexpr double longestTimeout = 1e9;

void requireExecutable(const std::string& path) {
    struct stat info {};
    const bool usable = !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos &&
                        ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                        ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
    if (!usable) {
        throw FenmarlError("Executable is unavailable at " + path + ".");
    }
}

// A NUL byte would silently cut an argument, a folder or a variable short: the child would do something else.
void requireArguments(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& directory) {
    for (const auto& argument : arguments) {
        if (argument.find('\0') != std::string::npos) {
            throw FenmarlError("Arguments of " + executable + " cannot contain a NUL character.");
        }
    }
    if (directory && directory->find('\0') != std::string::npos) {
        throw FenmarlError("The working folder of " + executable + " cannot contain a NUL character.");
    }
}

void requireEnvironment(const std::string& executable, const std::map<std::string, std::string>& environment) {
    for (const auto& [name, value] : environment) {
        if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
            value.find('\0') != std::string::npos) {
            throw FenmarlError("Environment variable " + name + " cannot be passed to " + executable + ".");
        }
    }
}

// The account name of the real user, from the user database; the decimal id when it has no entry.
std::string lookUpLoginName() {
    const uid_t uid = ::getuid();
    std::array<char, 16384> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

Entries baseEntries(const CommandRunner& runner) {
    const std::string& user = runner.loginName();
    return {{"PATH", CommandRunner::basePath},
            {"HOME", runner.home()},
            {"USER", user},
            {"LOGNAME", user},
            {"LANG", "en_US.UTF-8"},
            {"TMPDIR", runner.paths().userTemporaryDirectory}};
}

// The base entries in their order, each replaced by the caller's value of the same name, then the
// caller's other entries.
std::vector<std::string> childEnvironment(Entries base, std::map<std::string, std::string> caller) {
    std::vector<std::string> entries;
    for (auto& [name, value] : base) {
        if (const auto own = caller.find(name); own != caller.end()) {
            value = own->second;
            caller.erase(own);
        }
        entries.push_back(name + "=" + value);
    }
    for (const auto& [name, value] : caller) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

struct Pipe {
    OwnedDescriptor read;
    OwnedDescriptor write;
};

Pipe makePipe() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        throw FenmarlError(systemErrorText(errno));
    }
    return {OwnedDescriptor(ends[0]), OwnedDescriptor(ends[1])};
}

OwnedDescriptor openNullDevice() {
    OwnedDescriptor device(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!device.valid()) {
        throw FenmarlError(systemErrorText(errno));
    }
    return device;
}

std::optional<Clock::time_point> deadlineAfter(double seconds) {
    if (!(seconds > 0)) {
        return Clock::now();
    }
    if (seconds >= longestTimeout) {
        return std::nullopt;
    }
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Waits for the child within the time limit, escalating past it, and drains its output meanwhile.
// True when the limit expired.
bool awaitChild(ChildProcess& child, std::optional<double> timeout, StreamPump& pump) {
    if (pump.awaitChild(child, timeout ? deadlineAfter(*timeout) : std::nullopt) || !timeout) {
        return false;
    }
    child.signal(SIGTERM);
    if (!pump.awaitChild(child, Clock::now() + graceTime)) {
        child.signal(SIGKILL);
        pump.awaitChild(child, Clock::now() + graceTime);
    }
    return true;
}

} // namespace

CommandRunner::CommandRunner(std::string home, PlatformPaths paths)
    : home_(std::move(home)), paths_(std::move(paths)), loginName_(lookUpLoginName()),
      reaper_(std::make_shared<CommandReaper>()) {}

CommandRunner CommandRunner::withObserver(CommandObserver observer) const {
    CommandRunner copy = *this;
    copy.observer_ = observer ? std::make_shared<const CommandObserver>(std::move(observer)) : nullptr;
    return copy;
}

CommandRunner CommandRunner::withCancellation(std::stop_token cancellation) const {
    CommandRunner copy = *this;
    copy.cancellation_ = std::move(cancellation);
    return copy;
}

std::map<std::string, std::string> CommandRunner::baseEnvironment() const {
    const Entries entries = baseEntries(*this);
    return {entries.begin(), entries.end()};
}

CommandResult CommandRunner::run(const std::string& executable, const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& environment,
                                 const std::optional<std::string>& directory, std::optional<double> timeout,
                                 std::size_t limit, LineSink output, std::optional<int> input) const {
    if (observer_) {
        (*observer_)(CommandCall{executable, arguments, timeout, limit, environment});
    }
    requireExecutable(executable);
    requireArguments(executable, arguments, directory);
    requireEnvironment(executable, environment);
    const LaunchPlan plan{executable, arguments, childEnvironment(baseEntries(*this), environment),
                          directory.value_or(paths_.defaultWorkingDirectory)};
    if (cancellation_.stop_requested()) {
        throw FenmarlError("The run of " + executable + " was cancelled.");
    }

    // With a sink, lines travel through a queue to a thread of their own, so that masking them and a
    // slow sink never hold up the draining of the pipes.
    const auto lines = output ? std::make_shared<LineQueue>(2) : nullptr;
    auto delivery = output ? std::make_unique<LineDelivery>(lines, std::move(output)) : nullptr;

    OwnedDescriptor nullInput = input ? OwnedDescriptor() : openNullDevice();
    Pipe outputPipe = makePipe();
    Pipe errorPipe = makePipe();
    ChildProcess child =
        ChildProcess::spawn(plan, {input.value_or(nullInput.get()), outputPipe.write.get(), errorPipe.write.get()});
    // Only the child may hold the write ends, or the pipes would never reach end of file.
    outputPipe.write.reset();
    errorPipe.write.reset();
    nullInput.reset();

    const auto outputCapture = std::make_shared<PipeCapture>(limit, lines);
    const auto errorCapture = std::make_shared<PipeCapture>(limit, lines);
    StreamPump pump(std::move(outputPipe.read), outputCapture, std::move(errorPipe.read), errorCapture);

    bool timedOut = false;
    {
        // Through the descriptor alone: the waiting below owns the child's state. The callback is over
        // before the child is handed on.
        const int pidfd = child.descriptor();
        const std::stop_callback cancel(cancellation_, [pidfd] { ::pidfd_send_signal(pidfd, SIGTERM, nullptr, 0); });
        timedOut = awaitChild(child, timeout, pump);
    }
    const auto drainDeadline = Clock::now() + graceTime;
    const bool drained = pump.drainUntil(drainDeadline);
    // The sink gets the same grace to take the last lines; what it has not taken by then it gets later.
    if (drained && delivery) {
        delivery->waitUntil(drainDeadline);
    }
    const CaptureSnapshot standardOutput = outputCapture->snapshot();
    const CaptureSnapshot standardError = errorCapture->snapshot();
    const CommandResult result{child.code(), standardOutput.text, standardError.text, timedOut,
                               !drained || standardOutput.omitted || standardError.omitted};

    if (!child.reaped()) {
        reaper_->adoptChild(std::move(child));
    }
    for (auto& reader : pump.handOver()) {
        reaper_->adoptWork(std::move(reader));
    }
    if (delivery && !delivery->finished()) {
        reaper_->adoptWork(std::move(delivery));
    }
    return result;
}

} // namespace fenmarl
