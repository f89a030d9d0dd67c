#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace fenmarl::brewtool {

// The options and named arguments of one subcommand. Short and plural spellings are folded into
// their long names (-n → --dry-run, --formulae → --formula); "--json" alone means "--json=v1".
struct Arguments {
    std::set<std::string> flags;
    std::map<std::string, std::string> values; // "--json" → "v2"
    std::vector<std::string> names;

    bool has(const std::string& flag) const { return flags.count(flag) != 0; }
};

// Throws ToolError "invalid option: X" for an option the subcommand does not know.
Arguments parseArguments(const std::vector<std::string>& arguments, const std::set<std::string>& knownFlags,
                         const std::set<std::string>& knownValues);

// True when the arguments ask for help (--help or -h anywhere).
bool asksForHelp(const std::vector<std::string>& arguments);

} // namespace fenmarl::brewtool
