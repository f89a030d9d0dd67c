#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace fenmarl::launchd {

class StatusError : public std::runtime_error {
public:
    explicit StatusError(const std::string& message) : std::runtime_error(message) {}
};

// What the supervisor remembers of one loaded job.
struct JobStatus {
    std::string path; // the property list it was loaded from
    int runs = 0;
    std::optional<int> lastExitCode;
    std::optional<int> lastSignal;
    std::optional<pid_t> pid;                    // the running process, if any
    std::optional<unsigned long long> startTime; // that process's start time, to tell it from a reused pid

    bool operator==(const JobStatus&) const = default;
};

struct DomainStatus {
    std::set<std::string> disabled;
    std::map<std::string, JobStatus> jobs; // by label
    // The users whose filings of system-domain registrations were approved, by label, while the job
    // stays registered: each may withdraw its own. (Waiting filings name their filer themselves.)
    std::map<std::string, uid_t> requesters;

    bool operator==(const DomainStatus&) const = default;
};

// The status file: every domain by its text ("system", "gui/501").
struct SupervisorStatus {
    std::map<std::string, DomainStatus> domains;

    bool operator==(const SupervisorStatus&) const = default;
};

inline constexpr std::size_t maxStatusSize = 8 * 1024 * 1024;
// What one domain may keep in the status file, in bytes of its entry. A domain's user decides what it
// stores, and every change rewrites and syncs the whole file; a few dozen jobs take a few kilobytes.
inline constexpr std::size_t maxDomainStatusSize = 64 * 1024;

// The bytes a domain's entry takes in the status file.
std::size_t storedSize(const DomainStatus& domain);

// An absent file is an empty status; an unreadable, oversized or malformed one throws StatusError.
SupervisorStatus readStatus(const std::string& path);
// Replaces the file atomically (a staged file beside it, synced, renamed); throws StatusError, also
// for a status that cannot be encoded (a path that is not UTF-8).
void writeStatus(const std::string& path, const SupervisorStatus& status);

// The start time of a process (clock ticks since boot), absent when there is no such process.
std::optional<unsigned long long> processStartTime(pid_t pid);

} // namespace fenmarl::launchd
