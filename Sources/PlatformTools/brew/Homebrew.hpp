#pragma once

#include <string>

namespace fenmarl::brewtool {

// The Homebrew installation this brew belongs to. Like Homebrew itself, the stand-in finds its
// prefix from where its own executable really lies: <prefix>/bin/brew.
struct Homebrew {
    std::string prefix;

    // Reads /proc/self/exe; throws ToolError when brew does not live in a bin folder.
    static Homebrew ofRunningExecutable();

    std::string cellar() const { return prefix + "/Cellar"; }
    std::string rack(const std::string& formula) const { return cellar() + "/" + formula; }
    std::string keg(const std::string& formula, const std::string& version) const {
        return rack(formula) + "/" + version;
    }
    std::string opt(const std::string& formula) const { return prefix + "/opt/" + formula; }
    std::string linkedRecord(const std::string& formula) const { return prefix + "/var/homebrew/linked/" + formula; }
    std::string pinnedRecord(const std::string& formula) const { return prefix + "/var/homebrew/pinned/" + formula; }
    // The formula table: the metadata a real Homebrew reads from its taps and API.
    std::string formulaTable() const { return prefix + "/Library/Homebrew/formulae.json"; }
};

// The Homebrew release this stand-in answers as.
inline constexpr const char* homebrewVersion = "4.5.8";

// True when the variable is set to a non-empty value (Homebrew's reading of its HOMEBREW_* switches).
bool environmentFlag(const char* name);

} // namespace fenmarl::brewtool
