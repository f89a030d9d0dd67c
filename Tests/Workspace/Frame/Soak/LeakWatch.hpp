#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

#include "Workspace/Frame/Soak/ProcessCensus.hpp"
#include "Workspace/Frame/Soak/SoakPlaces.hpp"

namespace fenmarl::testing {

// How long the checks wait for the system to settle, and how far the descriptors may grow.
struct LeakWatchOptions {
    double processSettleSeconds = 20; // a job's spare workers and a reload's old workers wind down
    double fileSettleSeconds = 5;
    double descriptorSettleSeconds = 10;
    // The application may open a few descriptors once and keep them after the first round: the
    // thread pool's wake-up pipe of a kind of work first run later, a font or icon file first drawn
    // in a later sheet, the accessibility bus. A leak of one per round still crosses this within a
    // few of the fifty rounds.
    int descriptorMargin = 4;
};

// The leak checks of a soak run. `begin` takes the census after the scenario's setup; each
// `afterRound` compares with the end of the previous round and returns what the round left behind,
// each finding once in the whole run (a leftover that stays is not counted again every round):
// - processes: below the application, the launchd stand-in's jobs, or handed to the soak program
//   as orphans, of a command line that has more processes than before (in the first round a job
//   process that starts is a service the site needs, such as its database server, and is accepted);
// - descriptors: the application's open descriptors beyond their count after the first round and
//   the margin;
// - staged files and server blocks of removed sites (`stagedLeftovers`);
// - journal entries in a state other than a final one (`unfinishedJournalEntries`).
// `atEnd` repeats every check against the state after the first round and returns what no round
// reported yet.
class LeakWatch {
public:
    LeakWatch(CensusLandmarks landmarks, LeakWatchOptions options = {});

    // Throws std::runtime_error when the application is not among the soak program's descendants.
    void begin();
    std::vector<std::string> afterRound(int round);
    std::vector<std::string> atEnd();

    // The processes found by `begin`, and the places searched for files left behind.
    const ProcessCensus& atStart() const { return start_; }
    const SoakPlaces& places() const { return places_; }
    std::size_t descriptorCount() const { return lastDescriptors_; }

private:
    std::vector<std::string> processFindings(const ProcessCensus& since, bool servicesMayStart);
    std::vector<std::string> descriptorFindings();
    std::vector<std::string> fileFindings() const;
    std::vector<std::string> unreported(const std::vector<std::string>& findings);

    CensusLandmarks landmarks_;
    LeakWatchOptions options_;
    SoakPlaces places_;
    std::vector<pid_t> ownChildren_; // the scenario's own servers, reaped by their owners
    ProcessCensus start_;
    ProcessCensus previous_;
    std::optional<ProcessCensus> afterFirst_;
    std::map<int, std::string> baseDescriptors_;
    std::size_t descriptorLimit_ = 0;
    std::size_t lastDescriptors_ = 0;
    std::set<std::string> reported_;
};

} // namespace fenmarl::testing
