#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace fenmarl::brewtool {

using Json = nlohmann::ordered_json;

// The formula table: one JSON file {"formulae": [ ... ]} whose entries use Homebrew's own
// formula keys (name, tap, versions.stable, revision, dependencies, keg_only, deprecated,
// service, caveats ...). Strings may hold "$HOMEBREW_PREFIX", replaced by the real prefix in every
// answer. Keys the table leaves out get Homebrew's empty values; "tap" defaults to
// "homebrew/core". One key is the stand-in's own and never printed: "keg", how `install` lays out
// the keg (see KegInstaller.hpp). A document that holds "machine": true is the stand-in's whole
// table, of which only what this machine runs is offered (see MachineOffer.hpp).
class FormulaTable {
public:
    // Throws ToolError when the file is missing or malformed.
    static FormulaTable load(const std::string& path);
    explicit FormulaTable(Json formulae);

    // Finds a formula by name, alias or old name; "user/repo/name" must also match its tap.
    const Json* find(const std::string& requested) const;
    const Json* findExact(const std::string& name) const;
    const std::vector<Json>& all() const { return formulae_; }

private:
    std::vector<Json> formulae_;
};

// Plain readers of one table entry.
std::string formulaName(const Json& formula);
std::optional<std::string> formulaTap(const Json& formula);
std::optional<std::string> stableVersion(const Json& formula);
// The version a fresh install gets: stable, plus "_<revision>" for a revision above zero.
std::optional<std::string> packageVersion(const Json& formula);
bool flag(const Json& formula, const char* key);
const Json* serviceDefinition(const Json& formula); // null without a service

// Replaces "$HOMEBREW_PREFIX" in every string of the value.
Json withPrefix(const Json& value, const std::string& prefix);
std::string withPrefix(const std::string& text, const std::string& prefix);

} // namespace fenmarl::brewtool
