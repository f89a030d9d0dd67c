/*
 * Turns the supervisor's command line into options, stopping at the first argument it cannot
 * accept. Options are read as name and value pairs from left to right, so a repeated option keeps
 * its last value, and the two private helpers check numbers and normalize directories.
 */
#include "SupervisorOptions.hpp"

#include <charconv>
#include <cmath>

namespace fenmarl::launchd {

namespace {

std::optional<double> seconds(const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text such as "5s" leaves `end` short of the text's end. The finite check is needed
    // for "nan", which from_chars accepts and both range comparisons would let through.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0 ||
        value > 3600) {
        return std::nullopt;
    }
    return value;
}

std::string withoutTrailingSlash(std::string path) {
    // Stops at one character, so "/srv//" becomes "/srv" but "//" becomes "/", which the caller
    // can still recognize as the root.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

} // namespace

std::optional<SupervisorOptions> parseSupervisorOptions(const std::vector<std::string>& arguments, std::string& problem,
                                                        bool& help) {
    SupervisorOptions options;
    bool haveRoot = false;
    bool haveHome = false;
    help = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--help" || option == "-h") {
            help = true;
            return std::nullopt;
        }
        // Keeps the `++i` below in range; a lone unknown option at the end also lands here, hence
        // the two causes in the message.
        if (i + 1 >= arguments.size()) {
            problem = "unknown option or missing value: " + option;
            return std::nullopt;
        }
        const std::string& value = arguments[++i];
        if (option == "--root" || option == "--home") {
            if (value.empty() || value.front() != '/') {
                problem = option + " needs an absolute directory";
                return std::nullopt;
            }
            // The root "/" means the machine's own folders: <root>/var/run is /var/run.
            const std::string path = withoutTrailingSlash(value);
            (option == "--root" ? options.root : options.home) = path == "/" && option == "--root" ? "" : path;
            (option == "--root" ? haveRoot : haveHome) = true;
        } else if (option == "--throttle" || option == "--exit-timeout") {
            const auto parsed = seconds(value);
            if (!parsed) {
                problem = option + " needs a number of seconds from 0 to 3600";
                return std::nullopt;
            }
            (option == "--throttle" ? options.throttle : options.exitTimeout) = *parsed;
        } else {
            problem = "unknown option: " + option;
            return std::nullopt;
        }
    }
    // Flags are tested because `--root /` validly leaves `options.root` empty.
    if (!haveRoot || !haveHome) {
        problem = "--root and --home are required";
        return std::nullopt;
    }
    return options;
}

} // namespace fenmarl::launchd
