#pragma once

#include "FenmarlCore/Services/ServiceController.hpp"

#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"

#include "FenmarlCore/Command/OwnedDescriptor.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace fenmarl::bench {

// One program start of an inspection as the runner was asked for it. `alongside` marks a run started
// on a thread of its own while the inspecting thread waits for it (the two lsof runs): consecutive
// such runs overlapped in the inspection, so the bare replay starts them together too.
struct StartedProgram {
    CommandCall call;
    bool alongside = false;
};

// Starts `call` directly: posix_spawn of its executable with its arguments, in `directory`, with exactly
// `environment` ("NAME=value"), no input and output to the null device. Throws std::runtime_error when
// it cannot start.
pid_t spawnBare(const CommandCall& call, const std::string& directory, const std::vector<std::string>& environment);
// Waits for a program `spawnBare` started; returns its wait status.
int awaitBare(pid_t pid);

// Collects the runs its runner's observer sees while switched on.
class ProgramRecorder {
public:
    void observe(const CommandCall& call);
    void start();
    std::vector<StartedProgram> stop();

private:
    std::mutex mutex_;
    bool recording_ = false;
    std::thread::id inspecting_;
    std::vector<StartedProgram> programs_;
};

// One nginx keg of the brew stand-in in a Homebrew of its own, under a platform root of its own whose
// launchd stand-in runs it as the user's login agent on 127.0.0.1:`port`. Every inspection of it does
// the whole work of a running service: the registration search, launchctl print, nginx -V, the two
// lsof runs and one HTTP request to the keg. A launchd domain holds one homebrew.mxcl.nginx, so each
// keg needs its own root and supervisor; the stand-ins are stopped (with nginx) on destruction.
class InspectedNginx {
public:
    // Installs the keg, points its listener at `port`, loads it into launchd and reads what discovery
    // would hand to the inspection. Throws std::runtime_error (or the fixtures' errors) on failure.
    explicit InspectedNginx(int port);
    InspectedNginx(const InspectedNginx&) = delete;
    InspectedNginx& operator=(const InspectedNginx&) = delete;

    int port() const { return port_; }

    // One inspection as discovery runs it: no PostgreSQL start-up, no progress callback. Safe to call
    // from several threads at once.
    Installation inspect() const;

    // Inspects until the keg is reported ready (launchd starts it asynchronously); throws
    // std::runtime_error with the last sentence and launchd's log after `seconds`.
    void waitUntilReady(double seconds) const;

    // Throws std::runtime_error unless `inspected` reports this keg in `state` on its own listener, i.e.
    // the inspection went all the way to the readiness probe.
    void requireState(const Installation& inspected, ServiceState state) const;
    void requireReady(const Installation& inspected) const { requireState(inspected, ServiceState::ready); }

    // Puts a backend that never answers behind the keg's "/" (a listener nobody accepts on), reloads
    // nginx through launchctl and waits until the inspection finds it unhealthy: from then on each
    // readiness probe waits for curl's own time limit, as it does for a service that hangs.
    void stopAnswering();

    // Runs one inspection and returns the programs it started, in order; throws std::runtime_error
    // unless it found the keg ready.
    std::vector<StartedProgram> recordInspection() const;
    // The same command lines run directly (posix_spawn, the runner's base environment and working
    // folder, no input, output to the null device), one after the other except that runs marked
    // `alongside` start together. Throws std::runtime_error when one cannot start.
    void runBare(const std::vector<StartedProgram>& programs) const;
    // The same command lines through the inspection's CommandRunner, with the inspection's time and
    // output limits, in the same order and overlap: the runner's share without the inspection's own.
    void runThroughRunner(const std::vector<StartedProgram>& programs) const;

private:
    void load() const;
    void editConfiguration(const std::string& find, const std::string& replacement) const;

    int port_;
    testing::LaunchdFixture launchd_;
    testing::HomebrewFixture homebrew_;
    std::shared_ptr<ProgramRecorder> recorder_;
    ServiceController controller_;
    Brew brew_;
    std::optional<Formula> formula_;
    Installation installation_;
    std::optional<std::vector<BrewService>> rows_;
    OwnedDescriptor silentBackend_;
};

} // namespace fenmarl::bench
