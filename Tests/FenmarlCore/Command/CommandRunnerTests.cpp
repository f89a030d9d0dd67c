#include "FenmarlCore/Command/CommandRunner.hpp"

#include "FenmarlCore/Command/Redaction.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
// This C library's header declares the pidfd calls without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>

namespace fenmarl {
namespace {

using Clock = std::chrono::steady_clock;
using fenmarl::testing::messageOf;
using fenmarl::testing::TemporaryDirectory;

const std::string child = std::string(FENMARL_TEST_CHILDREN) + "/runner-child";
constexpr std::size_t roomy = 1 << 20;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Collects sink lines into state the sink itself owns, so a late line never writes into a dead test frame.
struct LineLog {
    std::mutex mutex;
    std::vector<std::string> lines;

    static LineSink sinkFor(const std::shared_ptr<LineLog>& log) {
        return [log](const std::string& line) {
            const std::lock_guard guard(log->mutex);
            log->lines.push_back(line);
        };
    }
    std::vector<std::string> taken() {
        const std::lock_guard guard(mutex);
        return lines;
    }
    // A slow sink may still be taking lines after the run has returned.
    std::vector<std::string> awaited(std::size_t count) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (taken().size() < count && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return taken();
    }
};

std::set<std::string> linesOf(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.insert(line);
    }
    return lines;
}

std::string loginNameOfRealUser() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_name : std::to_string(::getuid());
}

class CommandRunnerTest : public ::testing::Test {
protected:
    CommandResult run(const std::vector<std::string>& arguments, std::size_t limit = roomy, LineSink sink = {},
                      std::optional<double> timeout = 30.0) const {
        return runner.run(child, arguments, {}, std::nullopt, timeout, limit, std::move(sink), std::nullopt);
    }

    TemporaryDirectory root;
    CommandRunner runner{"/home/runner-test", PlatformPaths::linux(root.path())};
};

TEST_F(CommandRunnerTest, RefusesAnythingButAnExecutableFileByAbsolutePath) {
    const std::string plain = testing::writeFile(root / "plain", "#!/bin/sh\nexit 0\n");
    ::chmod(plain.c_str(), 0644);
    for (const std::string& path : {std::string("sh"), std::string(), std::string("bin/sh"),
                                    std::string("/nonexistent/program"), plain, root.path()}) {
        EXPECT_EQ(messageOf([&] { runner.run(path, {}, {}, std::nullopt, 5.0, roomy, {}, std::nullopt); }),
                  "Executable is unavailable at " + path + ".")
            << path;
    }
}

TEST_F(CommandRunnerTest, FailedStartThrowsThePlatformErrorAndNoResult) {
    const std::string garbage = testing::writeFile(root / "garbage", "not a program\n");
    ::chmod(garbage.c_str(), 0755);
    EXPECT_EQ(messageOf([&] { runner.run(garbage, {}, {}, std::nullopt, 5.0, roomy, {}, std::nullopt); }),
              std::strerror(ENOEXEC));
    EXPECT_EQ(messageOf([&] { runner.run(child, {}, {}, root / "missing", 5.0, roomy, {}, std::nullopt); }),
              std::strerror(ENOENT));
    EXPECT_EQ(messageOf([&] { runner.run(child, {}, {}, std::nullopt, 5.0, roomy, {}, 1000000); }),
              std::strerror(EBADF));
    // A NUL byte would silently shorten what the child receives.
    EXPECT_EQ(
        messageOf([&] { runner.run(child, {std::string("a\0b", 3)}, {}, std::nullopt, 5.0, roomy, {}, std::nullopt); }),
        "Arguments of " + child + " cannot contain a NUL character.");
    EXPECT_EQ(messageOf([&] { runner.run(child, {}, {}, std::string("/tmp\0x", 6), 5.0, roomy, {}, std::nullopt); }),
              "The working folder of " + child + " cannot contain a NUL character.");
    EXPECT_EQ(messageOf([&] {
                  runner.run(child, {}, {{"A=B", "1"}}, std::nullopt, 5.0, roomy, {}, std::nullopt);
              }),
              "Environment variable A=B cannot be passed to " + child + ".");
}

