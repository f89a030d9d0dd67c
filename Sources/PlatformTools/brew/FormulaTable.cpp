/*
 * Loads the formula table and answers lookups on it. Loading parses the file, checks every entry
 * and only then builds the table, so the names and paths in it can be used to form folders.
 * Lookups return pointers into the table's own list, which stay valid only while the table lives
 * and is unchanged. The free functions read single fields of an entry and mostly treat a missing
 * or wrongly typed one as absent.
 */
#include "FormulaTable.hpp"

#include "Files.hpp"
#include "MachineOffer.hpp"
#include "ToolError.hpp"

#include <algorithm>

namespace fenmarl::brewtool {

namespace {

// A key that is missing or not a list counts as no match. Entries that are not strings are passed
// over, because converting them would throw.
bool hasName(const Json& formula, const char* key, const std::string& name) {
    const auto it = formula.find(key);
    if (it == formula.end() || !it->is_array()) {
        return false;
    }
    for (const auto& entry : *it) {
        if (entry.is_string() && entry.get<std::string>() == name) {
            return true;
        }
    }
    return false;
}

// The text as JSON writes it, so a NUL or a line break in a refused entry shows in the message.
std::string quoted(const std::string& text) {
    return Json(text).dump();
}

// Names and versions become one folder each (Cellar/<name>/<version>, opt/<name>): anything that
// is not a single plain component would lay out or remove folders outside the prefix.
bool singleComponent(const std::string& text) {
    // The length 2 is needed: without it the text would end at the NUL and only the slash would be
    // searched for.
    return !text.empty() && text != "." && text != ".." &&
           text.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// Paths inside a keg ("bin/nginx") may have several components, but none may climb out of it.
bool insideKeg(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) {
        return false;
    }
    // Compares whole components. In "bin/../x" the first round sees "bin", then from moves to 4
    // and ".." is found; a file named "..x" passes.
    std::size_t from = 0;
    while (from <= path.size()) {
        const std::size_t slash = std::min(path.find('/', from), path.size());
        if (path.compare(from, slash - from, "..") == 0) {
            return false;
        }
        from = slash + 1;
    }
    return true;
}

// The name is checked first because the later messages quote it. A missing version or keg recipe
// is allowed; a bad value throws and so stops the load.
void checkEntry(const Json& formula, const std::string& table) {
    if (!formula.is_object() || !formula.contains("name") || !formula["name"].is_string()) {
        throw ToolError("The formula table at " + table + " has an entry without a name.");
    }
    const std::string name = formulaName(formula);
    if (!singleComponent(name)) {
        throw ToolError("The formula table at " + table + " has an entry named " + quoted(name) +
                        ", which is not a single folder name.");
    }
    if (const auto version = stableVersion(formula); version && !singleComponent(*version)) {
        throw ToolError("The formula table at " + table + " gives " + name + " the version " + quoted(*version) +
                        ", which is not a single folder name.");
    }
    const auto keg = formula.find("keg");
    if (keg == formula.end() || !keg->is_object()) {
        return;
    }
    auto checkPath = [&](const std::string& path) {
        if (!insideKeg(path)) {
            throw ToolError("The formula table at " + table + " gives " + name + " the keg path " + quoted(path) +
                            ", which does not stay inside the keg.");
        }
    };
    // In these three objects the keys are the keg paths. A section that is absent or not an object
    // has nothing to check.
    for (const char* key : {"links", "wrappers", "mysqld_safe"}) {
        const auto paths = keg->find(key);
        if (paths == keg->end() || !paths->is_object()) {
            continue;
        }
        for (const auto& [path, value] : paths->items()) {
            checkPath(path);
            // The safe wrapper's server is a program of the same keg.
            if (std::string(key) == "mysqld_safe" && value.is_string()) {
                checkPath(value.get<std::string>());
            }
        }
    }
}

} // namespace

FormulaTable FormulaTable::load(const std::string& path) {
    if (!exists(path)) {
        throw ToolError("The formula table is missing at " + path + ".");
    }
    Json document;
    try {
        document = Json::parse(readTextFile(path));
    } catch (const Json::exception& error) {
        throw ToolError("The formula table at " + path + " is not valid JSON: " + error.what());
    }
    const auto formulae = document.find("formulae");
    // find on a document that is not an object gives end(), so testing the kind afterwards still
    // works.
    if (!document.is_object() || formulae == document.end() || !formulae->is_array()) {
        throw ToolError("The formula table at " + path + " has no \"formulae\" list.");
    }
    // Runs before the list is used at all, so one bad entry refuses the whole table.
    for (const auto& formula : *formulae) {
        checkEntry(formula, path);
    }
    // Only the JSON value true counts here; 1 or "true" leaves the list as written.
    if (const auto machine = document.find("machine"); machine != document.end() && *machine == true) {
        return FormulaTable(offeredOnThisMachine(*formulae, path));
    }
    return FormulaTable(*formulae);
}

// Takes the list by value, so its entries can be moved instead of copied again.
FormulaTable::FormulaTable(Json formulae) {
    for (auto& formula : formulae) {
        formulae_.push_back(std::move(formula));
    }
}

// With duplicate names the first entry wins.
const Json* FormulaTable::findExact(const std::string& name) const {
    for (const auto& formula : formulae_) {
        if (formulaName(formula) == name) {
            return &formula;
        }
    }
    return nullptr;
}

const Json* FormulaTable::find(const std::string& requested) const {
    std::string name = requested;
    std::optional<std::string> tap;
    const auto slash = requested.rfind('/');
    if (slash != std::string::npos) {
        tap = requested.substr(0, slash);
        name = requested.substr(slash + 1);
        // A tap is written as two parts: "homebrew/core/nginx" splits into "homebrew/core" and
        // "nginx", while "core/nginx" is refused because "core" has no slash.
        if (std::count(tap->begin(), tap->end(), '/') != 1) {
            return nullptr;
        }
    }
    // A request without a tap accepts a formula from any tap.
    auto tapMatches = [&](const Json& formula) { return !tap || formulaTap(formula) == tap; };
    // A formula's own name goes before another's alias. If its tap differs from the one asked for,
    // the search goes on through aliases and old names.
    if (const Json* exact = findExact(name); exact != nullptr && tapMatches(*exact)) {
        return exact;
    }
    for (const auto& formula : formulae_) {
        if ((hasName(formula, "aliases", name) || hasName(formula, "oldnames", name)) && tapMatches(formula)) {
            return &formula;
        }
    }
    return nullptr;
}

std::string formulaName(const Json& formula) {
    // Throws when the name is missing or no string; checkEntry has ruled that out for entries it
    // has passed.
    return formula.at("name").get<std::string>();
}

// A missing key means the core tap, but a null or other non-string means no tap, and such a
// formula is found only by requests that name none.
std::optional<std::string> formulaTap(const Json& formula) {
    const auto it = formula.find("tap");
    if (it == formula.end()) {
        return "homebrew/core";
    }
    return it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
}

std::optional<std::string> stableVersion(const Json& formula) {
    const auto versions = formula.find("versions");
    if (versions == formula.end() || !versions->is_object()) {
        return std::nullopt;
    }
    const auto stable = versions->find("stable");
    if (stable == versions->end() || !stable->is_string()) {
        return std::nullopt;
    }
    return stable->get<std::string>();
}

// Version "1.25.3" with revision 1 gives "1.25.3_1"; revision 0 or none adds nothing. Without a
// stable version the revision is not used.
std::optional<std::string> packageVersion(const Json& formula) {
    auto version = stableVersion(formula);
    const auto revision = formula.find("revision");
    if (version && revision != formula.end() && revision->is_number_integer() && revision->get<long long>() > 0) {
        *version += "_" + std::to_string(revision->get<long long>());
    }
    return version;
}

// Missing keys and values that are not booleans read as false.
bool flag(const Json& formula, const char* key) {
    const auto it = formula.find(key);
    return it != formula.end() && it->is_boolean() && it->get<bool>();
}

// The pointer leads into the entry passed in, so that entry must outlive it; a null service gives
// nullptr.
const Json* serviceDefinition(const Json& formula) {
    const auto it = formula.find("service");
    return it != formula.end() && it->is_object() ? &*it : nullptr;
}

std::string withPrefix(const std::string& text, const std::string& prefix) {
    static const std::string placeholder = "$HOMEBREW_PREFIX";
    std::string result;
    std::size_t from = 0;
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, from)) {
        result.append(text, from, at - from).append(prefix);
        // The search goes on after the placeholder in the source text, so an inserted prefix is
        // never scanned itself. In "$HOMEBREW_PREFIX/bin" from becomes 16, and "/bin" is appended
        // at the end.
        from = at + placeholder.size();
    }
    return result.append(text, from, std::string::npos);
}

// Goes down through lists and objects and changes string values only; object keys, numbers,
// booleans and nulls stay as they are.
Json withPrefix(const Json& value, const std::string& prefix) {
    if (value.is_string()) {
        return withPrefix(value.get<std::string>(), prefix);
    }
    if (value.is_array() || value.is_object()) {
        Json copy = value;
        for (auto it = copy.begin(); it != copy.end(); ++it) {
            *it = withPrefix(*it, prefix);
        }
        return copy;
    }
    return value;
}

} // namespace fenmarl::brewtool
