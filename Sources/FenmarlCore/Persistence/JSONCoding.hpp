#pragma once

#include "FenmarlCore/Models/Uuid.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace fenmarl {

struct SiteDatabase;
struct Project;
struct Preferences;

// ---- Writing the stored format -------------------------------------------------------------

// The bytes of a stored JSON file: pretty-printed with sorted keys, byte for byte as macOS's
// standard JSON encoder writes them with those two options, so a file reads and diffs the same
// on every platform we build for:
// two-space indent, `"key" : value`, one member per line, an empty array as "[\n\n<indent>]",
// "/" escaped as "\/", non-ASCII as raw UTF-8, control characters as \n \r \t \b \f or \u00xx,
// no trailing newline. Keys are ordered case-insensitively with digit runs compared as numbers,
// ties broken by plain order. Throws FenmarlError for a text that is not UTF-8 or a number that
// is not finite.
std::string encodePrettySorted(const nlohmann::json& value);

// A stored date is a JSON number: seconds since 2001-01-01 00:00:00 UTC.
double secondsSinceReferenceDate(std::chrono::system_clock::time_point date);
std::chrono::system_clock::time_point dateFromReferenceSeconds(double seconds);
nlohmann::json dateToJSON(std::chrono::system_clock::time_point date);

// ---- Strict reading -------------------------------------------------------------------------

// Reads one JSON object field by field under the stored-JSON rules: a required key must be
// present and of its JSON type; an optional key that is missing or null is absent; a text that
// names no case of an enumeration fails; keys the reader does not ask for are ignored. Values
// are not checked beyond their types. Every failure throws FenmarlError with a sentence that
// names the document and the key path, e.g.
// "The preferences could not be read: key "aliases" is missing at projects[0]."
// A reader refers into the JSON value it was built from; that value must outlive it.
class JSONReader {
public:
    // `document` names what is being read in error sentences ("preferences"); `path` locates
    // `object` inside it ("" at the top level, else e.g. "projects[0]"). Throws unless `object`
    // is a JSON object.
    JSONReader(const nlohmann::json& object, std::string document, std::string path = {});

    const std::string& document() const { return document_; }
    const std::string& path() const { return path_; }

    std::string requiredString(std::string_view key) const;
    std::optional<std::string> optionalString(std::string_view key) const;
    // An integral JSON number that fits an int.
    int requiredInt(std::string_view key) const;
    std::optional<int> optionalInt(std::string_view key) const;
    bool requiredBool(std::string_view key) const;
    std::optional<bool> optionalBool(std::string_view key) const;
    // A UUID's 36-character hyphenated text, either letter case.
    Uuid requiredUuid(std::string_view key) const;
    // Seconds since 2001-01-01 00:00:00 UTC, any JSON number within about 250 years of then.
    std::chrono::system_clock::time_point requiredDate(std::string_view key) const;
    std::optional<std::chrono::system_clock::time_point> optionalDate(std::string_view key) const;
    std::vector<std::string> requiredStringArray(std::string_view key) const;
    JSONReader requiredObject(std::string_view key) const;
    std::optional<JSONReader> optionalObject(std::string_view key) const;
    // One reader per element; every element must be an object.
    std::vector<JSONReader> requiredObjectArray(std::string_view key) const;

    // Enumerations stored as their raw-value text; `parse` maps the exact text to its case.
    template <typename Enum, typename Parse> Enum requiredEnum(std::string_view key, Parse parse) const {
        const std::string raw = requiredString(key);
        if (const std::optional<Enum> value = parse(raw)) {
            return *value;
        }
        failUnknownValue(key, raw);
    }
    template <typename Enum, typename Parse> std::optional<Enum> optionalEnum(std::string_view key, Parse parse) const {
        const std::optional<std::string> raw = optionalString(key);
        if (!raw) {
            return std::nullopt;
        }
        if (const std::optional<Enum> value = parse(*raw)) {
            return *value;
        }
        failUnknownValue(key, *raw);
    }

    // Throws the document's read error with `problem` (a sentence fragment) as its cause.
    [[noreturn]] void fail(std::string_view problem) const;

private:
    // The member, or null when the key is missing.
    const nlohmann::json* member(std::string_view key) const;
    const nlohmann::json& required(std::string_view key) const;
    // The member, or null when the key is missing or its value is null.
    const nlohmann::json* optional(std::string_view key) const;
    std::string pathOf(std::string_view key) const;
    [[noreturn]] void failType(std::string_view key, std::string_view expected, const nlohmann::json& found) const;
    [[noreturn]] void failUnknownValue(std::string_view key, std::string_view raw) const;

    const nlohmann::json* object_;
    std::string document_;
    std::string path_;
};

// Parses bytes as JSON; every refusal of the parser becomes a FenmarlError, never the library's own
// exception: malformed bytes (invalid UTF-8 included) give
// "The <document> could not be read: the data is not valid JSON (<where and why>).", and a
// number no double holds (1e999) "The <document> could not be read: the data holds a number out
// of range (<where and why>).". Nesting depth is not limited: the parser keeps no call stack for
// it, and nothing is recursive on the reading side.
nlohmann::json parseJSONDocument(std::string_view bytes, std::string_view document);

// ---- Records of the preferences file --------------------------------------------------------
// Writing leaves every absent optional out (never null). Reading follows the fields in
// declaration order and stops at the first that fails; nothing is re-validated (a stored
// database link is taken as it stands).

nlohmann::json siteDatabaseToJSON(const SiteDatabase& link);
SiteDatabase siteDatabaseFromJSON(const JSONReader& reader);

nlohmann::json projectToJSON(const Project& project);
Project projectFromJSON(const JSONReader& reader);

nlohmann::json preferencesToJSON(const Preferences& preferences);
// Reads the whole preferences document; any failure fails all of it.
Preferences preferencesFromJSON(const nlohmann::json& document);
// The bytes of "preferences.json" to Preferences (parse and read).
Preferences preferencesFromBytes(std::string_view bytes);

// nlohmann's conversion hooks, for `nlohmann::json j = value;` and `j.get<T>()`; reading goes
// through the strict readers above with the document named "preferences".
void to_json(nlohmann::json& json, const SiteDatabase& link);
void from_json(const nlohmann::json& json, SiteDatabase& link);
void to_json(nlohmann::json& json, const Project& project);
void from_json(const nlohmann::json& json, Project& project);
void to_json(nlohmann::json& json, const Preferences& preferences);
void from_json(const nlohmann::json& json, Preferences& preferences);

} // namespace fenmarl