TEST_F(CommandRunnerTest, ChildGetsExactlyTheBaseVariablesWithTheCallersOverThem) {
    const char* parentUser = ::getenv("USER");
    const std::optional<std::string> savedUser = parentUser ? std::optional<std::string>(parentUser) : std::nullopt;
    ::setenv("FENMARL_PARENT_ONLY", "1", 1);
    ::setenv("USER", "someone-else", 1);
    const CommandResult result = runner.run(child, {"env"}, {{"PATH", "/opt/tools/bin:/bin"}, {"EXTRA", "x y"}},
                                            std::nullopt, 10.0, roomy, {}, std::nullopt);
    ::unsetenv("FENMARL_PARENT_ONLY");
    if (savedUser) {
        ::setenv("USER", savedUser->c_str(), 1);
    } else {
        ::unsetenv("USER");
    }
    const std::string user = loginNameOfRealUser();
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(
        linesOf(result.stdout),
        (std::set<std::string>{"PATH=/opt/tools/bin:/bin", "HOME=/home/runner-test", "USER=" + user, "LOGNAME=" + user,
                               "LANG=en_US.UTF-8", "TMPDIR=" + runner.paths().userTemporaryDirectory, "EXTRA=x y"}));
    EXPECT_EQ(runner.baseEnvironment(),
              (std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
                                                  {"HOME", "/home/runner-test"},
                                                  {"USER", user},
                                                  {"LOGNAME", user},
                                                  {"LANG", "en_US.UTF-8"},
                                                  {"TMPDIR", runner.paths().userTemporaryDirectory}}));
}

TEST_F(CommandRunnerTest, WorksInTheGivenFolderOrThePlatformDefault) {
    EXPECT_EQ(run({"cwd"}).stdout, runner.paths().defaultWorkingDirectory + "\n");
    char* real = ::realpath(root.path().c_str(), nullptr);
    const std::string folder = real;
    ::free(real);
    EXPECT_EQ(runner.run(child, {"cwd"}, {}, folder, 5.0, roomy, {}, std::nullopt).stdout, folder + "\n");
}

TEST_F(CommandRunnerTest, ChildStartsWithNoSignalIgnoredOrBlocked) {
    // An ignored signal survives exec and so does the caller's mask: both must be reset for the child.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousAction {};
    ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &previousAction), 0);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t previousMask;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    const CommandResult result =
        runner.run("/bin/cat", {"/proc/self/status"}, {}, std::nullopt, 10.0, roomy, {}, std::nullopt);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGUSR2, &previousAction, nullptr);

    EXPECT_EQ(result.code, 0);
    const std::set<std::string> status = linesOf(result.stdout);
    EXPECT_TRUE(status.contains("SigBlk:\t0000000000000000")) << result.stdout;
    EXPECT_TRUE(status.contains("SigIgn:\t0000000000000000")) << result.stdout;
}

TEST_F(CommandRunnerTest, ParallelChildrenSeeNoDescriptorAboveTwoAndKeepTheirWholeOutput) {
    // A descriptor of ours without close-on-exec must not reach the child either.
    const int inheritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 3);
    const std::string standard = "fd 0\nfd 1\nfd 2\n";
    std::vector<std::future<CommandResult>> runs;
    for (int index = 0; index < 8; ++index) {
        runs.push_back(std::async(std::launch::async, [this] {
            return run({"fds", "sleep", "0.3", "bytes", "100000", "err", "done\n", "fds"});
        }));
    }
    for (auto& pending : runs) {
        const CommandResult result = pending.get();
        std::string listings = result.stdout;
        EXPECT_EQ(std::erase(listings, 'x'), 100000U);
        EXPECT_EQ(listings, standard + standard);
        EXPECT_EQ(result.stdout.find(standard + std::string(100000, 'x') + standard), 0U);
        EXPECT_EQ(result.stderr, "done\n");
        EXPECT_EQ(result.code, 0);
        EXPECT_FALSE(result.truncated);
        EXPECT_FALSE(result.timedOut);
    }
    ::close(inheritable);
}

