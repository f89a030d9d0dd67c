#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"

#include "InspectedNginx.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fenmarl::bench {

// One program run of the whole Apply: as the runner was asked for it (through `arch` and the keg
// wrappers), and the program those start in the end, with the arguments and environment they give it.
struct FloorProgram {
    std::string label;   // what it is, for the breakdown ("brew --version", "nginx -V", "lsof -U"...)
    CommandCall asked;   // as the runner was asked, its environment merged over the runner's base one
    CommandCall direct;  // the program itself: no arch, no keg script
    bool reload = false; // the reload signal: the run ends when the new workers serve
};

// Programs run one after the other.
using Lane = std::vector<FloorProgram>;
// Lanes started together, the step ending with the last of them.
using FloorStep = std::vector<Lane>;
// Steps one after the other.
using Chain = std::vector<FloorStep>;

// The programs of one whole Apply in the order the code and its Parts give them: the re-reads of Nginx
// and of PHP side by side (each chain in its own order, with brew info beside the service rows and the
// two lsof runs together, as the inspection runs them), then the transaction's programs one after the
// other.
struct FloorPlan {
    std::vector<std::pair<std::string, Chain>> rereads; // "Nginx", "PHP"
    Chain transaction;
};

// What the plan is built from, beside the recorded runs.
struct FloorSetting {
    std::string prefix;                      // the Homebrew prefix of the kegs
    std::string liveConfiguration;           // nginx's main file; a -c naming another file names the staged copy
    std::string stagedConfiguration;         // a copy of the main file standing in for the transaction's staged one
    std::map<std::string, std::string> pids; // chain name ("Nginx", "PHP") by the process ID lsof is asked about
};

// Builds the plan from the runs of one whole Apply, in the order they were asked for. Each keg
// wrapper is resolved as the keg's script does it (the formula table names the program behind it), and
// every resolved run is checked once to answer as its wrapper does; throws std::runtime_error when one
// does not or a run fits no place.
FloorPlan floorPlan(const std::vector<StartedProgram>& runs, const FloorSetting& setting, const CommandRunner& runner);

enum class FloorWay { direct, wrapped, runner };

// The time of each program run of one replay, in ms, by label (summed over runs of the same label).
using ProgramTimes = std::map<std::string, double>;

// Runs `signal` (the program that sends nginx its reload) and returns once the new workers serve.
using Reloading = std::function<void(const std::function<void()>& signal)>;

// Runs the plan once the given way (direct: the programs themselves; wrapped: the command lines as
// asked, arch and keg scripts included; runner: those through `runner` with the Apply's limits) and
// returns its wall time in ms. Each chain's wall time goes to `chains` (the transaction's as
// "transaction"), each program's to `times`.
double replay(const FloorPlan& plan, FloorWay way, const CommandRunner& runner, const Reloading& reloading,
              ProgramTimes& times, std::map<std::string, double>& chains);

// "brew services list --json", "launchctl print gui/<uid>/homebrew.mxcl.nginx", "nginx -V", ...
std::string programLabel(const CommandCall& direct, const FloorSetting& setting);

} // namespace fenmarl::bench
