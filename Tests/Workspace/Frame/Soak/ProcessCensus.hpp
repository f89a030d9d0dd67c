#pragma once

#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace fenmarl::testing {

// One process below the soak program, as /proc shows it.
struct CensusEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    unsigned long long started = 0; // clock ticks after boot: a reused pid is another process
    char state = '?';               // 'Z' for a zombie nobody reaped
    std::string command;            // the command line, arguments joined by spaces, or "[comm]"
    std::string owner;              // "application", "launchd job", "display" or "scenario"

    bool sameProcess(const CensusEntry& other) const { return pid == other.pid && started == other.started; }
};

// The programs whose trees the census tells apart, found by their executables among the soak
// program's descendants.
struct CensusLandmarks {
    std::string application; // the driven application's executable
    std::string supervisor;  // the launchd stand-in's executable
    std::string display;     // the virtual X server's executable
};

// Every process descended from the calling process (which makes itself a child subreaper, so that
// a daemon that detached from the application or a job is still found here and not under init).
struct ProcessCensus {
    std::vector<CensusEntry> processes;
    pid_t application = 0; // 0 when not found
    pid_t supervisor = 0;

    static ProcessCensus take(const CensusLandmarks& landmarks);

    // The processes of each command line, counted: a job that replaced its workers on a reload counts
    // the same, one that kept an extra one counts more.
    std::map<std::string, int> countsByCommand() const;
};

// Makes the calling process the reaper of every orphan below it (prctl PR_SET_CHILD_SUBREAPER).
void becomeSubreaper();

// Reaps the zombies among the caller's children that are not in `kept`: orphans of the application
// or of a job that ended after being handed to the soak program.
void reapOrphans(const std::vector<pid_t>& kept);

// The processes of `now` of a command line that has more processes than in `before`, each as one
// line "<owner> process <pid> left running: <command>" (or "… left unreaped" for a zombie). With
// `servicesMayStart`, new processes under the launchd stand-in are accepted: a service the round
// started for the site (a database server) runs on for the user.
std::vector<std::string> leftoverProcesses(const ProcessCensus& before, const ProcessCensus& now,
                                           bool servicesMayStart);

// The open descriptors of `pid`, by number, each with what it refers to (readlink of /proc/<pid>/fd/N).
std::map<int, std::string> openDescriptors(pid_t pid);

} // namespace fenmarl::testing
