#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/DiscoveryActivity.hpp"
#include "FenmarlCore/Models/Component.hpp"
#include "FenmarlCore/Models/Tools.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// One place where a tool installed outside Homebrew may live, before it is probed.
struct ExternalCandidate {
    Component component = Component::nginx;
    std::string label;                        // becomes the installation's provider name
    std::string root;                         // becomes the installation's stable root
    std::string executable;                   // absolute path
    std::optional<std::string> version;       // known before probing (MAMP's PHP folders)
    std::optional<std::string> configuration; // main configuration file, when the stack has one

    bool operator==(const ExternalCandidate&) const = default;
};

// Finds web-stack tools that Homebrew did not install (MAMP, XAMPP, Oracle's MySQL, the system's and
// Apple's tools, MacPorts or standalone builds) and describes each as an Installation. Read-only: it
// never starts, changes or configures anything beyond asking each tool for its version and `file` for
// its architecture. Every fixed location comes from the runner's PlatformPaths.
class ExternalDiscovery {
public:
    // Bounds of the two probes of each candidate.
    static constexpr double probeTimeout = 3;
    static constexpr std::size_t versionOutputLimit = 18'000;
    static constexpr std::size_t fileOutputLimit = 4'000;

    explicit ExternalDiscovery(CommandRunner runner);

    const CommandRunner& runner() const { return runner_; }

    // The candidates in probing order: MAMP's PHP version folders (plain byte order of the folder
    // names), MAMP's MySQL folders, the fixed locations, then MacPorts or standalone builds. Lists the
    // two MAMP folders, reporting each as checking, then checked; a missing folder lists nothing.
    std::vector<ExternalCandidate> candidates(const DiscoveryProgress& progress) const;

    // Lists the candidates, then probes all of them at once (each probe's version and file-type runs
    // at once too) and returns an installation for every candidate with an executable file, in
    // candidate order. Never throws: a probe that cannot start, fails or times out leaves the version
    // known beforehand (or "Unknown"), no architecture, and a mysql component unrefined. Every target
    // is reported as checking, then checked; `progress` is called concurrently from the probes' threads.
    std::vector<Installation> inventory(const DiscoveryProgress& progress) const;

    // Probes one candidate (both runs at once); none when no executable file is at its path.
    // Reports nothing.
    std::optional<Installation> probe(const ExternalCandidate& candidate) const;

    // The MySQL family member a client's version text names: mariadb when it contains "mariadb",
    // else percona when it contains "percona", else mysql; both ignore case.
    static Component mysqlDistribution(std::string_view versionText);

    // `file -b` output in the architecture words the rule reads: the Linux names of the ELF
    // machine ("x86-64", "ARM aarch64") become "x86_64" and "arm64"; everything else is kept.
    static std::string normalizedFileDescription(std::string_view fileOutput);

    // "Universal" when the (normalised) description names both arm64 and x86_64, else the one it
    // names, else none.
    static std::optional<std::string> architecture(std::string_view fileOutput);

    // The version in a probe's text: for mysql candidates the number after "Distrib" first, then the
    // first run of two or three dot-separated numbers; none when neither matches.
    static std::optional<std::string> versionIn(std::string_view probeText, Component component);

private:
    CommandRunner runner_;
};

} // namespace fenmarl
