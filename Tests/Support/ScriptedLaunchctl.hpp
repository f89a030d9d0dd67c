#pragma once

#include "Platform/PlatformPaths.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl::testing {

// A launchctl double at `paths.launchctl` (inside a temporary platform root) for tests that need launchd
// to give one particular answer. It answers `print DOMAIN/LABEL` from answers the test seeds under
// <root>/launchctl-answers/DOMAIN/LABEL; a target without an answer fails as launchd does for a job
// that is not loaded ("Could not find service", status 113). The verbs kickstart, bootstrap, bootout and
// kill print nothing and exit 0 whatever their arguments, unless the test seeds a reply for the verb.
// Every argument list is appended, one line each, to a log that `calls()` returns.
class ScriptedLaunchctl {
public:
    explicit ScriptedLaunchctl(const PlatformPaths& paths);

    // "gui/<uid>" of the user the test runs as.
    static std::string guiDomain();

    // print DOMAIN/LABEL writes `output` and `error` and exits with `status`.
    void answer(const std::string& domain, const std::string& label, const std::string& output, int status = 0,
                const std::string& error = "") const;
    // kickstart, bootstrap, bootout or kill (`verb`) writes `output` and `error` and exits with `status`.
    void reply(const std::string& verb, const std::string& output, int status = 0, const std::string& error = "") const;
    // `verb` writes `bytes` more bytes (one line without a break) on standard output, or on standard
    // error, after its seeded reply (an empty one with status 0 unless seeded): for the output limit.
    void flood(const std::string& verb, std::size_t bytes, bool error = false) const;
    // print DOMAIN/LABEL never finishes by itself.
    void hang(const std::string& domain, const std::string& label) const;
    // The argument lists launchctl was run with so far, in order.
    std::vector<std::string> calls() const;

private:
    std::string answers_;
};

// The lines `launchctl print` shows for one job, laid out as the launchd stand-in prints them.
struct PrintedJob {
    std::string target; // "gui/<uid>/<label>" or "system/<label>"
    std::optional<std::string> path;
    std::optional<std::string> program;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::optional<std::string> pid;                             // the digits as printed
    std::optional<std::string> lastExitCode = "(never exited)"; // absent: no exit line at all
    std::string state = "not running";
};
std::string printedJob(const PrintedJob& job);

} // namespace fenmarl::testing
