/*
 * Swaps the fixture's brew for a shell wrapper that logs and then hands over, and reads or removes
 * that log.
 */
#include "Support/LoggedHomebrew.hpp"

#include "Support/ScriptedHomebrew.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <filesystem>
#include <sstream>

namespace fenmarl::testing {

namespace {

constexpr const char* loggingBrew = R"sh(#!/bin/sh
here=$(cd "$(dirname "$0")/.." && pwd)
printf '%s\n' "$*" >> "$here/calls.log"
exec "$here/bin/brew-logged" "$@"
)sh";

std::string callLog(const HomebrewFixture& homebrew) {
    return homebrew.prefix() + "/calls.log";
}

} // namespace

void logBrewCalls(const HomebrewFixture& homebrew) {
    // Moved away first, since the wrapper takes over its path. Call this once per fixture: a
    // second call would move the wrapper over the real brew.
    std::filesystem::rename(homebrew.brewPath(), homebrew.prefix() + "/bin/brew-logged");
    writeExecutable(homebrew.brewPath(), loggingBrew);
}

std::vector<std::string> loggedBrewCalls(const HomebrewFixture& homebrew) {
    std::vector<std::string> logged;
    std::istringstream log(readFileOrEmpty(callLog(homebrew)));
    for (std::string line; std::getline(log, line);) {
        logged.push_back(line);
    }
    return logged;
}

void clearBrewCalls(const HomebrewFixture& homebrew) {
    // A missing log is no error here, so clearing before the first call works.
    std::filesystem::remove(callLog(homebrew));
}

} // namespace fenmarl::testing
