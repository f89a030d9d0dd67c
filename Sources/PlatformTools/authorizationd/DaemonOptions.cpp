/*
 * Turns the daemon's command line into its options, starting from the platform's defaults and
 * overwriting them one name and value pair at a time. The first mistake ends the parse with a
 * sentence in `problem` and no options at all.
 */
#include "DaemonOptions.hpp"

#include "Platform/PlatformPaths.hpp"

namespace fenmarl::authorization {

std::optional<DaemonOptions> parseDaemonOptions(const std::vector<std::string>& arguments, std::string& problem) {
    const PlatformPaths paths = PlatformPaths::linux("");
    DaemonOptions options{paths.helperRunDirectory, paths.administratorsGroup, paths.subordinateUserIds};
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string& name = arguments[i];
        std::string* value = name == "--run-directory"          ? &options.runDirectory
                             : name == "--administrators-group" ? &options.administratorsGroup
                                                                : nullptr;
        if (value == nullptr) {
            problem = "unknown option " + name;
            return std::nullopt;
        }
        // A name that ends the line has no value to read. An empty value is turned away too, so
        // front() below has a character to look at.
        if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
            problem = name + " needs a value";
            return std::nullopt;
        }
        *value = arguments[i + 1];
    }
    if (options.runDirectory.front() != '/') {
        problem = "--run-directory needs an absolute path";
        return std::nullopt;
    }
    return options;
}

} // namespace fenmarl::authorization
