#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// A launchd registration: the job a property list describes, reduced to what service control reads.
// Read afresh on every use, never stored.
struct Registration {
    std::string label;                           // "Label"
    std::string file;                            // the path it was read from, exactly as the caller gave it
    std::vector<std::string> args;               // "ProgramArguments"; never empty, the program first
    bool customEnvironment = false;              // "EnvironmentVariables" sets at least one variable
    std::optional<std::string> workingDirectory; // "WorkingDirectory" when it is a string
    std::vector<std::string> logPaths;           // "StandardOutPath", then "StandardErrorPath", each when a string

    // Property lists are read whole; a file of more bytes than this is no registration.
    static constexpr std::size_t sizeLimit = 255'999;

    // The registration in the property list at `path` (symbolic links followed), in XML, binary or the old
    // text form.
    // None for a missing or unreadable file, anything but a regular file, a file over `sizeLimit`, bytes
    // that do not parse, a top level that is not a dictionary, a "Label" that is not a string, or
    // "ProgramArguments" that is not a non-empty array of strings. An "EnvironmentVariables" that is not
    // a dictionary of strings counts as no custom environment. Never throws.
    static std::optional<Registration> read(const std::string& path);
    // The same for bytes already read, `file` becoming the registration's `file`.
    static std::optional<Registration> parse(std::string_view bytes, const std::string& file);

    bool operator==(const Registration&) const = default;
};

} // namespace fenmarl
