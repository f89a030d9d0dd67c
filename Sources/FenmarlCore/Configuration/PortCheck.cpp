#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/SiteProbes.hpp"

#include <charconv>

namespace fenmarl {

namespace {

constexpr double lsofTimeout = 4;
constexpr std::size_t lsofOutputLimit = 32'000;

std::optional<int> processID(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The addresses whose listeners take the port from a site on 127.0.0.1. A listener on another interface
// or on the IPv6 loopback leaves 127.0.0.1 free.
bool blocksLoopback(std::string_view name) {
    return name.starts_with("127.0.0.1:") || name.starts_with("*:") || name.starts_with("[::]:");
}

} // namespace

std::set<int> loopbackListeners(std::string_view output) {
    std::set<int> listeners;
    std::optional<int> current;
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        if (line.starts_with('p')) {
            current = processID(line.substr(1));
        } else if (line.starts_with('n') && current && blocksLoopback(line.substr(1))) {
            listeners.insert(*current);
        }
    }
    return listeners;
}

void checkTCPPort(const CommandRunner& runner, int port, std::optional<int> owner) {
    const std::string decimal = std::to_string(port);
    const CommandResult result = runner.run(runner.paths().lsof, {"-nP", "-iTCP:" + decimal, "-sTCP:LISTEN", "-Fpn"},
                                            {}, std::nullopt, lsofTimeout, lsofOutputLimit, nullptr, std::nullopt);
    // lsof says "nothing found" with status 1 and not a word; status 1 with a message is a failure.
    if (result.code == 1 && result.stderr.empty() && !result.timedOut) {
        return;
    }
    result.require("Check TCP port " + decimal);
    const std::set<int> listeners = loopbackListeners(result.stdout);
    if (listeners.empty() || (owner && listeners.contains(*owner))) {
        return;
    }
    throw FenmarlError("TCP port " + decimal +
                       " is already in use on loopback or a wildcard address. Choose a different project port.");
}

void ProjectConfiguration::checkPort(int port, std::optional<int> owner) const {
    checkTCPPort(runner, port, owner);
}

} // namespace fenmarl