struct LimitCase {
    std::vector<std::string> arguments;
    std::size_t limit;
    std::string stdout;
    std::string stderr;
    bool truncated;
};

TEST_F(CommandRunnerTest, KeepsExactlyTheLimitPerStream) {
    const std::vector<LimitCase> cases{
        {{"out", "0123456789abcdef"}, 16, "0123456789abcdef", "", false},
        {{"out", "0123456789abcdefg"}, 16, "0123456789abcdef", "", true},
        {{"err", "0123456789abcdefg", "out", "ok"}, 16, "ok", "0123456789abcdef", true},
        {{"out", "abc"}, 0, "", "", true},
        {{"exit", "0"}, 0, "", "", false},
        {{"out", "a\xff"
                 "b"},
         16,
         "a\uFFFDb",
         "",
         false},
        // The pipe is drained past the limit, so a flooding child still ends.
        {{"bytes", "3000000"}, 10, "xxxxxxxxxx", "", true},
    };
    for (const auto& example : cases) {
        const CommandResult result = run(example.arguments, example.limit);
        EXPECT_EQ(result.stdout, example.stdout) << example.arguments.front();
        EXPECT_EQ(result.stderr, example.stderr) << example.arguments.front();
        EXPECT_EQ(result.truncated, example.truncated) << example.arguments.front() << " " << example.limit;
        EXPECT_EQ(result.code, 0);
    }
}

TEST_F(CommandRunnerTest, HandsEveryLineMaskedToTheSink) {
    const std::string secretLine = "password=hunter2 " + std::string(8191 - 17, 'y');
    ASSERT_EQ(secretLine.size(), 8191U);
    const std::string masked = Redaction::clean(secretLine);
    ASSERT_EQ(masked.find("hunter2"), std::string::npos);
    const std::string longLine(8192, 'z');
    const std::string omitted = "[long line omitted]";
    struct SinkCase {
        std::vector<std::string> arguments;
        std::size_t limit;
        std::vector<std::string> lines;
    };
    const std::vector<SinkCase> cases{
        {{"out", "a\r\nb"}, roomy, {"a", "b"}},
        {{"out", "\n\n"}, roomy, {}},
        {{"out", "first\n", "sleep", "0.05", "out", "second\nlast"}, roomy, {"first", "second", "last"}},
        {{"err", "on stderr\n"}, roomy, {"on stderr"}},
        {{"out", secretLine + "\n"}, roomy, {masked}},
        {{"out", secretLine}, roomy, {masked}},
        {{"out", longLine + "\r\n"}, roomy, {omitted}},
        {{"out", longLine + "zzz"}, roomy, {omitted}},
        // Lines do not depend on what the capture keeps.
        {{"out", "kept\nnot kept\n"}, 0, {"kept", "not kept"}},
    };
    for (const auto& example : cases) {
        const auto log = std::make_shared<LineLog>();
        run(example.arguments, example.limit, LineLog::sinkFor(log));
        EXPECT_EQ(log->awaited(example.lines.size()), example.lines) << example.arguments[1].substr(0, 20);
    }
}

