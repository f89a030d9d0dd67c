// The login-shell check behind every PATH selection.

#include "FenmarlCore/CLISelection/CLIDiagnostic.hpp"

#include <array>
#include <cstddef>
#include <string_view>

#include "FenmarlCore/CLISelection/CLISelection.hpp"
#include "FenmarlCore/CLISelection/LoginShell.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlCore/Homebrew/ExistingBinary.hpp"

namespace fenmarl {

namespace {

// Each tool gets an empty line, its marker line, then what `command -v` and `which` print for it
// (a marker word when either finds nothing), so one tool's lines never run into the next.
constexpr std::string_view diagnosticScript =
    "for tool in php php-config phpize mysql mysqldump; do\n"
    "  printf '\\n__FM_FOUND__%s\\n' \"$tool\"\n"
    "  command -v \"$tool\" 2>/dev/null || printf '%s\\n' '__FM_MISSING__'\n"
    "  /usr/bin/which \"$tool\" 2>/dev/null || printf '%s\\n' '__FM_MISSING__'\n"
    "done";
// Pins the script's exact length, so a stray edit to its text stops the build; a deliberate edit
// must update the number too.
static_assert(diagnosticScript.size() == 234);

// Both markers repeat words spelled out inside the script. If they drift apart, no tool's block is
// found, or a missing command is reported as an alias.
constexpr std::string_view foundMarker = "__FM_FOUND__";
constexpr std::string_view missingMarker = "__FM_MISSING__";

constexpr double shellTimeout = 8;
constexpr std::size_t shellOutputLimit = 2'000'000;

constexpr const char* unsupportedShell = "The account shell is unsupported for login diagnostics.";
constexpr const char* incompleteShell = "The account\u2019s interactive login shell did not complete the diagnostic.";
constexpr const char* separator = " \u00b7 ";

// Each name must also stand in the script's loop; otherwise its marker line never appears and its
// report says the output could not be interpreted.
struct Tool {
    const char* name;
    bool php; // the PHP group; otherwise the MySQL family
};

constexpr std::array<Tool, 5> tools{{
    {"php", true},
    {"php-config", true},
    {"phpize", true},
    {"mysql", false},
    {"mysqldump", false},
}};

// `command -v` prints a path for an executable but other text for an alias or function, so the
// leading slash tells them apart.
bool isPath(const std::string& line) {
    return !line.empty() && line.front() == '/';
}

// The piece after the last newline is kept even when empty: "a\nb\n" gives "a", "b" and "", and
// empty text gives one empty line.
std::vector<std::string> outputLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// The index of the last line equal to `line`; the user's own startup files may print the same
// marker, but the script's own lines always come last.
std::optional<std::size_t> lastIndexOf(const std::vector<std::string>& lines, const std::string& line) {
    // Counts from one past the index, so the unsigned counter stops at 0 without wrapping.
    for (std::size_t index = lines.size(); index > 0; --index) {
        if (lines[index - 1] == line) {
            return index - 1;
        }
    }
    return std::nullopt;
}

std::string resolvedCommand(const std::string& lookup) {
    if (isPath(lookup)) {
        return Redaction::clean(lookup);
    }
    return lookup == missingMarker ? "Command not found" : "Shell alias or function";
}

} // namespace

// Tools without a selected installation are reported but cannot fail the check; a selected one
// must resolve to its installation's own binary.
CLIDiagnostic CLISelection::diagnose(const std::optional<Installation>& php,
                                     const std::optional<Installation>& mysql) const {
    if (!loginShell(accountShell, runner.paths())) {
        return CLIDiagnostic(unsupportedShell, false);
    }

    CommandResult result;
    try {
        // An interactive login shell reads the startup files a new terminal would; ZDOTDIR makes
        // zsh look for its own in the home folder.
        result = runner.run(accountShell, {"-ilc", std::string(diagnosticScript)}, {{"ZDOTDIR", runner.home()}},
                            runner.home(), shellTimeout, shellOutputLimit, nullptr, std::nullopt);
    } catch (...) {
        return CLIDiagnostic(incompleteShell, false);
    }
    // A missing tool does not cause a nonzero code, because the script's `||` fallbacks succeed.
    // Cut-off output is refused whole, not read in part.
    if (result.code != 0 || result.timedOut || result.truncated) {
        return CLIDiagnostic(incompleteShell, false);
    }

    std::string report = "Checked a fresh interactive login shell (" + accountShell + ").";
    std::map<std::string, std::string> resolved;
    bool failed = false;
    const std::vector<std::string> lines = outputLines(result.stdout);

    for (const Tool& tool : tools) {
        const std::optional<Installation>& installation = tool.php ? php : mysql;
        const bool selected = installation.has_value();
        // Empty both when nothing is selected and when the distribution lacks the binary, so
        // `selected` must be tested first below.
        const std::optional<std::string> expected =
            selected ? existingBinary(installation->stableRoot, {std::string("bin/") + tool.name}) : std::nullopt;
        const std::string name = tool.name;
        report += "\n" + name + separator;

        // Whole lines are compared, so the marker for php does not match that of php-config.
        const std::optional<std::size_t> marker = lastIndexOf(lines, std::string(foundMarker) + name);
        // Two lines must follow the marker: with it at index 4, 7 lines pass (7 - 4 = 3) and 6 do
        // not.
        if (!marker || lines.size() - *marker < 3) {
            report += "Shell output could not be interpreted.";
            failed = failed || selected;
            continue;
        }
        const std::string& lookup = lines[*marker + 1];
        const std::string& found = lines[*marker + 2];
        // Recorded for unselected tools too, but a tool whose output could not be interpreted has
        // no entry.
        resolved[name] = resolvedCommand(lookup);

        if (!selected) {
            report += isPath(found) ? Redaction::clean(found) : std::string("Missing from PATH");
        } else if (!expected) {
            report += "The selected distribution does not provide this executable.";
            failed = true;
        } else if (isPath(lookup) && isPath(found) && canonical(lookup) == canonical(*expected) &&
                   canonical(found) == canonical(*expected)) {
            report += "Verified at " + found;
        } else {
            report += "Expected " + *expected + ". Found " +
                      (isPath(found) ? Redaction::clean(found) : std::string("missing from PATH")) + ".";
            // `which` can find the expected binary while an alias hides it, so this sentence
            // explains a mismatch the paths alone would not show.
            if (!isPath(lookup)) {
                report += " The shell resolves an alias, function, or missing command.";
            }
            failed = true;
        }
    }

    // With nothing selected the result is false, even though no tool failed.
    const bool anySelected = php.has_value() || mysql.has_value();
    return CLIDiagnostic(report, anySelected && !failed, resolved);
}

} // namespace fenmarl
