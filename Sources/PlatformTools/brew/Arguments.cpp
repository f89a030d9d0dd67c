/*
 * Sorts a subcommand's arguments into flags, options with values and plain names, checking each
 * option against the sets the caller passes in. The first unknown option throws, so a returned
 * result holds only options the subcommand knows.
 */
#include "Arguments.hpp"

#include "ToolError.hpp"

namespace fenmarl::brewtool {

namespace {

std::string canonicalFlag(const std::string& flag) {
    static const std::map<std::string, std::string> spellings = {
        {"-n", "--dry-run"}, {"-q", "--quiet"},           {"-v", "--verbose"},   {"-d", "--debug"},
        {"-f", "--force"},   {"--formulae", "--formula"}, {"--casks", "--cask"}, {"-g", "--greedy"},
    };
    const auto it = spellings.find(flag);
    return it == spellings.end() ? flag : it->second;
}

} // namespace

Arguments parseArguments(const std::vector<std::string>& arguments, const std::set<std::string>& knownFlags,
                         const std::set<std::string>& knownValues) {
    Arguments parsed;
    for (const auto& argument : arguments) {
        if (argument.empty() || argument[0] != '-') {
            parsed.names.push_back(argument);
            continue;
        }
        // Split at the first equals sign: "--json=v2" gives "--json" and "v2", and later signs
        // stay in the value. When an option is repeated, its last value wins.
        const auto equals = argument.find('=');
        if (equals != std::string::npos) {
            const std::string name = argument.substr(0, equals);
            if (knownValues.count(name) == 0) {
                throw ToolError("invalid option: " + argument);
            }
            parsed.values[name] = argument.substr(equals + 1);
            continue;
        }
        // Comes before the flag lookup, which would reject a bare "--json" known only as an option
        // with a value.
        if (argument == "--json" && knownValues.count("--json") != 0) {
            parsed.values["--json"] = "v1";
            continue;
        }
        const std::string flag = canonicalFlag(argument);
        if (knownFlags.count(flag) == 0) {
            // Names the argument as it was typed, not its long spelling.
            throw ToolError("invalid option: " + argument);
        }
        parsed.flags.insert(flag);
    }
    return parsed;
}

bool asksForHelp(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            return true;
        }
    }
    return false;
}

} // namespace fenmarl::brewtool
