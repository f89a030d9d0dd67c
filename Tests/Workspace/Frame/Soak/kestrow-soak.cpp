// The site steps of the whole product's scenario, repeated: `kestrow-soak [--rounds N]` sets the
// scenario up once, runs its site steps N times (50 unless given) with a fresh site each time, and
// after each round checks that nothing the round started or staged outlived it (LeakWatch). Each
// round prints "round <n>: passed" or "round <n>: failed" and its problems; the last line is
// "<passed> passed, <failed> failed", and the exit status is 1 when any round failed.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Support/LaunchdFixture.hpp"
#include "Workspace/Frame/Soak/LeakWatch.hpp"
#include "Workspace/Frame/Soak/SoakScenario.hpp"

namespace {

using fenmarl::testing::CensusLandmarks;
using fenmarl::testing::LaunchdFixture;
using fenmarl::testing::LeakWatch;
using fenmarl::testing::SoakScenario;

constexpr int defaultRounds = 50;

void print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The positive whole number after "--rounds", or 0 for a command line that is not understood.
int roundsFrom(int argc, char** argv) {
    if (argc == 1) {
        return defaultRounds;
    }
    if (argc != 3 || std::strcmp(argv[1], "--rounds") != 0) {
        return 0;
    }
    const std::string text = argv[2];
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return std::stoi(text);
}

std::string canonical(const std::string& path) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved.string();
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// A step's problems; one that throws has that as its problem, and the run goes on.
std::vector<std::string> guarded(const std::function<std::vector<std::string>()>& step) {
    try {
        return step();
    } catch (const std::exception& error) {
        return {std::string("stopped: ") + error.what()};
    }
}

struct Tally {
    int passed = 0;
    int failed = 0;
};

void countRound(Tally& tally, int round, const std::vector<std::string>& problems, double seconds,
                std::size_t descriptors) {
    const bool passed = problems.empty();
    print("round " + std::to_string(round) + ": " + (passed ? "passed" : "failed") + " in " + oneDecimal(seconds) +
          " s, " + std::to_string(descriptors) + " open descriptors");
    for (const std::string& problem : problems) {
        print("round " + std::to_string(round) + ": " + problem);
    }
    ++(passed ? tally.passed : tally.failed);
}

// The scenario's setup, then the census the rounds are compared with; the problems of either.
std::vector<std::string> setUpWatched(SoakScenario& scenario, LeakWatch& watch) {
    std::vector<std::string> problems = guarded([&] { return scenario.setUp(); });
    if (problems.empty()) {
        try {
            watch.begin();
        } catch (const std::exception& error) {
            problems.push_back(error.what());
        }
    }
    return problems;
}

// One round's step problems, what recovering from them found, and its leaks; on the last round also
// what the whole run left that no round reported.
std::vector<std::string> runRound(SoakScenario& scenario, LeakWatch& watch, int round, bool last) {
    std::vector<std::string> problems = guarded([&] { return scenario.siteSteps("soak" + std::to_string(round)); });
    if (!problems.empty()) {
        for (std::string& problem : guarded([&] { return scenario.recover(); })) {
            problems.push_back("recovering: " + std::move(problem));
        }
    }
    for (std::string& leak : watch.afterRound(round)) {
        problems.push_back(std::move(leak));
    }
    if (last) {
        for (std::string& leak : watch.atEnd()) {
            problems.push_back("at the end: " + std::move(leak));
        }
    }
    return problems;
}

int soak(int rounds) {
    // Before anything starts: an orphan of the application or of a job comes to this process, not init.
    fenmarl::testing::becomeSubreaper();
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<SoakScenario> scenario = fenmarl::testing::makeSoakScenario();
    LeakWatch watch(CensusLandmarks{canonical(KESTROW_DRIVE), canonical(LaunchdFixture::supervisorProgram()),
                                    canonical("/usr/bin/Xvfb")});
    const std::vector<std::string> setUp = setUpWatched(*scenario, watch);
    print("setup: " + std::string(setUp.empty() ? "passed" : "failed") + " in " + oneDecimal(secondsSince(started)) +
          " s");
    for (const std::string& problem : setUp) {
        print("setup: " + problem);
    }
    Tally tally;
    if (setUp.empty()) {
        const fenmarl::testing::ProcessCensus& census = watch.atStart();
        print("setup: watching " + std::to_string(census.processes.size()) + " processes, the application " +
              std::to_string(census.application) + " and the launchd stand-in " + std::to_string(census.supervisor) +
              "; state directory " + watch.places().stateDirectory);
        for (int round = 1; round <= rounds; ++round) {
            const auto began = std::chrono::steady_clock::now();
            const std::vector<std::string> problems = runRound(*scenario, watch, round, round == rounds);
            countRound(tally, round, problems, secondsSince(began), watch.descriptorCount());
        }
        print("the journal holds " + std::to_string(fenmarl::testing::journalEntryCount(watch.places().stateDirectory)) +
              " entries");
    } else {
        // No round could run.
        tally.failed = rounds;
    }
    scenario.reset();
    print("soak took " + oneDecimal(secondsSince(started)) + " s");
    print(std::to_string(tally.passed) + " passed, " + std::to_string(tally.failed) + " failed");
    return tally.failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = roundsFrom(argc, argv);
    if (rounds < 1) {
        std::fputs("usage: kestrow-soak [--rounds N], N at least 1\n", stderr);
        return 2;
    }
    try {
        return soak(rounds);
    } catch (const std::exception& error) {
        print("soak stopped: " + std::string(error.what()));
        print("0 passed, " + std::to_string(rounds) + " failed");
        return 1;
    }
}
