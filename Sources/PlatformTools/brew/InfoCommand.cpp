/*
 * Answers the two query commands, formula information as JSON and prefix paths, from the formula
 * table and the Cellar. Both parse their arguments first, then load the table and resolve names
 * through it, and a ToolError ends the run on bad input. The information command also brings
 * installed kegs up to date before it reads the Cellar, so a query may write to disk. It gathers
 * its whole answer before printing; the prefix command prints name by name.
 */
#include "Arguments.hpp"
#include "CellarState.hpp"
#include "Commands.hpp"
#include "FormulaJSON.hpp"
#include "FormulaTable.hpp"
#include "KegInstaller.hpp"
#include "ToolError.hpp"

#include <algorithm>
#include <iostream>

namespace fenmarl::brewtool {

int runInfo(const Homebrew& homebrew, const std::vector<std::string>& arguments) {
    const Arguments parsed = parseArguments(
        arguments, {"--installed", "--formula", "--cask", "--verbose", "--debug", "--quiet"}, {"--json"});
    if (parsed.has("--cask")) {
        throw ToolError("Casks are not available in this Homebrew.");
    }
    const auto json = parsed.values.find("--json");
    if (json == parsed.values.end()) {
        throw ToolError("This Homebrew prints formula information as JSON only: pass --json=v2.");
    }
    if (json->second != "v1" && json->second != "v2") {
        throw ToolError("invalid JSON version: " + json->second);
    }
    const FormulaTable table = FormulaTable::load(homebrew.formulaTable());
    // Refresh problems with a keg that raise a ToolError become warnings on standard error, so
    // they neither stop the query nor mix with the JSON on standard output.
    refreshInstalledKegs(homebrew, table);
    const CellarState cellar{homebrew};
    std::vector<const Json*> chosen;
    if (parsed.has("--installed")) {
        if (!parsed.names.empty()) {
            throw ToolError("--installed cannot be combined with formula names.");
        }
        for (const auto& name : cellar.installedFormulae()) {
            // Rack names are looked up exactly, without aliases or old names. An installed formula
            // that the table does not know is left out silently.
            if (const Json* formula = table.findExact(name); formula != nullptr) {
                chosen.push_back(formula);
            }
        }
    } else {
        if (parsed.names.empty()) {
            throw ToolError("Invalid usage: This command requires at least 1 formula argument or --installed.");
        }
        // Every name is resolved before anything is printed: one unknown name fails the whole run.
        for (const auto& name : parsed.names) {
            const Json* formula = table.find(name);
            if (formula == nullptr) {
                throw ToolError("No available formula with the name \"" + name + "\".");
            }
            // Comparing pointers to table entries drops repeats even when one formula is asked for
            // by its name and again by an alias. The first mention decides the position.
            if (std::find(chosen.begin(), chosen.end(), formula) == chosen.end()) {
                chosen.push_back(formula);
            }
        }
    }
    Json formulae = Json::array();
    for (const Json* formula : chosen) {
        formulae.push_back(formulaInfo(*formula, cellar));
    }
    // v1 prints the bare array; v2 wraps it in an object whose "casks" is an empty array. With no
    // matching installed formula, v1 gives [] and v2 still has both keys.
    const Json document = json->second == "v2" ? Json{{"formulae", formulae}, {"casks", Json::array()}} : formulae;
    std::cout << document.dump(2) << "\n";
    return 0;
}

// Without names only the prefix is printed and the table is never loaded, so this form works even
// when the table is missing.
int runPrefix(const Homebrew& homebrew, const std::vector<std::string>& arguments) {
    const Arguments parsed = parseArguments(arguments, {"--formula", "--verbose", "--debug", "--quiet"}, {});
    if (parsed.names.empty()) {
        std::cout << homebrew.prefix << "\n";
        return 0;
    }
    const FormulaTable table = FormulaTable::load(homebrew.formulaTable());
    for (const auto& name : parsed.names) {
        const Json* formula = table.find(name);
        if (formula == nullptr) {
            throw ToolError("No available formula with the name \"" + name + "\".");
        }
        // The path uses the entry's real name, so an alias gives the same opt path as the name
        // itself. Nothing checks that the formula is installed.
        std::cout << homebrew.opt(formulaName(*formula)) << "\n";
    }
    return 0;
}

} // namespace fenmarl::brewtool
