/*
 * Reads the process table from /proc, assigns an owner to each descendant of the calling process,
 * and compares two such censuses. `becomeSubreaper` has to be called before descendants lose their
 * parents, or the orphans will not appear below the caller; `reapOrphans` then collects those that
 * have ended. Leftovers are judged by how many processes share an owner and command line, and only
 * then by the identity of single processes. Processes may vanish during a read, so an entry that
 * cannot be read is skipped or left blank.
 */
#include "Workspace/Frame/Soak/ProcessCensus.hpp"

#include "Platform/KernelFiles.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

// A process may end while it is read; its files then read as empty.
std::string readWhole(const std::string& path) {
    return readKernelFile(path).value_or("");
}

// /proc/<pid>/stat: the command name is in parentheses and may itself hold spaces and ')', so the
// fields are counted from the last ')'.
bool readStat(pid_t pid, CensusEntry& entry) {
    const std::string stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return false;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // The first field after the name is number 3, the state, and the next is number 4, the parent;
    // the loop then drops 17 fields to reach the start time.
    fields >> entry.state >> entry.parent;
    // Fields 5 to 21 are of no interest; field 22 is the start time.
    for (int skipped = 5; skipped <= 21 && fields >> field; ++skipped) {
    }
    fields >> entry.started;
    entry.pid = pid;
    // Stands in when the command line is empty, as it is for kernel threads and zombies. A process
    // that becomes a zombie is therefore counted under its bracketed name.
    entry.command = "[" + stat.substr(open + 1, close - open - 1) + "]";
    std::string line = readWhole("/proc/" + std::to_string(pid) + "/cmdline");
    // Arguments end in NUL bytes. The trailing ones go first, so that the replacement below does
    // not turn them into spaces at the end.
    while (!line.empty() && line.back() == '\0') {
        line.pop_back();
    }
    if (!line.empty()) {
        std::replace(line.begin(), line.end(), '\0', ' ');
        entry.command = line;
    }
    // The stream has failed if the start time or an earlier field was missing, and the caller then
    // drops the entry.
    return static_cast<bool>(fields);
}

std::vector<CensusEntry> everyProcess() {
    std::vector<CensusEntry> all;
    std::error_code error;
    for (const fs::directory_entry& item : fs::directory_iterator("/proc", error)) {
        const std::string name = item.path().filename().string();
        // Process folders have names of digits only. Others, such as "self", would not convert to
        // a number.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        CensusEntry entry;
        if (readStat(static_cast<pid_t>(std::stol(name)), entry)) {
            all.push_back(entry);
        }
    }
    return all;
}

std::string executable(pid_t pid) {
    std::error_code error;
    // An unreadable link gives an empty string. `take` therefore skips an empty `display`
    // landmark, which would otherwise match every such process.
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

} // namespace

ProcessCensus ProcessCensus::take(const CensusLandmarks& landmarks) {
    const std::vector<CensusEntry> all = everyProcess();
    std::multimap<pid_t, const CensusEntry*> children;
    for (const CensusEntry& entry : all) {
        // The pointers refer into `all`, which must stay unchanged until the walk ends.
        children.emplace(entry.parent, &entry);
    }
    ProcessCensus census;
    // Depth first from the soak program, each process owned by the nearest landmark above it.
    struct Visit {
        pid_t pid;
        std::string owner;
    };
    // The calling process is only the root of the walk and is not recorded itself.
    std::vector<Visit> pending{{::getpid(), "scenario"}};
    while (!pending.empty()) {
        const Visit visit = pending.back();
        pending.pop_back();
        const auto [first, last] = children.equal_range(visit.pid);
        for (auto at = first; at != last; ++at) {
            CensusEntry entry = *at->second;
            const std::string program = executable(entry.pid);
            // Inherited unless the process is a landmark: a helper started by the application
            // belongs to "application", and so do the helper's own children.
            std::string owner = visit.owner;
            if (program == landmarks.application) {
                census.application = entry.pid;
                owner = "application";
            } else if (program == landmarks.supervisor) {
                census.supervisor = entry.pid;
                owner = "launchd job";
            } else if (!landmarks.display.empty() && program == landmarks.display) {
                owner = "display";
            }
            entry.owner = owner;
            census.processes.push_back(entry);
            pending.push_back({entry.pid, owner});
        }
    }
    return census;
}

std::map<std::string, int> ProcessCensus::countsByCommand() const {
    std::map<std::string, int> counts;
    for (const CensusEntry& entry : processes) {
        ++counts[entry.owner + " " + entry.command];
    }
    return counts;
}

// Orphaned descendants are handed to the nearest subreaper above them. Without this they could go
// to init, outside the tree that `take` walks.
void becomeSubreaper() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

void reapOrphans(const std::vector<pid_t>& kept) {
    for (const CensusEntry& entry : everyProcess()) {
        // Only a direct child can be waited for, and the state check limits this to children that
        // have already ended.
        if (entry.parent != ::getpid() || entry.state != 'Z' ||
            std::find(kept.begin(), kept.end(), entry.pid) != kept.end()) {
            continue;
        }
        ::waitpid(entry.pid, nullptr, WNOHANG);
    }
}

std::vector<std::string> leftoverProcesses(const ProcessCensus& before, const ProcessCensus& now,
                                           bool servicesMayStart) {
    const std::map<std::string, int> earlier = before.countsByCommand();
    std::map<std::string, int> extra;
    // Comparing counts lets a reload replace workers: two old ones gone and two new ones with the
    // same command give no excess, though the pids differ.
    for (const auto& [command, count] : now.countsByCommand()) {
        const auto found = earlier.find(command);
        const int was = found == earlier.end() ? 0 : found->second;
        if (count > was) {
            extra[command] = count - was;
        }
    }
    std::vector<std::string> found;
    for (const CensusEntry& entry : now.processes) {
        const auto more = extra.find(entry.owner + " " + entry.command);
        if (more == extra.end() || more->second == 0) {
            continue;
        }
        // Survivors are passed over without using up the excess, so the newcomer is named. With
        // pids 10 and 11 before and 10, 11 and 12 now, the excess is 1 and the line names 12.
        const bool existed = std::any_of(before.processes.begin(), before.processes.end(),
                                         [&](const CensusEntry& old) { return old.sameProcess(entry); });
        if (existed || (servicesMayStart && entry.owner == "launchd job" && entry.state != 'Z')) {
            continue;
        }
        // Stops at the excess: with 10 and 11 before and 11, 12 and 13 now, only one of the two
        // new processes is reported.
        --more->second;
        found.push_back(entry.owner + " process " + std::to_string(entry.pid) +
                        (entry.state == 'Z' ? " left unreaped: " : " left running: ") + entry.command);
    }
    return found;
}

std::map<int, std::string> openDescriptors(pid_t pid) {
    std::map<int, std::string> open;
    std::error_code error;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const fs::directory_entry& item : fs::directory_iterator(folder, error)) {
        std::error_code unreadable;
        const fs::path target = fs::read_symlink(item.path(), unreadable);
        // A descriptor closed between the listing and this read still counts, with "?" as its
        // target.
        open[std::stoi(item.path().filename().string())] = unreadable ? "?" : target.string();
    }
    return open;
}

} // namespace fenmarl::testing
