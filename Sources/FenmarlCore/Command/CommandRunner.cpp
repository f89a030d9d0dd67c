#include "FenmarlCore/Command/CommandRunner.hpp"

#include "FenmarlCore/Command/ChildProcess.hpp"
#include "FenmarlCore/Command/CommandReaper.hpp"
#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/OutputReader.hpp"
#include "FenmarlCore/Command/OwnedDescriptor.hpp"
#include "FenmarlCore/Command/PipeCapture.hpp"
#include "FenmarlCore/Command/SystemErrorText.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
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
std::string loginName() {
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
    const std::string user = loginName();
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

// Both streams feed the one callable the caller gave, not two copies of it.
LineSink sharedSink(LineSink output) {
    if (!output) {
        return {};
    }
    return [sink = std::make_shared<const LineSink>(std::move(output))](const std::string& line) { (*sink)(line); };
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

// Waits for the child within the time limit, escalating past it. True when the limit expired.
bool awaitChild(ChildProcess& child, std::optional<double> timeout) {
    if (child.waitUntil(timeout ? deadlineAfter(*timeout) : std::nullopt) || !timeout) {
        return false;
    }
    child.signal(SIGTERM);
    if (!child.waitUntil(Clock::now() + graceTime)) {
        child.signal(SIGKILL);
        child.waitUntil(Clock::now() + graceTime);
    }
    return true;
}

// A reader still draining (a grandchild holds its pipe) goes on under the runner's reaper.
void release(std::unique_ptr<OutputReader> reader, CommandReaper& reaper) {
    if (reader->finished()) {
        reader->join();
    } else {
        reaper.adoptReader(std::move(reader));
    }
}

} // namespace

CommandRunner::CommandRunner(std::string home, PlatformPaths paths)
    : home_(std::move(home)), paths_(std::move(paths)), reaper_(std::make_shared<CommandReaper>()) {}

CommandRunner CommandRunner::withObserver(CommandObserver observer) const {
    CommandRunner copy = *this;
    copy.observer_ = observer ? std::make_shared<const CommandObserver>(std::move(observer)) : nullptr;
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
        (*observer_)(CommandCall{executable, arguments, timeout, limit});
    }
    requireExecutable(executable);
    requireArguments(executable, arguments, directory);
    requireEnvironment(executable, environment);
    const LaunchPlan plan{executable, arguments, childEnvironment(baseEntries(*this), environment),
                          directory.value_or(paths_.defaultWorkingDirectory)};

    OwnedDescriptor nullInput = input ? OwnedDescriptor() : openNullDevice();
    Pipe outputPipe = makePipe();
    Pipe errorPipe = makePipe();
    ChildProcess child =
        ChildProcess::spawn(plan, {input.value_or(nullInput.get()), outputPipe.write.get(), errorPipe.write.get()});
    // Only the child may hold the write ends, or the readers would never see end of file.
    outputPipe.write.reset();
    errorPipe.write.reset();
    nullInput.reset();

    const LineSink sink = sharedSink(std::move(output));
    const auto outputCapture = std::make_shared<PipeCapture>(limit, sink);
    const auto errorCapture = std::make_shared<PipeCapture>(limit, sink);
    auto outputReader = std::make_unique<OutputReader>(std::move(outputPipe.read), outputCapture);
    auto errorReader = std::make_unique<OutputReader>(std::move(errorPipe.read), errorCapture);

    const bool timedOut = awaitChild(child, timeout);
    const auto drainDeadline = Clock::now() + graceTime;
    const bool drained = outputReader->waitUntil(drainDeadline) && errorReader->waitUntil(drainDeadline);
    const CaptureSnapshot standardOutput = outputCapture->snapshot();
    const CaptureSnapshot standardError = errorCapture->snapshot();
    const CommandResult result{child.code(), standardOutput.text, standardError.text, timedOut,
                               !drained || standardOutput.omitted || standardError.omitted};

    if (!child.reaped()) {
        reaper_->adoptChild(std::move(child));
    }
    release(std::move(outputReader), *reaper_);
    release(std::move(errorReader), *reaper_);
    return result;
}

} // namespace fenmarl
