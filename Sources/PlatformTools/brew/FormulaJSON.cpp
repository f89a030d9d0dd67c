/*
 * Builds the JSON description of one formula by merging three sources: the table entry, the
 * defaults in formulaKeys and the state on disk. formulaInfo walks the default list first, which
 * sets the order in which keys are added, and then appends what else the table holds.
 * installedKegs supplies the list of kegs from their receipts.
 */
#include "FormulaJSON.hpp"

#include <utility>

namespace fenmarl::brewtool {

namespace {

// Homebrew's keys of one formula, in its order, with the value printed when the table has none.
const std::vector<std::pair<const char*, Json>>& formulaKeys() {
    // Built once, on the first call. A nullptr here becomes a JSON null, so the key is still
    // printed when the table lacks it.
    static const std::vector<std::pair<const char*, Json>> keys = {
        {"name", nullptr},
        {"full_name", nullptr},
        {"tap", "homebrew/core"},
        {"oldnames", Json::array()},
        {"aliases", Json::array()},
        {"versioned_formulae", Json::array()},
        {"desc", nullptr},
        {"license", nullptr},
        {"homepage", nullptr},
        {"versions", Json{{"stable", nullptr}, {"head", nullptr}, {"bottle", true}}},
        {"urls", Json::object()},
        {"revision", 0},
        {"version_scheme", 0},
        {"bottle", Json::object()},
        {"pour_bottle_only_if", nullptr},
        {"keg_only", false},
        {"keg_only_reason", nullptr},
        {"options", Json::array()},
        {"build_dependencies", Json::array()},
        {"dependencies", Json::array()},
        {"test_dependencies", Json::array()},
        {"recommended_dependencies", Json::array()},
        {"optional_dependencies", Json::array()},
        {"uses_from_macos", Json::array()},
        {"uses_from_macos_bounds", Json::array()},
        {"requirements", Json::array()},
        {"conflicts_with", Json::array()},
        {"conflicts_with_reasons", Json::array()},
        {"link_overwrite", Json::array()},
        {"caveats", nullptr},
        {"installed", nullptr},
        {"linked_keg", nullptr},
        {"pinned", nullptr},
        {"outdated", nullptr},
        {"deprecated", false},
        {"deprecation_date", nullptr},
        {"deprecation_reason", nullptr},
        {"deprecation_replacement", nullptr},
        {"disabled", false},
        {"disable_date", nullptr},
        {"disable_reason", nullptr},
        {"disable_replacement", nullptr},
        {"post_install_defined", false},
        {"service", nullptr},
        {"tap_git_head", nullptr},
        {"ruby_source_path", nullptr},
        {"ruby_source_checksum", Json::object()},
    };
    return keys;
}

Json installedKegs(const std::string& name, const CellarState& cellar) {
    Json kegs = Json::array();
    // Kegs come oldest first, and a formula that is not installed gives an empty list, not null.
    for (const auto& version : cellar.installedVersions(name)) {
        const Json receipt = cellar.receipt(name, version);
        // An unreadable receipt arrives as an empty object, so every lookup then takes its
        // fallback and the keg is still listed with its version. A key that is present is passed
        // on as it is, even when it holds null.
        auto value = [&](const char* key, Json fallback) {
            const auto it = receipt.find(key);
            return it == receipt.end() ? fallback : *it;
        };
        kegs.push_back(Json{
            {"version", version},
            {"used_options", value("used_options", Json::array())},
            {"built_as_bottle", value("built_as_bottle", true)},
            {"poured_from_bottle", value("poured_from_bottle", true)},
            {"time", value("time", nullptr)},
            {"runtime_dependencies", value("runtime_dependencies", Json::array())},
            {"installed_as_dependency", value("installed_as_dependency", false)},
            {"installed_on_request", value("installed_on_request", true)},
        });
    }
    return kegs;
}

} // namespace

Json formulaInfo(const Json& formula, const CellarState& cellar) {
    const std::string name = formulaName(formula);
    // The prefix is filled into a copy; the caller's entry keeps its placeholders.
    const Json resolved = withPrefix(formula, cellar.homebrew.prefix);
    Json info = Json::object();
    for (const auto& [key, fallback] : formulaKeys()) {
        const std::string k = key;
        // The installed, linked_keg, pinned and outdated keys are always worked out from disk, so
        // values the table may hold for them are ignored.
        if (k == "installed") {
            info[k] = installedKegs(name, cellar);
        } else if (k == "linked_keg") {
            const auto linked = cellar.linkedVersion(name);
            // No usable link gives null, so the key stays in the output.
            info[k] = linked ? Json(*linked) : Json(nullptr);
        } else if (k == "pinned") {
            info[k] = cellar.pinned(name);
        } else if (k == "outdated") {
            info[k] = cellar.outdated(formula);
        } else if (k == "full_name" && !resolved.contains(k)) {
            info[k] = name;
        } else {
            const auto it = resolved.find(k);
            // The default stands in only for a missing key: a table that says "license": null
            // prints null, and one without "revision" prints 0.
            info[k] = it == resolved.end() ? fallback : *it;
        }
    }
    // Keys a fixture table adds beyond Homebrew's list are passed on; the keg recipe is ours alone.
    for (auto it = resolved.begin(); it != resolved.end(); ++it) {
        // Keys already set above are skipped, so the table cannot replace the state read from disk
        // here.
        if (it.key() != "keg" && !info.contains(it.key())) {
            info[it.key()] = it.value();
        }
    }
    return info;
}

} // namespace fenmarl::brewtool
