/*
 * Reads folder options from the argument list, with one lookup shared by both; an unusable value
 * counts as absent.
 */
#include "FenmarlWorks/Model/LaunchOptions.hpp"

#include <algorithm>

namespace fenmarl {

std::optional<std::string> LaunchOptions::override(const std::vector<std::string>& arguments, std::string_view name) {
    const auto option = std::find(arguments.begin(), arguments.end(), name);
    // The second test keeps the read below inside the list when the option comes last.
    if (option == arguments.end() || option + 1 == arguments.end()) {
        return std::nullopt;
    }
    const std::string& value = *(option + 1);
    // This also rejects a following option: in "--state-directory --brew-cache /c", the state
    // folder falls back to the default.
    if (value.empty() || value.front() != '/') {
        return std::nullopt;
    }
    return value;
}

std::string LaunchOptions::stateDirectory(const std::vector<std::string>& arguments,
                                          const std::string& applicationSupport) {
    if (auto value = override(arguments, "--state-directory")) {
        return *value;
    }
    return applicationSupport + "/Fenmarl Works";
}

std::optional<std::string> LaunchOptions::brewCache(const std::vector<std::string>& arguments) {
    return override(arguments, "--brew-cache");
}

} // namespace fenmarl
