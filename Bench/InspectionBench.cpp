// Inspects ten running nginx installations, first one at a time and then all at once, the way
// discovery does (one thread per installation, all joined), and prints the concurrent wall time beside
// the slowest single inspection. Ten inspections run one after the other would give a ratio near 10.
//
// Two workloads. Answering: every nginx answers at once, so an inspection is nothing but program starts
// (launchctl, nginx -V, lsof, curl) and the ratio shows how far this machine runs process starts in
// parallel. Not answering: every nginx waits on a backend that never replies, so each readiness probe
// runs into curl's own time limit; the ratio shows whether the probes of the ten installations overlap,
// which is the verdict.
//
// Beside the answering workload it runs the very command lines one inspection starts (recorded through
// the runner's observer) on their own: bare, with posix_spawn and output to the null device, and
// through the runner. Its last line is inspection time / bare-program time for a single answering
// inspection, the share the runner, masking and parsing add to the programs' own time (goal: at most
// 1.2). That ratio is reported, not judged: it follows process creation on a loaded machine.
//
// Usage: inspection-bench [rounds]   (rounds of the answering workload, default 5)
// Exit status: 0 when the not-answering ratio (wall/slowest) is under 1.5, 1 when it is not, 2 when
// the installations could not be set up or an inspection did not reach the readiness probe.

#include "Rounds.hpp"
#include "InspectedNginx.hpp"

#include "Support/LaunchdFixture.hpp"
#include "Support/NginxServer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fenmarl::bench {
namespace {

constexpr std::size_t installationCount = 10;
constexpr double ratioLimit = 1.5;
constexpr int notAnsweringPasses = 3;
constexpr double bareRatioGoal = 1.2;

using Clock = std::chrono::steady_clock;
using Installations = std::vector<std::unique_ptr<InspectedNginx>>;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Distinct ports: two calls may hand out the same port while nothing holds it yet.
std::vector<int> freePorts(std::size_t count) {
    std::set<int> ports;
    while (ports.size() < count) {
        ports.insert(testing::LaunchdFixture::freePort());
    }
    return {ports.begin(), ports.end()};
}

// One after the other: a set-up writes executables and starts them at once, and a child forked by
// another set-up's thread meanwhile would hold them open for writing (ETXTBSY).
Installations setUp() {
    Installations installations;
    for (const int port : freePorts(installationCount)) {
        installations.push_back(std::make_unique<InspectedNginx>(port));
    }
    return installations;
}

// One pass over the ten one at a time, then `concurrentPasses` passes over all ten at once.
struct Round {
    double slowestSingle = 0;       // ms, the longest of the inspections run one at a time
    double sumOfSingles = 0;        // ms, what running them one after the other costs
    std::vector<double> concurrent; // ms, from the first start to the last join of each concurrent pass
};

double concurrentPass(const Installations& installations, ServiceState state) {
    const auto start = Clock::now();
    std::vector<std::future<Installation>> running;
    for (const auto& installation : installations) {
        running.push_back(std::async(std::launch::async, [&installation] { return installation->inspect(); }));
    }
    std::vector<Installation> inspected;
    for (auto& future : running) {
        inspected.push_back(future.get());
    }
    const double wall = millisecondsSince(start);
    for (std::size_t index = 0; index < installations.size(); ++index) {
        installations[index]->requireState(inspected[index], state);
    }
    return wall;
}

Round measure(const Installations& installations, ServiceState state, int concurrentPasses) {
    Round round;
    for (const auto& installation : installations) {
        const auto start = Clock::now();
        const Installation inspected = installation->inspect();
        const double elapsed = millisecondsSince(start);
        installation->requireState(inspected, state);
        round.slowestSingle = std::max(round.slowestSingle, elapsed);
        round.sumOfSingles += elapsed;
    }
    for (int pass = 0; pass < concurrentPasses; ++pass) {
        round.concurrent.push_back(concurrentPass(installations, state));
    }
    return round;
}

void printHeader() {
    std::printf("%5s  %14s  %14s  %15s  %12s\n", "round", "slowest single", "sum of singles", "concurrent wall",
                "wall/slowest");
}

// Prints the round (the median of its concurrent passes) and returns its ratio.
double printRound(int index, const Round& round) {
    const double wall = median(round.concurrent);
    const double ratio = wall / round.slowestSingle;
    std::printf("%5d  %11.1f ms  %11.1f ms  %12.1f ms  %12.2f\n", index, round.slowestSingle, round.sumOfSingles, wall,
                ratio);
    return ratio;
}

// Medians, in ms, of single answering inspections and of their own command lines run again.
struct BareComparison {
    double inspection = 0;
    double throughRunner = 0;
    double bare = 0;
    std::size_t samples = 0;
};

std::string commandLine(const StartedProgram& program) {
    std::string line = std::filesystem::path(program.call.executable).filename().string();
    for (const std::string& argument : program.call.arguments) {
        line += " " + argument;
    }
    return line + (program.alongside ? "   (alongside)" : "");
}

// Interleaved, one installation after the other, so drifting load on the machine hits all three alike.
BareComparison compareWithBarePrograms(const Installations& installations, int rounds) {
    std::vector<std::vector<StartedProgram>> programs;
    for (const auto& installation : installations) {
        programs.push_back(installation->recordInspection());
    }
    std::printf("\nOne inspection starts, in order:\n");
    for (const StartedProgram& program : programs.front()) {
        std::printf("  %s\n", commandLine(program).c_str());
    }
    std::vector<double> inspection;
    std::vector<double> throughRunner;
    std::vector<double> bare;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t index = 0; index < installations.size(); ++index) {
            auto start = Clock::now();
            const Installation inspected = installations[index]->inspect();
            inspection.push_back(millisecondsSince(start));
            installations[index]->requireReady(inspected);
            start = Clock::now();
            installations[index]->runThroughRunner(programs[index]);
            throughRunner.push_back(millisecondsSince(start));
            start = Clock::now();
            installations[index]->runBare(programs[index]);
            bare.push_back(millisecondsSince(start));
        }
    }
    const BareComparison comparison{median(inspection), median(throughRunner), median(bare), inspection.size()};
    std::printf("median of %zu single inspections: inspection %.1f ms, its programs through the runner %.1f ms, "
                "bare %.1f ms\n",
                comparison.samples, comparison.inspection, comparison.throughRunner, comparison.bare);
    std::printf("runner/bare: %.2f, inspection/runner: %.2f\n", comparison.throughRunner / comparison.bare,
                comparison.inspection / comparison.throughRunner);
    return comparison;
}

