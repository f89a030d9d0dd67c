#include "Support/LaunchdFixture.hpp"

#include "Support/ServerProcess.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fenmarl::testing {

namespace {

// The mode is set separately because what create_directories gives depends on the umask; a folder
// that already exists gets 0755 too.
std::string makeFolder(const std::string& path) {
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    return path;
}

} // namespace

// Members are set in the order the class declares them, so base_ exists before root_, home_ and
// log_ take paths from it, and runner_ follows root_ and home_.
LaunchdFixture::LaunchdFixture(LaunchdOptions options)
    : options_(options), root_(makeFolder(options.root.empty() ? base_ / "root" : options.root)),
      home_(makeFolder(options.home.empty() ? base_ / "home" : options.home)), log_(base_ / "launchd.log"),
      runner_(home_, PlatformPaths::linux(root_)) {
    makeFolder(root_ + "/bin");
    const std::string launchctl = paths().launchctl;
    // A copy, not a link: launchctl finds its root from its own real path.
    std::filesystem::copy_file(std::string(FENMARL_PLATFORM_TOOLS) + "/launchctl", launchctl,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(launchctl, std::filesystem::perms(0755));
    start();
}

LaunchdFixture::~LaunchdFixture() {
    if (pid_ > 0) {
        stop();
    }
}

std::string LaunchdFixture::guiDomain() const {
    return "gui/" + std::to_string(::getuid());
}

std::string LaunchdFixture::supervisorProgram() {
    return std::string(FENMARL_PLATFORM_TOOLS) + "/launchd";
}

std::vector<std::string> LaunchdFixture::supervisorArguments() const {
    return {"--root",         root_,
            "--home",         home_,
            "--throttle",     std::to_string(options_.throttle),
            "--exit-timeout", std::to_string(options_.exitTimeout)};
}

void LaunchdFixture::start() {
    if (pid_ > 0) {
        throw std::logic_error("the supervisor is already running");
    }
    std::vector<std::string> arguments = supervisorArguments();
    const bool shifted = !options_.clockFile.empty();
    const std::string program =
        shifted ? std::string(FENMARL_TEST_CHILDREN) + "/launchd-shifted-clock" : supervisorProgram();
    // Inserted before the program is, so the order becomes program, clock file, --root and the
    // rest.
    if (shifted) {
        arguments.insert(arguments.begin(), options_.clockFile);
    }
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    // argv points into these strings, so arguments must not change between here and the spawn.
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_APPEND keeps the output of earlier starts in the log when the supervisor is started again.
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Keeps the supervisor from holding descriptors that the test has open, such as sockets or
    // pipe ends.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
    pid_ = pid;
    // Ready once it answers a request: the socket accepts connections before the jobs are loaded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (launchctl({"print", "system/fixture.readiness"}).code != 113) {
        int status = 0;
        // This waitpid reaps the child, so pid_ is cleared at once: the system may give the number
        // to another process.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the supervisor exited with status " + std::to_string(WEXITSTATUS(status)) +
                                     ":\n" + log());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // Stopped before the throw, because no destructor runs for an object whose constructor
            // throws.
            stop();
            throw std::runtime_error("the supervisor did not become ready:\n" + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void LaunchdFixture::shiftClock(std::chrono::seconds ahead) const {
    if (options_.clockFile.empty()) {
        throw std::logic_error("the supervisor runs on the system's clock");
    }
    // Written aside and renamed over the old file, so a reader finds the old number or the new
    // one, not an empty or partial file.
    const std::string staged = options_.clockFile + ".new";
    {
        std::ofstream out(staged, std::ios::trunc);
        out << ahead.count() << "\n";
    }
    std::filesystem::rename(staged, options_.clockFile);
}

int LaunchdFixture::stop() {
    if (pid_ <= 0) {
        return -1;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    // Zero means the child still runs. Its pid stays reserved until it is reaped, so the late
    // SIGKILL cannot reach another process.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    // An exit with status 3 gives 3; death by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

CommandResult LaunchdFixture::launchctl(const std::vector<std::string>& arguments) const {
    return runner_.run(paths().launchctl, arguments, {}, std::nullopt, 10.0, 2000000, nullptr, std::nullopt);
}

std::string LaunchdFixture::log() const {
    return readFileOrEmpty(log_);
}

int LaunchdFixture::freePort() {
    return freeLoopbackPort();
}

} // namespace fenmarl::testing
