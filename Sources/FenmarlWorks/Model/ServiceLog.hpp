#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FenmarlCore/Command/CommandRunner.hpp"

namespace fenmarl {

// The last lines of a service's log, for the Logs page.
struct ServiceLog {
    // Runs one program without extra environment, working folder, sink or input.
    using Run = std::function<CommandResult(const std::string& executable, const std::vector<std::string>& arguments,
                                            std::optional<double> timeout, std::size_t limit)>;

    static constexpr const char* lines = "150";
    static constexpr double timeout = 4;
    static constexpr std::size_t limit = 64000;

    // The last 150 lines of the file at `path` through `tail` (4 seconds, 64,000 bytes per stream),
    // masked: "Log file is empty." for an empty file, and "[Output limit reached]" on a line of its
    // own when the output was cut. Throws "The provider did not report an absolute log path." for a
    // relative path, before anything runs, and the "Read log" sentence of a failed or timed-out read.
    static std::string excerpt(const Run& run, const std::string& tail, const std::string& path);

    // The text of a finished read: masked, empty and truncated output marked as above.
    static std::string text(const CommandResult& result);
};

} // namespace fenmarl