std::optional<std::string> missingProgram(const PlatformPaths& paths) {
    for (const std::string& program : {std::string(testing::NginxServer::program), paths.lsof, paths.curl}) {
        if (!std::filesystem::exists(program)) {
            return program;
        }
    }
    return std::nullopt;
}

int run(int rounds) {
    if (const auto missing = missingProgram(PlatformPaths::linux("/"))) {
        std::fprintf(stderr, "inspection-bench: %s is not installed\n", missing->c_str());
        return 2;
    }
    const auto setUpStart = Clock::now();
    const Installations installations = setUp();
    std::printf("%zu nginx installations, each running under its own launchd stand-in on 127.0.0.1 (set up in "
                "%.0f ms); each inspection runs launchctl print, nginx -V, lsof and curl.\n",
                installations.size(), millisecondsSince(setUpStart));
    // Other work on the machine slows the concurrent pass most: the figures are read against it.
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1) {
        std::printf("%u cores, load average %.2f before the first round.\n", std::thread::hardware_concurrency(),
                    load[0]);
    }
    for (const auto& installation : installations) {
        installation->requireReady(installation->inspect()); // warm-up, not measured
    }

    std::printf("\nAnswering: each inspection is program starts only (%d rounds).\n", rounds);
    printHeader();
    std::vector<double> ratios;
    for (int index = 1; index <= rounds; ++index) {
        ratios.push_back(printRound(index, measure(installations, ServiceState::ready, 1)));
    }
    std::printf("median wall/slowest: %.2f (how far this machine starts programs in parallel)\n", median(ratios));
    const BareComparison bare = compareWithBarePrograms(installations, rounds);

    for (const auto& installation : installations) {
        installation->stopAnswering();
    }
    std::printf("\nNot answering: each readiness probe waits for curl's time limit (singles once, %d concurrent "
                "passes).\n",
                notAnsweringPasses);
    printHeader();
    const double ratio = printRound(1, measure(installations, ServiceState::unhealthy, notAnsweringPasses));
    const bool passed = ratio < ratioLimit;
    std::printf("wall/slowest: %.2f (limit %.1f): %s\n", ratio, ratioLimit,
                passed ? "the probes of the ten installations overlap" : "NOT concurrent enough");

    // Judged as printed, so a line never reads "1.20 ... missed".
    const double bareRatio = std::round(bare.inspection / bare.bare * 100) / 100;
    std::printf("inspection/bare programs, one answering inspection: %.2f (goal at most %.1f: %s)\n", bareRatio,
                bareRatioGoal, bareRatio <= bareRatioGoal ? "met" : "missed");
    return passed ? 0 : 1;
}

} // namespace
} // namespace fenmarl::bench

int main(int argc, char** argv) {
    return fenmarl::bench::mainWithRounds(argc, argv, 5, "inspection-bench", fenmarl::bench::run);
}
