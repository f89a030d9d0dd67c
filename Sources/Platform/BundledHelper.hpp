#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace fenmarl {

// A helper daemon as an application bundle ships it: its property list
// <bundle>/Contents/Library/LaunchDaemons/<label>.plist names its program by BundleProgram, a file
// of <bundle>/Contents/MacOS. Root runs what such a registration names, so a helper counts only when
// nobody but root can have chosen any of it: the bundle, its folders, the list and the program belong
// to root alone, the program is signed as the helper its label names, and by the team of the
// bundle's main program <bundle>/Contents/MacOS/<bundle name without ".app">.
struct BundledHelper {
    std::string label;
    std::string program;       // the absolute path of the helper's program
    std::string installedForm; // the bundle's list (XML) with BundleProgram replaced by Program = `program`

    bool operator==(const BundledHelper&) const = default;
};

// Why a bundle's helper cannot be registered. The message is a short clause without a final stop.
class BundledHelperError : public std::runtime_error {
public:
    enum class Problem {
        missing,        // the bundle holds no such property list
        noLabel,        // the list has no label, or one other than its file name says
        unreadable,     // not a property list of a dictionary
        programOutside, // BundleProgram does not name a file of Contents/MacOS, or Program is set too
        untrusted,      // someone besides root could have chosen the list or the program, or the program
                        // is not signed as the helper
        otherTeam,      // the program is not signed by the team of the bundle's main program
    };
    BundledHelperError(Problem problem, const std::string& message) : std::runtime_error(message), problem(problem) {}
    Problem problem;
};

// Largest property list taken from a bundle, the supervisor's own limit.
inline constexpr std::size_t maxBundledHelperListSize = 255999;

// Reads and checks the helper `plistName` ("<label>.plist") of the bundle at `bundle` (an absolute
// path without links, its name ending in ".app"). Throws BundledHelperError.
BundledHelper readBundledHelper(const std::string& bundle, const std::string& plistName);

// The bundle and the property-list name of `path` when it has the form
// <bundle>.app/Contents/Library/LaunchDaemons/<name>.plist; nullopt otherwise.
struct BundledHelperLocation {
    std::string bundle;
    std::string plistName;

    bool operator==(const BundledHelperLocation&) const = default;
};
std::optional<BundledHelperLocation> bundledHelperLocation(const std::string& path);

// The bundle whose Contents/MacOS holds `program` (an absolute path), when it has the form
// <bundle>.app/Contents/MacOS/<name>; nullopt otherwise.
std::optional<std::string> bundleOfProgram(const std::string& program);

} // namespace fenmarl