// Masking and the sink run beside the draining, never in its way: the capture is whole and
// untruncated whatever they do, and a run returns while its sink is still held at the first line.
TEST_F(CommandRunnerTest, CaptureDoesNotDependOnMaskingOrOnTheSink) {
    std::string text;
    std::vector<std::string> expected;
    while (text.size() < 2000000) {
        std::string line = "clone https://";
        while (line.size() < 8000) {
            line += "ab1.cd2.";
        }
        line += " password=" + std::string(150, 'x');
        text += line + "\n";
        expected.push_back(Redaction::clean(line));
    }
    const std::string input = testing::writeFile(root / "lines", text);
    const auto feed = [&input] { return ::open(input.c_str(), O_RDONLY | O_CLOEXEC); };

    const auto masked = std::make_shared<LineLog>();
    int descriptor = feed();
    CommandResult result =
        runner.run(child, {"stdin"}, {}, std::nullopt, 60.0, 4 * roomy, LineLog::sinkFor(masked), descriptor);
    ::close(descriptor);
    EXPECT_FALSE(result.truncated);
    EXPECT_EQ(result.stdout.size(), text.size());
    EXPECT_TRUE(result.stdout == text);
    EXPECT_EQ(masked->awaited(expected.size()), expected);

    // A sink held at its first line until the run has returned: a run that waited for the masking or
    // the sink would never return to open the gate. (The gate gives up after two minutes only so that
    // such a run fails rather than hangs.) Once it opens, every line follows, in order.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        bool gaveUp = false;
    };
    const auto gate = std::make_shared<Gate>();
    const auto held = std::make_shared<LineLog>();
    const LineSink gated = [gate, sink = LineLog::sinkFor(held)](const std::string& line) {
        {
            std::unique_lock lock(gate->mutex);
            // Once given up, the gate lets every later line through at once.
            if (!gate->opened.wait_for(lock, std::chrono::minutes(2), [&gate] { return gate->open || gate->gaveUp; })) {
                gate->gaveUp = true;
            }
        }
        sink(line);
    };
    descriptor = feed();
    result = runner.run(child, {"stdin"}, {}, std::nullopt, 60.0, 4 * roomy, gated, descriptor);
    ::close(descriptor);
    EXPECT_TRUE(held->taken().empty()) << "the run waited for the sink";
    {
        const std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    EXPECT_FALSE(result.truncated);
    EXPECT_TRUE(result.stdout == text);
    EXPECT_EQ(held->awaited(expected.size()), expected);
    const std::lock_guard lock(gate->mutex);
    EXPECT_FALSE(gate->gaveUp) << "the run waited for the sink";
}

// A sink that keeps up sees every line, however fast the child prints: masking must not fall behind the
// reader and let the bounded backlog drop lines.
TEST_F(CommandRunnerTest, SinkThatKeepsUpReceivesEveryLineOfTenMegabytes) {
#if defined(__SANITIZE_ADDRESS__)
    // Instrumented masking is many times slower than the child's printing, so there the backlog
    // rightly fills and drops lines; the ordinary build proves the behaviour.
    GTEST_SKIP() << "masking under the sanitizers cannot keep up with the output by design of the build";
#endif
    constexpr std::size_t count = 140000; // about 75 bytes a line: a little over 10 MB
    struct Tally {
        std::atomic<std::size_t> lines{0};
        std::atomic<std::size_t> bytes{0};
        std::string last; // written by the delivery thread only, read once it has finished
    };
    const auto tally = std::make_shared<Tally>();
    const LineSink counting = [tally](const std::string& line) {
        tally->bytes += line.size() + 1;
        if (tally->lines.load() + 1 == count) {
            tally->last = line;
        }
        ++tally->lines;
    };
    const CommandResult result = run({"lines", std::to_string(count)}, roomy, counting, 60.0);
    EXPECT_EQ(result.code, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (tally->lines < count && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(tally->lines, count);
    EXPECT_EQ(tally->last, "[99%] Building CXX object Sources/Core/CMakeFiles/Core.dir/Unit139999.cpp.o");
    EXPECT_GT(tally->bytes, std::size_t{10} << 20);
}

// A sink that does not return holds no more than a bounded backlog: later lines are dropped, the
// capture is whole, and the run returns after its grace second.
TEST_F(CommandRunnerTest, StuckSinkDropsLinesButNeitherTheCaptureNorTheRun) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::size_t lines = 0;
    };
    const auto gate = std::make_shared<Gate>();
    const LineSink stuck = [gate](const std::string&) {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&gate] { return gate->open; });
        ++gate->lines;
    };
    // 100,000 lines of 100 bytes: about 16 MiB waiting for the sink, four times the backlog it may hold.
    std::string text;
    for (int line = 0; line < 100000; ++line) {
        text += std::string(99, 'a' + line % 26) + "\n";
    }
    const std::string input = testing::writeFile(root / "many", text);
    const int descriptor = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    // The gate opens only after the run has returned: a run that waited for this sink never would.
    const CommandResult result = runner.run(child, {"stdin"}, {}, std::nullopt, 60.0, 16 * roomy, stuck, descriptor);
    ::close(descriptor);
    EXPECT_FALSE(result.truncated);
    EXPECT_TRUE(result.stdout == text);
    {
        const std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    // Replacing the last copy of the runner stops the delivery and joins it.
    runner = CommandRunner("/home/runner-test", runner.paths());
    const std::lock_guard lock(gate->mutex);
    EXPECT_GT(gate->lines, 0U);
    EXPECT_LT(gate->lines, 100000U);
}

