#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/PlatformPaths.hpp"

namespace fenmarl {

// The outcome of one run. `code` is the exit status, the signal number for a child ended by a
// signal, or -1 when the child was still running when the result was assembled.
struct CommandResult {
    std::int32_t code = 0;
    std::string stdout; // kept bytes decoded as UTF-8 (U+FFFD for invalid sequences); never masked
    std::string stderr;
    bool timedOut = false;
    bool truncated = false;

    // Returns for a successful run; otherwise throws the FenmarlError sentence built from `label`.
    void require(const std::string& label) const;

    bool operator==(const CommandResult&) const = default;
};

// Receives every output line of a run, masked; a line of 8192 bytes or more arrives as "[long line
// omitted]". Called on a thread of the run's own, one line at a time in the order the lines were read
// (across both streams), and possibly after `run` has returned: while a grandchild keeps a pipe open, or
// when the sink is still taking lines 1 second after the output ended. That thread owns the sink until
// then, so it must own what it touches. It must not hold the last copy of the runner that ran it. An
// exception it throws is ignored. The sink never slows the draining of the pipes: the lines wait for it
// in a queue, and a line that arrives while 4 MiB of lines are still waiting is dropped (the capture in
// the result is complete all the same).
using LineSink = std::function<void(const std::string&)>;

class CommandReaper;

// The figures of one run as the caller asked for them, before any check.
struct CommandCall {
    std::string executable;
    std::vector<std::string> arguments;
    std::optional<double> timeout;
    std::size_t limit = 0;
    std::map<std::string, std::string> environment; // the caller's entries, merged over the base ones
};

// Sees every run of a runner and of its copies, at the start of `run`, possibly from many threads at
// once. A test seam: production code never sets one. An exception it throws propagates out of `run`.
using CommandObserver = std::function<void(const CommandCall&)>;

// Starts every external program of the system: by absolute path, never through a shell, with the
// six base variables plus the caller's, bounded capture and an optional time limit.
// A value type, copied freely; copies share the background work that outlives a run (readers still
// draining a pipe held open by a grandchild, a killed child not yet reaped), which the last copy
// stops and joins.
class CommandRunner {
public:
    static constexpr const char* basePath = "/usr/bin:/bin:/usr/sbin:/sbin";

    CommandRunner(std::string home, PlatformPaths paths);

    // A copy that shares this runner's background work and reports each run to `observer` first.
    CommandRunner withObserver(CommandObserver observer) const;
    // A copy that shares this runner's background work and gives up its runs once a stop is requested
    // on `cancellation`: a run asked for after the stop throws "The run of <path> was cancelled." before
    // any process exists, and a running child is sent SIGTERM, its result then that of a child ended by
    // that signal (the time limit escalates as usual should it not end).
    CommandRunner withCancellation(std::stop_token cancellation) const;

    const std::string& home() const { return home_; }
    const PlatformPaths& paths() const { return paths_; }

    // Blocks the calling thread until the run is over: the child's lifetime, plus at most 1 s after a
    // terminate request and 1 s after SIGKILL when `timeout` expires, plus at most 1 s for the output to
    // end and the sink to take the last lines. The output is read on the calling thread.
    // `directory` absent means the platform's default working folder, `timeout` absent means no limit,
    // `input` absent means the null device (a given descriptor stays owned by the caller). The child
    // gets exactly the base variables with `environment` merged over them and no descriptor above 2.
    // Throws "Executable is unavailable at <path>." (or a sentence about an argument, folder or variable
    // that holds a NUL byte) before any process exists, or the platform's error text when the process cannot
    // start, including a working folder it cannot enter. Safe to call from many threads at once.
    CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment,
                      const std::optional<std::string>& directory, std::optional<double> timeout, std::size_t limit,
                      LineSink output, std::optional<int> input) const;

    // The six base variables every child starts from. USER and LOGNAME name the real user's account
    // in the user database, whatever the parent's environment says.
    std::map<std::string, std::string> baseEnvironment() const;

    // The real user's account name, looked up once when the runner is made (the decimal id when the
    // user database has no entry).
    const std::string& loginName() const { return loginName_; }

private:
    std::string home_;
    PlatformPaths paths_;
    std::string loginName_;
    std::shared_ptr<CommandReaper> reaper_;
    std::shared_ptr<const CommandObserver> observer_;
    std::stop_token cancellation_;
};

} // namespace fenmarl
