// Measures what the command runner adds to starting a program: runs /bin/true through
// `CommandRunner::run` and through a bare posix_spawn and waitpid loop in the same process, in
// alternating rounds, and prints the best mean time per run of each and their ratio as the last line.
//
// Usage: runner-bench [runs per round]   (default 400; five rounds of each)
// Exit status: 0 when the runner takes at most 1.25 times the bare loop, 1 when it takes longer,
// 2 when /bin/true cannot be run either way.

#include "FenmarlCore/Command/CommandRunner.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

extern char** environ;

namespace fenmarl::bench {
namespace {

constexpr const char* program = "/bin/true";
constexpr double ratioLimit = 1.25;
constexpr int rounds = 5;

using Clock = std::chrono::steady_clock;

struct SetUpFailure {
    std::string reason;
};

double millisecondsPerRun(Clock::time_point start, int runs) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
}

double runnerRound(const CommandRunner& runner, int runs) {
    const auto start = Clock::now();
    for (int run = 0; run < runs; ++run) {
        const CommandResult result = runner.run(program, {}, {}, std::nullopt, 10.0, 65536, {}, std::nullopt);
        if (result.code != 0 || result.timedOut || result.truncated) {
            throw SetUpFailure{"the runner's " + std::string(program) + " ended with status " +
                               std::to_string(result.code)};
        }
    }
    return millisecondsPerRun(start, runs);
}

double bareRound(int runs) {
    char* const argv[] = {const_cast<char*>(program), nullptr};
    const auto start = Clock::now();
    for (int run = 0; run < runs; ++run) {
        pid_t pid = -1;
        if (const int error = ::posix_spawn(&pid, program, nullptr, nullptr, argv, environ); error != 0) {
            throw SetUpFailure{"posix_spawn failed with error " + std::to_string(error)};
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw SetUpFailure{"the bare " + std::string(program) + " did not exit with status 0"};
        }
    }
    return millisecondsPerRun(start, runs);
}

int measure(int runs) {
    const char* home = std::getenv("HOME");
    const CommandRunner runner(home != nullptr ? home : "/", PlatformPaths::linux(""));
    // Warm both paths up (page cache, allocator, the runner's first-use work) before timing anything.
    runnerRound(runner, 20);
    bareRound(20);
    double runnerBest = 1e9;
    double bareBest = 1e9;
    for (int round = 0; round < rounds; ++round) {
        bareBest = std::min(bareBest, bareRound(runs));
        runnerBest = std::min(runnerBest, runnerRound(runner, runs));
    }
    const double ratio = runnerBest / bareBest;
    std::printf("runner %.3f ms per run, bare posix_spawn %.3f ms per run, ratio %.2f (goal at most %.2f)\n",
                runnerBest, bareBest, ratio, ratioLimit);
    return ratio <= ratioLimit ? 0 : 1;
}

} // namespace
} // namespace fenmarl::bench

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 400;
    if (runs <= 0) {
        std::fprintf(stderr, "usage: runner-bench [runs per round]\n");
        return 2;
    }
    try {
        return fenmarl::bench::measure(runs);
    } catch (const fenmarl::bench::SetUpFailure& failure) {
        std::fprintf(stderr, "runner-bench: %s\n", failure.reason.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "runner-bench: %s\n", error.what());
    }
    return 2;
}