TEST_F(CommandRunnerTest, TimeOutTerminatesThenKillsTheChildOnly) {
    auto start = Clock::now();
    CommandResult result = run({"ignore-term", "sleep", "30"}, roomy, {}, 1.0);
    // The limit, the second of grace after the terminate request, then the kill: a run that waited
    // out the child's 30 s would end with its exit code, not killed.
    EXPECT_GE(secondsSince(start), 1.9);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.code, SIGKILL);
    EXPECT_FALSE(result.truncated);

    result = run({"sleep", "30"}, roomy, {}, 0.3);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.code, SIGTERM);

    result = run({"sleep", "0.1", "out", "in time"}, roomy, {}, 10.0);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.stdout, "in time");
}

// A stop ends the running child with SIGTERM long before its time limit or its own end, and refuses a
// run asked for after it; the runner it was copied from keeps running to the end.
TEST_F(CommandRunnerTest, AStopEndsTheRunOfTheCancellableCopyOnly) {
    std::stop_source stop;
    const CommandRunner cancellable = runner.withCancellation(stop.get_token());
    const LineSink stopOnStart = [&stop](const std::string& line) {
        if (line == "started") {
            stop.request_stop();
        }
    };
    const CommandResult result = cancellable.run(child, {"out", "started\n", "sleep", "600", "out", "finished\n"}, {},
                                                 std::nullopt, std::nullopt, roomy, stopOnStart, std::nullopt);
    EXPECT_EQ(result.code, SIGTERM);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.stdout, "started\n");

    EXPECT_EQ(messageOf([&] {
                  cancellable.run(child, {"exit", "0"}, {}, std::nullopt, 5.0, roomy, nullptr, std::nullopt);
              }),
              "The run of " + child + " was cancelled.");
    EXPECT_EQ(run({"sleep", "0.1", "out", "uncancelled"}).stdout, "uncancelled");
}

