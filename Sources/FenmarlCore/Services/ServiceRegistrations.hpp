#pragma once

#include "FenmarlCore/Homebrew/HomebrewJSON.hpp"
#include "FenmarlCore/Services/Registration.hpp"
#include "Platform/PlatformPaths.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// The launchd label rule: a letter or digit, then letters, digits, ".", "@", "_" and "-", up to the very
// end of the text. Every label passes it before it becomes part of a launchctl target or a file name; a
// label followed by a line break is no label.
bool validLabel(std::string_view text);

// What launchd printed for one label.
struct PrintedService {
    std::string label;   // the label that answered
    std::string output;  // launchctl print's standard output
    bool system = false; // the answer came from the system domain

    bool operator==(const PrintedService&) const = default;
};

// The outcome of asking launchd about a list of labels in both domains.
struct LaunchdAnswer {
    std::optional<PrintedService> printed; // the answer inspection reads; none when no label answered
    int successes = 0;                     // prints that ended with status 0
    bool unverifiable = false;             // some print could not run or failed for another reason than
                                           // an unknown service

    bool operator==(const LaunchdAnswer&) const = default;
};

// The values read from a printed service's output. Absent or false when the output does not show them.
struct PrintedOutput {
    std::optional<std::string> program;       // the executable launchd runs
    std::optional<std::string> path;          // the property list launchd loaded
    std::optional<Registration> registration; // that property list, when it reads as a registration
    std::optional<std::int64_t> pid;          // none when the digits do not fit 64 bits
    std::vector<std::string> arguments;       // the printed argument block, trimmed, in order
    bool environment = false;                 // an indented environment block with at least one entry
    bool failedLastExit = false;              // a last exit code other than 0

    bool operator==(const PrintedOutput&) const = default;
};

// Where the registrations of a Homebrew service live, how launchd is asked about it and how its answer
// reads. Pure rules; the reading itself is `ServiceController::registrations` and `launchdQuery`.
struct ServiceRegistrations {
    static constexpr double printTimeout = 3;
    static constexpr std::size_t printOutputLimit = 2'000'000;
    static constexpr const char* systemDomain = "system";

    // "homebrew.mxcl." and "sh.brew.", in the order they are tried.
    static std::vector<std::string> labelPrefixes();
    // Each prefix followed by the formula name, in prefix order.
    static std::vector<std::string> standardLabels(const std::string& formula);

    // The labels that may belong to a formula's service: the row's service name when it has one, then the
    // standard labels, without duplicates and without any text that fails the label rule, in ascending
    // text order.
    static std::vector<std::string> candidateLabels(const std::optional<BrewService>& row, const std::string& formula);

    // The registration folders in search order: the system daemons, the system agents, the user's agents.
    static std::vector<std::string> folders(const PlatformPaths& paths, const std::string& home);
    // folder + "/" + label + ".plist" for every folder in search order and, within a folder, every label in
    // ascending order. Labels that fail the label rule are skipped.
    static std::vector<std::string> searchPaths(const std::vector<std::string>& labels, const PlatformPaths& paths,
                                                const std::string& home);
    // A registration read from below the system library folder (an administrator's, not the user's).
    static bool systemRegistration(const Registration& registration, const PlatformPaths& paths);

    // The user's gui domain: "gui/" and the real user id in decimal.
    static std::string guiDomain();
    // The domains asked, in order: the user's gui domain, then "system".
    static std::vector<std::string> domains();
    // "print" and domain + "/" + label.
    static std::vector<std::string> printArguments(const std::string& domain, const std::string& label);

    // Reads the job's own properties from a printed service's output: the lines one level inside the
    // "<domain>/<label> = {" block (or, for a bare list of properties, outside any block), never a line
    // inside a nested block such as the arguments or the environment, whose values launchd prints as they
    // are. A nested block ends at the "}" at its opener's indentation; only a line feed ends a line.
    // `registration` stays empty: nothing is read from disk. Linear in the size of the output.
    static PrintedOutput readText(std::string_view output);
    // As readText, and the property list named by the path line is read from disk.
    static PrintedOutput read(std::string_view output);
};

} // namespace fenmarl
