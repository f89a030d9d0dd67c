#pragma once

#include "Homebrew.hpp"
#include "Subprocess.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fenmarl::brewtool {

// How this Homebrew reaches launchd, as Homebrew's services do: the launchctl of the platform its
// prefix belongs to, the user's gui/<uid> domain (the system domain when run as root), and the
// folder where a service is registered to start at login (at boot for root).
struct Launchd {
    std::string launchctl;     // <platform root>/bin/launchctl
    std::string domain;        // "gui/<uid>" or "system"
    std::string registrations; // $HOME/Library/LaunchAgents, or <platform root>/Library/LaunchDaemons as root
    bool root = false;

    // Throws ToolError when HOME is not an absolute folder (and brew does not run as root).
    static Launchd forHomebrew(const Homebrew& homebrew);

    std::string target(const std::string& label) const { return domain + "/" + label; }
    // The printed service while launchd has the label loaded; absent when it has not, or when
    // launchctl cannot be asked at all (nothing can be loaded then).
    std::optional<std::string> print(const std::string& label) const;
    // Runs launchctl with its output passing through to brew's own streams; throws Homebrew's
    // "Failure while executing; `…` exited with N." when it fails.
    void run(const std::vector<std::string>& arguments) const;
    // Runs launchctl with its output captured, for a step whose failure brew judges itself.
    // Throws ToolError only when launchctl cannot be started.
    SubprocessResult attempt(const std::vector<std::string>& arguments) const;
};

// The platform root a Homebrew prefix lies in: <root>/opt/homebrew and <root>/usr/local are the
// two places a platform root holds a Homebrew. Any other prefix belongs to the machine itself ("").
std::string platformRootOf(const std::string& prefix);

// Reads "pid = N" and "last exit code = N" from a printed service; absent when the line is missing
// or holds no number (a job that never exited prints "(never exited)").
std::optional<long long> printedPid(const std::string& printed);
std::optional<long long> printedExitCode(const std::string& printed);

} // namespace fenmarl::brewtool
