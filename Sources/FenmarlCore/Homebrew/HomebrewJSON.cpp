/*
 * Reads Homebrew's JSON documents into typed records and is strict about it: a missing required
 * key or a value of the wrong type throws FenmarlError and ends the whole reading. The helpers
 * build on one another: a member lookup finds the value, a type check converts it, and the
 * required and optional readers combine the two. The from_json overloads use these for formulae,
 * service rows and outdated items, and reach nested records through recordOf and recordsOf. Keys
 * that no overload asks for are ignored. Formula::dataDirectory works afterwards, on a formula
 * already filled in.
 */
#include "FenmarlCore/Homebrew/HomebrewJSON.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Models/Component.hpp"
#include "FenmarlCore/Services/CommandOption.hpp"

#include <limits>

namespace fenmarl {

namespace {

using nlohmann::json;

// The reading fails on the first broken key; HomebrewProvider::json replaces this text with its own
// sentence, so it only has to help whoever debugs a document.
[[noreturn]] void refuse(std::string_view key, std::string_view problem) {
    throw FenmarlError("Homebrew JSON key \"" + std::string(key) + "\" " + std::string(problem) + ".");
}

// The library's find reports "not found" on a value that is no object, so without this check a
// wrong type would look like an absent key. `what` only labels the error.
const json& objectOf(const json& value, std::string_view what) {
    if (!value.is_object()) {
        refuse(what, "is not an object");
    }
    return value;
}

// Missing and null are the same for an optional key.
const json* optionalMember(const json& object, std::string_view key) {
    // The returned pointer refers into `object`, so it is valid only as long as the document is.
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

// A null value is refused as missing too, since the lookup does not tell the two apart.
const json& requiredMember(const json& object, std::string_view key) {
    const json* value = optionalMember(object, key);
    if (value == nullptr) {
        refuse(key, "is missing");
    }
    return *value;
}

// Checking the type first makes the failure a FenmarlError that names the key, instead of the
// library's own exception.
std::string textOf(const json& value, std::string_view key) {
    if (!value.is_string()) {
        refuse(key, "is not a string");
    }
    return value.get<std::string>();
}

bool flagOf(const json& value, std::string_view key) {
    if (!value.is_boolean()) {
        refuse(key, "is not a boolean");
    }
    return value.get<bool>();
}

std::int64_t integerOf(const json& value, std::string_view key) {
    // The library counts unsigned values as integers, and one above the signed maximum would wrap
    // to a negative number when read. So 9223372036854775807 is accepted and 9223372036854775808
    // refused, as is a number with a fraction part such as 1.0.
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() &&
         value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
        refuse(key, "is not a 64-bit integer");
    }
    return value.get<std::int64_t>();
}

// One element of another type refuses the whole list, and the error names the list's key, not the
// position.
std::vector<std::string> textsOf(const json& value, std::string_view key) {
    if (!value.is_array()) {
        refuse(key, "is not an array");
    }
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const json& element : value) {
        texts.push_back(textOf(element, key));
    }
    return texts;
}

template <typename Record> Record recordOf(const json& value) {
    Record record;
    // The unqualified call finds the overload that belongs to Record by its argument type, so a
    // new record type needs a from_json in its own namespace and a default constructor.
    from_json(value, record);
    return record;
}

// Records keep the order of the array; an empty array gives an empty list.
template <typename Record> std::vector<Record> recordsOf(const json& value, std::string_view key) {
    if (!value.is_array()) {
        refuse(key, "is not an array");
    }
    std::vector<Record> records;
    records.reserve(value.size());
    for (const json& element : value) {
        records.push_back(recordOf<Record>(element));
    }
    return records;
}

std::string requiredText(const json& object, std::string_view key) {
    return textOf(requiredMember(object, key), key);
}

// As in the other optional readers, absent or null gives none, but a present value of the wrong
// type still throws.
std::optional<std::string> optionalText(const json& object, std::string_view key) {
    const json* value = optionalMember(object, key);
    return value ? std::optional(textOf(*value, key)) : std::nullopt;
}

std::optional<bool> optionalFlag(const json& object, std::string_view key) {
    const json* value = optionalMember(object, key);
    return value ? std::optional(flagOf(*value, key)) : std::nullopt;
}

std::optional<std::int64_t> optionalInteger(const json& object, std::string_view key) {
    const json* value = optionalMember(object, key);
    return value ? std::optional(integerOf(*value, key)) : std::nullopt;
}

std::optional<std::vector<std::string>> optionalTexts(const json& object, std::string_view key) {
    const json* value = optionalMember(object, key);
    return value ? std::optional(textsOf(*value, key)) : std::nullopt;
}

} // namespace