TEST_F(CommandRunnerTest, GrandchildHoldingStdoutCostsOneSecondAndIsReadOnWithoutTheRun) {
    auto local = std::make_unique<CommandRunner>(runner);
    auto log = std::make_shared<LineLog>();
    const std::weak_ptr<LineLog> watch = log;
    const auto start = Clock::now();
    const CommandResult result = local->run(child, {"out", "early\n", "grandchild", "4", "30"}, {}, std::nullopt,
                                            std::nullopt, roomy, LineLog::sinkFor(log), std::nullopt);
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 0.9);
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.truncated);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.stdout, "early\n");
    const std::string pid = result.stderr.substr(0, result.stderr.find('\n'));
    // Still alive, and so still holding the pipe: the run did not wait for it to let go.
    const int grandchild = ::pidfd_open(std::stoi(pid), 0);
    ASSERT_GE(grandchild, 0);
    const auto holdsThePipe = [grandchild] {
        pollfd exited{grandchild, POLLIN, 0};
        return ::poll(&exited, 1, 0) == 0;
    };

    // The reader goes on feeding the sink after the run has returned.
    const auto lines = log->awaited(3);
    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()),
              (std::multiset<std::string>{"early", pid, "late"}));
    EXPECT_EQ(lines.back(), "late");

    // The last copy stops the lingering reader at once and lets go of the sink.
    log.reset();
    EXPECT_FALSE(watch.expired());
    runner = CommandRunner("/home/runner-test", runner.paths());
    local.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(holdsThePipe()) << "the reader stopped without waiting for the grandchild";
    ::pidfd_send_signal(grandchild, SIGKILL, nullptr, 0);
    ::close(grandchild);
}

TEST_F(CommandRunnerTest, CallersDescriptorIsStandardInput) {
    const std::string text = "first line\nsecond line\n";
    const int input = ::open(testing::writeFile(root / "input", text).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    EXPECT_EQ(runner.run(child, {"stdin"}, {}, std::nullopt, 5.0, roomy, {}, input).stdout, text);
    EXPECT_NE(::fcntl(input, F_GETFD), -1) << "the caller still owns its descriptor";
    ::close(input);
    EXPECT_EQ(run({"stdin"}, roomy, {}, 5.0).stdout, "") << "no input reads the null device";
}

TEST_F(CommandRunnerTest, CodeIsTheExitStatusOrTheEndingSignal) {
    EXPECT_EQ(run({"exit", "7"}).code, 7);
    EXPECT_EQ(run({"raise", "15"}).code, SIGTERM);
    EXPECT_EQ(run({"raise", "9"}).code, SIGKILL);
    const CommandResult arguments = run({"args", "two words", "", "--flag=$HOME"});
    EXPECT_EQ(arguments.stdout, "two words\n\n--flag=$HOME\n");
}

TEST(CommandResultRequire, ChecksTimeOutThenStatusThenTruncation) {
    const std::string accents = [] {
        std::string text;
        for (int index = 0; index < 1200; ++index) {
            text += "e\u0301";
        }
        return text;
    }();
    struct RequireCase {
        CommandResult result;
        std::string expected;
    };
    const std::vector<RequireCase> cases{
        {{0, "out", "err", false, false}, "(no error)"},
        {{1, "", "", true, false}, "brew --prefix timed out."},
        {{-1, "", "", true, true}, "brew --prefix timed out."},
        {{2, "x", "", false, false}, "brew --prefix exited with status 2. x"},
        {{2, "", "", false, false}, "brew --prefix exited with status 2. "},
        {{-1, "ignored", "boom", false, true}, "brew --prefix exited with status -1. boom"},
        {{1, "", "password=hunter2", false, false},
         "brew --prefix exited with status 1. " + Redaction::clean("password=hunter2")},
        {{3, "", "dropped" + accents, false, false}, "brew --prefix exited with status 3. \u2026" + accents},
        // A long output is quoted from a line's start, the cut marked.
        {{1, "", "Usage:\n  create-project [options]\n" + std::string(1190, 'v') + "\n", false, false},
         "brew --prefix exited with status 1. \u2026" + std::string(1190, 'v') + "\n"},
        {{0, "", "", false, true}, "brew --prefix returned more output than can be inspected."},
    };
    for (const auto& example : cases) {
        EXPECT_EQ(messageOf([&] { example.result.require("brew --prefix"); }), example.expected);
    }
    EXPECT_EQ(Redaction::clean("password=hunter2").find("hunter2"), std::string::npos);
}

} // namespace
} // namespace fenmarl
