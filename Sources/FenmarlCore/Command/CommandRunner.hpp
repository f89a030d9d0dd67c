#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/PlatformPaths.hpp"

namespace fenmarl {

// The outcome of one run. `code` is the exit status, the signal number for a child ended by a
// signal, or -1 when the child was still running when the result was assembled.
struct CommandResult {
    std::int32_t code = 0;
    std::string stdout;  // kept bytes decoded as UTF-8 (U+FFFD for invalid sequences); never masked
    std::string stderr;
    bool timedOut = false;
    bool truncated = false;

    // Returns for a successful run; otherwise throws the FenmarlError sentence built from `label`.
    void require(const std::string& label) const;

    bool operator==(const CommandResult&) const = default;
};

// Receives every output line of a run, masked. Called on the runner's reader threads, possibly from
// both streams at once and possibly after `run` has returned (while a grandchild keeps a pipe open).
using LineSink = std::function<void(const std::string&)>;

class CommandReaper;

// Starts every external program of the system: by absolute path, never through a shell, with the
// six base variables plus the caller's, bounded capture and an optional time limit.
// A value type, copied freely; copies share the background work that outlives a run (readers still
// draining a pipe held open by a grandchild, a killed child not yet reaped), which the last copy
// stops and joins.
class CommandRunner {
public:
    static constexpr const char* basePath = "/usr/bin:/bin:/usr/sbin:/sbin";

    CommandRunner(std::string home, PlatformPaths paths);

    const std::string& home() const { return home_; }
    const PlatformPaths& paths() const { return paths_; }

    // Blocks the calling thread until the run is over. `directory` absent means the platform's default
    // working folder, `timeout` absent means no limit, `input` absent means the null device (a given
    // descriptor stays owned by the caller). Throws "Executable is unavailable at <path>." before any
    // process exists, or the platform's error when the process cannot start.
    CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment,
                      const std::optional<std::string>& directory, std::optional<double> timeout,
                      std::size_t limit, LineSink output, std::optional<int> input) const;

    // The six base variables every child starts from.
    std::map<std::string, std::string> baseEnvironment() const;

private:
    std::string home_;
    PlatformPaths paths_;
    std::shared_ptr<CommandReaper> reaper_;
};

} // namespace fenmarl