// Takes the directory from the command line of the formula's service, so there is none for a
// formula without a service or a run command, and none outside PostgreSQL and the MySQL family.
std::optional<std::string> Formula::dataDirectory() const {
    const std::optional<Component> component = ComponentRules::identify(name);
    if (!component || !(*component == Component::postgresql || isMySQLFamily(*component))) {
        return std::nullopt;
    }
    if (!service || !service->run) {
        return std::nullopt;
    }
    // PostgreSQL's server takes its data directory as -D, the MySQL family's servers as --datadir.
    const std::string option = *component == Component::postgresql ? "-D" : "--datadir";
    return commandOption(option, std::nullopt, *service->run);
}

// Every key is optional, so an empty object is a valid service with nothing set.
void from_json(const json& value, FormulaService& service) {
    const json& object = objectOf(value, "service");
    service.run = optionalTexts(object, "run");
    service.log_path = optionalText(object, "log_path");
    service.error_log_path = optionalText(object, "error_log_path");
    service.working_dir = optionalText(object, "working_dir");
}

void from_json(const json& value, Formula::Versions& versions) {
    // The "versions" object itself is required by the formula, yet it may lack a stable version.
    versions.stable = optionalText(objectOf(value, "versions"), "stable");
}

void from_json(const json& value, Formula::Keg& keg) {
    keg.version = requiredText(objectOf(value, "installed"), "version");
}

// Only the name and the versions object are required; a formula without any other key is still
// read.
void from_json(const json& value, Formula& formula) {
    const json& object = objectOf(value, "formulae");
    formula.name = requiredText(object, "name");
    formula.tap = optionalText(object, "tap");
    formula.versions = recordOf<Formula::Versions>(requiredMember(object, "versions"));
    const json* installed = optionalMember(object, "installed");
    // An absent key stays none while an empty array becomes an empty list;
    // HomebrewProvider::installation treats both as not installed.
    formula.installed = installed ? std::optional(recordsOf<Formula::Keg>(*installed, "installed")) : std::nullopt;
    formula.linked_keg = optionalText(object, "linked_keg");
    formula.versioned_formulae = optionalTexts(object, "versioned_formulae");
    formula.dependencies = optionalTexts(object, "dependencies");
    formula.recommended_dependencies = optionalTexts(object, "recommended_dependencies");
    formula.build_dependencies = optionalTexts(object, "build_dependencies");
    formula.disabled = optionalFlag(object, "disabled");
    formula.deprecated = optionalFlag(object, "deprecated");
    formula.keg_only = optionalFlag(object, "keg_only");
    const json* service = optionalMember(object, "service");
    formula.service = service ? std::optional(recordOf<FormulaService>(*service)) : std::nullopt;
}

// The "formulae" array must be present but may be empty. One broken formula fails the whole
// document.
void from_json(const json& value, FormulaResponse& response) {
    response.formulae = recordsOf<Formula>(requiredMember(objectOf(value, "document"), "formulae"), "formulae");
}

// A row needs only its name. A null pid or exit code reads as none, so it stays distinct from a
// real 0.
void from_json(const json& value, BrewService& service) {
    const json& object = objectOf(value, "service row");
    service.name = requiredText(object, "name");
    service.service_name = optionalText(object, "service_name");
    service.running = optionalFlag(object, "running");
    service.loaded = optionalFlag(object, "loaded");
    service.registered = optionalFlag(object, "registered");
    service.pid = optionalInteger(object, "pid");
    service.exit_code = optionalInteger(object, "exit_code");
    service.status = optionalText(object, "status");
    service.log_path = optionalText(object, "log_path");
    service.error_log_path = optionalText(object, "error_log_path");
}

// Both the installed and the current version are required here, unlike most keys of a formula;
// only the pinned flag may be absent.
void from_json(const json& value, BrewOutdated::Item& item) {
    const json& object = objectOf(value, "formulae");
    item.name = requiredText(object, "name");
    item.installed_versions = textsOf(requiredMember(object, "installed_versions"), "installed_versions");
    item.current_version = requiredText(object, "current_version");
    item.pinned = optionalFlag(object, "pinned");
}

// Reads only the "formulae" list, so other lists beside it in the document have no effect.
void from_json(const json& value, BrewOutdated& outdated) {
    outdated.formulae =
        recordsOf<BrewOutdated::Item>(requiredMember(objectOf(value, "document"), "formulae"), "formulae");
}

} // namespace fenmarl
