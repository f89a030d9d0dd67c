/*
 * Reports the installed formulae that CellarState judges outdated against the formula table.
 * runOutdated gathers candidates, either from the whole cellar or from the names given, keeps the
 * outdated ones and has outdatedItem turn each into a JSON row. The JSON output and the plain
 * lines are both printed from those rows, so they show the same facts. A name that fails to
 * resolve ends the run before anything is printed.
 */
#include "Arguments.hpp"
#include "CellarState.hpp"
#include "Commands.hpp"
#include "Files.hpp"
#include "FormulaTable.hpp"
#include "ToolError.hpp"
#include "Version.hpp"

#include <iostream>

namespace fenmarl::brewtool {

namespace {

Json outdatedItem(const Json& formula, const CellarState& cellar) {
    const std::string name = formulaName(formula);
    const std::string current = *packageVersion(formula);
    Json versions = Json::array();
    for (const auto& version : cellar.installedVersions(name)) {
        if (compareVersions(version, current) < 0) {
            versions.push_back(version);
        }
    }
    const bool pinned = cellar.pinned(name);
    // The pin record is read as a link whose last path part is the pinned version, so a target
    // ending in /1.1 gives 1.1. An empty result becomes null in the row.
    const std::string pinnedTarget = pinned ? baseName(readLink(cellar.homebrew.pinnedRecord(name))) : std::string();
    return Json{{"name", name},
                {"installed_versions", versions},
                {"current_version", current},
                {"pinned", pinned},
                {"pinned_version", pinnedTarget.empty() ? Json(nullptr) : Json(pinnedTarget)}};
}

} // namespace

int runOutdated(const Homebrew& homebrew, const std::vector<std::string>& arguments) {
    const Arguments parsed = parseArguments(
        arguments, {"--formula", "--cask", "--quiet", "--verbose", "--debug", "--greedy", "--fetch-HEAD"}, {"--json"});
    const FormulaTable table = FormulaTable::load(homebrew.formulaTable());
    const CellarState cellar{homebrew};
    std::vector<const Json*> candidates;
    if (parsed.names.empty()) {
        for (const auto& name : cellar.installedFormulae()) {
            // An installed formula that the table does not list is passed over silently, whereas
            // an unknown name on the command line is an error.
            if (const Json* formula = table.findExact(name); formula != nullptr) {
                candidates.push_back(formula);
            }
        }
    } else {
        for (const auto& name : parsed.names) {
            const Json* formula = table.find(name);
            if (formula == nullptr) {
                throw ToolError("No available formula with the name \"" + name + "\".");
            }
            if (cellar.installedVersions(formulaName(*formula)).empty()) {
                throw ToolError("No such keg: " + homebrew.rack(formulaName(*formula)));
            }
            candidates.push_back(formula);
        }
    }
    Json items = Json::array();
    // With --cask no row is added, so the exit code is 0, but named formulae have still been
    // checked above.
    if (!parsed.has("--cask")) {
        for (const Json* formula : candidates) {
            if (cellar.outdated(*formula)) {
                items.push_back(outdatedItem(*formula, cellar));
            }
        }
    }
    const auto json = parsed.values.find("--json");
    if (json != parsed.values.end()) {
        if (json->second != "v1" && json->second != "v2") {
            throw ToolError("invalid JSON version: " + json->second);
        }
        // v1 prints the bare array of rows; v2 wraps it in an object beside an empty cask list.
        const Json document = json->second == "v2" ? Json{{"formulae", items}, {"casks", Json::array()}} : items;
        std::cout << document.dump(2) << "\n";
    } else {
        for (const auto& item : items) {
            std::cout << item["name"].get<std::string>();
            if (parsed.has("--verbose")) {
                std::string installed;
                for (const auto& version : item["installed_versions"]) {
                    installed += (installed.empty() ? "" : ", ") + version.get<std::string>();
                }
                std::cout << " (" << installed << ") < " << item["current_version"].get<std::string>();
                if (item["pinned"].get<bool>()) {
                    std::cout << " [pinned at " << item["pinned_version"].get<std::string>() << "]";
                }
            }
            std::cout << "\n";
        }
    }
    // As Homebrew does: only named formulae that turn out outdated make the run fail.
    return !parsed.names.empty() && !items.empty() ? 1 : 0;
}

} // namespace fenmarl::brewtool
