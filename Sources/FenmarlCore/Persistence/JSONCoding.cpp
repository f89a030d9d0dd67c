/*
 * Carries the stored records between C++ values, nlohmann::json trees and text. On the way out a
 * record becomes a JSON object, and encodePrettySorted writes the tree in a fixed key order and
 * number format. On the way in parseJSONDocument builds the tree and JSONReader picks values from
 * it by key, carrying the document's name and the path so far so that a fault names its exact
 * place. Readers only point into the tree, which must stay alive and unaltered while they are
 * used. A fault in the data leaves as a FenmarlError, and no half-read record is returned.
 */
#include "FenmarlCore/Persistence/JSONCoding.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/SiteDatabase.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace fenmarl {

namespace {

// ---- Writer ---------------------------------------------------------------------------------

// 2001-01-01 00:00:00 UTC on the Unix clock.
constexpr std::chrono::seconds referenceDateOffset{978'307'200};

[[noreturn]] void failEncoding(std::string_view cause) {
    throw FenmarlError("The data could not be encoded: " + std::string(cause) + ".");
}

// The scalars of a UTF-8 text; absent when the text is not well-formed UTF-8.
std::optional<std::vector<UChar32>> scalars(std::string_view text) {
    std::vector<UChar32> result;
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t index = 0;
    while (index < length) {
        UChar32 scalar = 0;
        // U8_NEXT moves index past the whole sequence, so it is the loop's only step, and it sets
        // a negative scalar for an ill-formed sequence.
        U8_NEXT(bytes, index, length, scalar);
        if (scalar < 0) {
            return std::nullopt;
        }
        result.push_back(scalar);
    }
    return result;
}

// ASCII digits only: digits of other scripts compare as ordinary characters in the key order.
bool isDigit(UChar32 c) {
    return c >= '0' && c <= '9';
}

// The end of the run of ASCII digits that starts at `start`.
std::size_t digitRunEnd(const std::vector<UChar32>& text, std::size_t start) {
    std::size_t end = start;
    while (end < text.size() && isDigit(text[end])) {
        ++end;
    }
    return end;
}

// Compares two digit runs by their value: leading zeros do not count.
int compareDigitRuns(const std::vector<UChar32>& a, std::size_t aStart, std::size_t aEnd, const std::vector<UChar32>& b,
                     std::size_t bStart, std::size_t bEnd) {
    // Stops at the last digit, so "000" keeps one zero and equals "0" instead of shrinking to an
    // empty run.
    while (aStart + 1 < aEnd && a[aStart] == '0') {
        ++aStart;
    }
    while (bStart + 1 < bEnd && b[bStart] == '0') {
        ++bStart;
    }
    // With leading zeros gone, the longer run is the larger number: "2" against "10" is one digit
    // against two. No run is converted to an integer, so its length cannot overflow anything.
    if (aEnd - aStart != bEnd - bStart) {
        return aEnd - aStart < bEnd - bStart ? -1 : 1;
    }
    for (; aStart < aEnd; ++aStart, ++bStart) {
        if (a[aStart] != b[bStart]) {
            return a[aStart] < b[bStart] ? -1 : 1;
        }
    }
    return 0;
}

// Case-insensitive comparison in which runs of digits compare as numbers ("key2" before "key10").
int compareCaselessNumeric(const std::vector<UChar32>& a, const std::vector<UChar32>& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // When both sides hold a digit, both stand at the start of a run: runs are consumed whole,
        // and a digit against a non-digit ends the comparison below.
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::size_t aEnd = digitRunEnd(a, i);
            const std::size_t bEnd = digitRunEnd(b, j);
            if (const int order = compareDigitRuns(a, i, aEnd, b, j, bEnd); order != 0) {
                return order;
            }
            i = aEnd;
            j = bEnd;
            continue;
        }
        // Folds one scalar to one scalar, so both indexes advance in step; foldings that would
        // lengthen the text are not applied.
        const UChar32 foldedA = u_foldCase(a[i], U_FOLD_CASE_DEFAULT);
        const UChar32 foldedB = u_foldCase(b[j], U_FOLD_CASE_DEFAULT);
        if (foldedA != foldedB) {
            return foldedA < foldedB ? -1 : 1;
        }
        ++i;
        ++j;
    }
    // Everything up to here was equal, so the text with something left is the greater: "port"
    // comes before "port2".
    if (i < a.size()) {
        return 1;
    }
    return j < b.size() ? -1 : 0;
}

// The key order of the stored format; keys equal under the caseless numeric order keep a fixed
// order by their plain bytes.
bool keyPrecedes(const std::string& a, const std::string& b) {
    const std::optional<std::vector<UChar32>> aScalars = scalars(a);
    const std::optional<std::vector<UChar32>> bScalars = scalars(b);
    if (aScalars && bScalars) {
        if (const int order = compareCaselessNumeric(*aScalars, *bScalars); order != 0) {
            return order < 0;
        }
    }
    // Distinct keys can tie above: "007" and "7" have the same value, "Key" and "key" the same
    // letters. Their bytes then put "007" and "Key" first, which keeps the output the same from
    // one run to the next.
    return a < b;
}

void appendIndent(std::string& out, int depth) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void appendString(std::string& out, std::string_view text) {
    // The whole text is decoded before the opening quote is written, so ill-formed text fails
    // without leaving part of a string in the output.
    const std::optional<std::vector<UChar32>> decoded = scalars(text);
    if (!decoded) {
        failEncoding("a text is not valid UTF-8");
    }
    constexpr std::string_view hex = "0123456789abcdef";
    out.push_back('"');
    for (const UChar32 scalar : *decoded) {
        switch (scalar) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        // JSON permits this escape but does not need it. Without it the value would read back the
        // same, but the written bytes would change: "/srv" is stored as "\/srv".
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (scalar < 0x20) {
                out += "\\u00";
                out.push_back(hex[static_cast<std::size_t>(scalar >> 4)]);
                out.push_back(hex[static_cast<std::size_t>(scalar & 0x0F)]);
            } else {
                // A scalar takes at most four bytes in UTF-8. The append macro does no checking of
                // its own and relies on scalars() having accepted the text.
                char buffer[4];
                std::int32_t length = 0;
                U8_APPEND_UNSAFE(buffer, length, scalar);
                out.append(buffer, static_cast<std::size_t>(length));
            }
        }
    }
    out.push_back('"');
}

// The shortest text that reads back as the same double, in plain decimal notation between 1e-4
// and 2^54 and in exponent notation outside ("1e-05", "2e+20"), never with a ".0" tail.
void appendDouble(std::string& out, double value) {
    // JSON has no form for NaN or infinity, while to_chars would write them as words that no JSON
    // reader accepts.
    if (!std::isfinite(value)) {
        failEncoding("a number is not finite");
    }
    char buffer[400];
    const double magnitude = std::fabs(value);
    // Zero is singled out because it lies below 1e-4 and would otherwise come out as "0e+00". The
    // bounds themselves stay plain, 0.0001 for one, and they keep fixed notation far shorter than
    // the buffer. A whole number loses its fraction, so 60.0 is written as "60" and parses back as
    // an integer.
    const bool exponent = magnitude != 0 && (magnitude < 1e-4 || magnitude > 0x1p54);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    out.append(buffer, result.ptr);
}

// Declared ahead because containers and values call each other, one level of recursion for each
// level of nesting. The caller has already written the indent of the value's first line; depth
// serves the lines after it.
void appendValue(std::string& out, const nlohmann::json& value, int depth);

// Shared by arrays and objects; appendMember writes one member without its indent or comma. At
// depth 0 the array [1,2] becomes "[", "  1,", "  2" and "]" on four lines. An empty container
// still gets both line breaks, which leaves a blank line between its brackets.
template <typename Members, typename AppendMember>
void appendContainer(std::string& out, char open, char close, const Members& members, int depth,
                     AppendMember appendMember) {
    out.push_back(open);
    out.push_back('\n');
    bool first = true;
    for (const auto& member : members) {
        if (!first) {
            out += ",\n";
        }
        first = false;
        appendIndent(out, depth + 1);
        appendMember(member);
    }
    out.push_back('\n');
    appendIndent(out, depth);
    out.push_back(close);
}

void appendObject(std::string& out, const nlohmann::json& object, int depth) {
    // Pointers into the object spare a copy of each subtree while sorting; they hold because the
    // object is not changed here.
    std::vector<std::pair<const std::string*, const nlohmann::json*>> members;
    for (const auto& [key, member] : object.items()) {
        members.emplace_back(&key, &member);
    }
    // The library iterates an object in its own order, which is not the stored format's, so the
    // members are sorted again at each level.
    std::ranges::sort(members, [](const auto& a, const auto& b) { return keyPrecedes(*a.first, *b.first); });
    appendContainer(out, '{', '}', members, depth, [&](const auto& member) {
        appendString(out, *member.first);
        out += " : ";
        appendValue(out, *member.second, depth + 1);
    });
}

void appendValue(std::string& out, const nlohmann::json& value, int depth) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        out += "null";
        break;
    case nlohmann::json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    // Signed and unsigned integers are separate types in the library. Reading both as signed would
    // turn values above the signed 64-bit maximum negative.
    case nlohmann::json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        break;
    case nlohmann::json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        break;
    case nlohmann::json::value_t::number_float:
        appendDouble(out, value.get<double>());
        break;
    case nlohmann::json::value_t::string:
        appendString(out, value.get_ref<const std::string&>());
        break;
    case nlohmann::json::value_t::array:
        appendContainer(out, '[', ']', value, depth,
                        [&](const nlohmann::json& element) { appendValue(out, element, depth + 1); });
        break;
    case nlohmann::json::value_t::object:
        appendObject(out, value, depth);
        break;
    // Neither can come from parsed JSON text, only from a tree built in code.
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
        failEncoding("a value has no JSON form");
    }
}

// ---- Reader ---------------------------------------------------------------------------------

std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return "a Boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return "an integer";
    // The library goes by notation, not value: 8080.0 in the text is a fractional number here
    // although it is whole.
    case nlohmann::json::value_t::number_float:
        return "a fractional number";
    case nlohmann::json::value_t::string:
        return "a string";
    case nlohmann::json::value_t::array:
        return "an array";
    case nlohmann::json::value_t::object:
        return "an object";
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
        break;
    }
    return "an unknown value";
}

// A text quoted as a JSON string literal, so that whatever it holds shows plainly in a sentence.
std::string jsonQuoted(std::string_view text) {
    std::string out;
    // Used while another error is being worded, so ill-formed text must not replace that error
    // with an encoding one. It is decoded and written again instead.
    try {
        appendString(out, text);
    } catch (const FenmarlError&) {
        out.clear();
        // Before "::" the lookup considers only namespaces and types, so this names the namespace
        // although the parameter is also called text.
        appendString(out, text::decodeUTF8(text));
    }
    return out;
}

// At the top level the path is empty and the sentence simply goes without a place.
std::string location(const std::string& path) {
    return path.empty() ? std::string() : " at " + path;
}

// Paths grow from the outside in: "projects[2]" and "databaseLink" give
// "projects[2].databaseLink", and at the top level the key stands alone without a dot.
std::string joinPath(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string indexedPath(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

} // namespace

// The text ends at the last bracket or value, with no line break after it. A failure throws before
// anything is returned, so a caller never holds partial text.
std::string encodePrettySorted(const nlohmann::json& value) {
    std::string out;
    appendValue(out, value, 0);
    return out;
}

// Dates before 2001 come out negative: the Unix epoch is -978307200. A double near 8e8 has steps
// of about 0.12 microseconds, so finer clock digits are lost and a date read back may differ
// slightly from the one written.
double secondsSinceReferenceDate(std::chrono::system_clock::time_point date) {
    const auto sinceReference = date.time_since_epoch() - referenceDateOffset;
    return std::chrono::duration<double>(sinceReference).count();
}

// The caller must keep the number within the clock's range, since converting one beyond it is
// undefined; requiredDate checks this first. Fractions finer than a clock tick are cut toward
// zero.
std::chrono::system_clock::time_point dateFromReferenceSeconds(double seconds) {
    const auto sinceReference =
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
    return std::chrono::system_clock::time_point(referenceDateOffset + sinceReference);
}

nlohmann::json dateToJSON(std::chrono::system_clock::time_point date) {
    return secondsSinceReferenceDate(date);
}

// Keeps a pointer to the object, not a copy, so a temporary must not be passed unless the reader
// ends with it. The body uses path_ and document_ because the parameters have been moved from.
JSONReader::JSONReader(const nlohmann::json& object, std::string document, std::string path)
    : object_(&object), document_(std::move(document)), path_(std::move(path)) {
    if (!object.is_object()) {
        fail((path_.empty() ? std::string("the top level") : "the value at " + path_) + " must be an object, not " +
             describe(object));
    }
}

// Always throws, and callers rely on that: the code after a failed check uses the value without
// testing it again. It adds the full stop, so problem is a bare phrase, as in: The preferences
// could not be read: key "name" is missing at projects[0].
void JSONReader::fail(std::string_view problem) const {
    throw FenmarlError("The " + document_ + " could not be read: " + std::string(problem) + ".");
}

const nlohmann::json* JSONReader::member(std::string_view key) const {
    const auto found = object_->find(std::string(key));
    return found == object_->end() ? nullptr : &*found;
}

// Only an absent key counts as missing. An explicit null is returned, and the typed readers then
// refuse it with "must be a string, not null" or the like.
const nlohmann::json& JSONReader::required(std::string_view key) const {
    const nlohmann::json* value = member(key);
    if (!value) {
        fail("key " + jsonQuoted(key) + " is missing" + location(path_));
    }
    return *value;
}

// Absent and null mean the same here: no value. The optional readers below build on this test and
// then call their required counterpart, so a value that is present with the wrong type still fails
// instead of reading as none.
const nlohmann::json* JSONReader::optional(std::string_view key) const {
    const nlohmann::json* value = member(key);
    return value && !value->is_null() ? value : nullptr;
}

std::string JSONReader::pathOf(std::string_view key) const {
    return joinPath(path_, key);
}

void JSONReader::failType(std::string_view key, std::string_view expected, const nlohmann::json& found) const {
    fail("key " + jsonQuoted(key) + location(path_) + " must be " + std::string(expected) + ", not " + describe(found));
}

void JSONReader::failUnknownValue(std::string_view key, std::string_view raw) const {
    fail("key " + jsonQuoted(key) + location(path_) + " names no known case: " + jsonQuoted(raw));
}

std::string JSONReader::requiredString(std::string_view key) const {
    const nlohmann::json& value = required(key);
    if (!value.is_string()) {
        failType(key, "a string", value);
    }
    return value.get<std::string>();
}

std::optional<std::string> JSONReader::optionalString(std::string_view key) const {
    if (!optional(key)) {
        return std::nullopt;
    }
    return requiredString(key);
}

int JSONReader::requiredInt(std::string_view key) const {
    const nlohmann::json& value = required(key);
    // Must come before the signed branch, because is_number_integer is also true for unsigned
    // values. Read as signed, 18446744073709551615 would turn into -1 and pass the range check.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
            fail("key " + jsonQuoted(key) + location(path_) + " holds an integer out of range");
        }
        return static_cast<int>(value.get<std::uint64_t>());
    }
    // Numbers written with a fraction or exponent are refused even when whole, so 8080.0 is not
    // accepted for 8080.
    if (!value.is_number_integer()) {
        failType(key, "an integer", value);
    }
    const std::int64_t number = value.get<std::int64_t>();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
        fail("key " + jsonQuoted(key) + location(path_) + " holds an integer out of range");
    }
    return static_cast<int>(number);
}

std::optional<int> JSONReader::optionalInt(std::string_view key) const {
    if (!optional(key)) {
        return std::nullopt;
    }
    return requiredInt(key);
}

bool JSONReader::requiredBool(std::string_view key) const {
    const nlohmann::json& value = required(key);
    if (!value.is_boolean()) {
        failType(key, "a Boolean", value);
    }
    return value.get<bool>();
}

std::optional<bool> JSONReader::optionalBool(std::string_view key) const {
    if (!optional(key)) {
        return std::nullopt;
    }
    return requiredBool(key);
}

// The raw text is read first, so a value that is not a string gets the type sentence, and only a
// string that does not parse gets the UUID one.
Uuid JSONReader::requiredUuid(std::string_view key) const {
    const std::string text = requiredString(key);
    const std::optional<Uuid> uuid = Uuid::parse(text);
    if (!uuid) {
        fail("key " + jsonQuoted(key) + location(path_) + " is not a valid UUID: " + jsonQuoted(text));
    }
    return *uuid;
}

std::chrono::system_clock::time_point JSONReader::requiredDate(std::string_view key) const {
    const nlohmann::json& value = required(key);
    // Integers are accepted too, because the writer drops the fraction of a whole number of
    // seconds: one minute past the reference date is stored as 60.
    if (!value.is_number()) {
        failType(key, "a number of seconds", value);
    }
    // The clock counts nanoseconds in 64 bits, about 292 years either side of 1970: a number
    // beyond that has no time point (and converting it would be undefined). 8e9 seconds, about
    // 250 years either side of 2001, stays inside with room for the offset from 1970.
    const double seconds = value.get<double>();
    constexpr double reach = 8.0e9;
    // The test is negated so that NaN, which fails every ordering comparison, is refused as well.
    // Exactly 8e9 is already out of range.
    if (!(std::fabs(seconds) < reach)) {
        fail("key " + jsonQuoted(key) + location(path_) + " holds a date out of range");
    }
    return dateFromReferenceSeconds(seconds);
}

std::optional<std::chrono::system_clock::time_point> JSONReader::optionalDate(std::string_view key) const {
    if (!optional(key)) {
        return std::nullopt;
    }
    return requiredDate(key);
}

std::vector<std::string> JSONReader::requiredStringArray(std::string_view key) const {
    const nlohmann::json& value = required(key);
    if (!value.is_array()) {
        failType(key, "an array", value);
    }
    std::vector<std::string> result;
    result.reserve(value.size());
    for (const nlohmann::json& element : value) {
        if (!element.is_string()) {
            // Accepted elements are pushed one by one, so result.size() is the index of the
            // element at hand: a null in second place is reported at aliases[1].
            fail("the value at " + indexedPath(pathOf(key), result.size()) + " must be a string, not " +
                 describe(element));
        }
        result.push_back(element.get<std::string>());
    }
    return result;
}

JSONReader JSONReader::requiredObject(std::string_view key) const {
    const nlohmann::json& value = required(key);
    // The constructor would refuse a non-object as well, but checking here words the fault by its
    // key, like the other typed readers.
    if (!value.is_object()) {
        failType(key, "an object", value);
    }
    return JSONReader(value, document_, pathOf(key));
}

std::optional<JSONReader> JSONReader::optionalObject(std::string_view key) const {
    if (!optional(key)) {
        return std::nullopt;
    }
    return requiredObject(key);
}

std::vector<JSONReader> JSONReader::requiredObjectArray(std::string_view key) const {
    const nlohmann::json& value = required(key);
    if (!value.is_array()) {
        failType(key, "an array", value);
    }
    std::vector<JSONReader> result;
    result.reserve(value.size());
    for (const nlohmann::json& element : value) {
        // The constructor checks that the element is an object and throws with its indexed path,
        // such as projects[1]. The size is read before the new reader is added, so it is that
        // element's index.
        result.emplace_back(element, document_, indexedPath(pathOf(key), result.size()));
    }
    return result;
}

nlohmann::json parseJSONDocument(std::string_view bytes, std::string_view document) {
    // The library's cause without its "[json.exception.<kind>.N] " tag: where and why.
    const auto causeOf = [](const nlohmann::json::exception& error) {
        std::string_view cause = error.what();
        // Only text that starts with the library's tag is cut, up to and including the first "] ".
        // Any other message is kept whole.
        if (const std::size_t tagEnd = cause.find("] ");
            cause.starts_with("[json.exception") && tagEnd != std::string_view::npos) {
            cause.remove_prefix(tagEnd + 2);
        }
        // The library's message can quote bytes of the input, which need not be valid UTF-8, so it
        // is decoded before it joins the sentence.
        return text::decodeUTF8(cause);
    };
    const std::string prefix = "The " + std::string(document) + " could not be read: ";
    try {
        return nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::parse_error& error) {
        throw FenmarlError(prefix + "the data is not valid JSON (" + causeOf(error) + ").");
    } catch (const nlohmann::json::out_of_range& error) {
        // Well-formed JSON, but a number no double holds (1e999).
        throw FenmarlError(prefix + "the data holds a number out of range (" + causeOf(error) + ").");
    } catch (const nlohmann::json::exception& error) {
        // Whatever else the library refuses is still a stored file we cannot read.
        throw FenmarlError(prefix + "the data is not valid JSON (" + causeOf(error) + ").");
    }
}

// ---- Records --------------------------------------------------------------------------------

nlohmann::json siteDatabaseToJSON(const SiteDatabase& link) {
    // Fields without a value are left out instead of being written as null; the reader takes both
    // as none.
    nlohmann::json json = nlohmann::json::object();
    json["engine"] = rawValue(link.engine);
    if (link.name) {
        json["name"] = *link.name;
    }
    json["endpoint"] = link.endpoint;
    if (link.username) {
        json["username"] = *link.username;
    }
    return json;
}

// The fields are read in a fixed order and the first fault ends the reading, so that order decides
// which fault is reported when there are several.
SiteDatabase siteDatabaseFromJSON(const JSONReader& reader) {
    SiteDatabase link;
    link.engine = reader.requiredEnum<DatabaseEngine>("engine", databaseEngineFromRawValue);
    link.name = reader.optionalString("name");
    link.endpoint = reader.requiredString("endpoint");
    link.username = reader.optionalString("username");
    return link;
}

// The key names are the stored format: a change here needs the same change in projectFromJSON, or
// existing data no longer reads. An empty alias list is still written, as the reader requires that
// key.
nlohmann::json projectToJSON(const Project& project) {
    nlohmann::json json = nlohmann::json::object();
    json["id"] = project.id.text();
    json["name"] = project.name;
    json["directory"] = project.directory;
    json["documentRoot"] = project.documentRoot;
    json["hostname"] = project.hostname;
    json["httpPort"] = project.httpPort;
    json["phpID"] = project.phpID;
    json["nginxID"] = project.nginxID;
    json["aliases"] = project.aliases;
    if (project.databaseEndpoint) {
        json["databaseEndpoint"] = *project.databaseEndpoint;
    }
    if (project.databaseLink) {
        json["databaseLink"] = siteDatabaseToJSON(*project.databaseLink);
    }
    if (project.phpFramework) {
        json["phpFramework"] = rawValue(*project.phpFramework);
    }
    if (project.configurationPending) {
        json["configurationPending"] = *project.configurationPending;
    }
    json["https"] = project.https;
    return json;
}

// Keys it does not ask for are ignored, so writing the result back drops them. A missing "aliases"
// or "https" is an error and gets no default.
Project projectFromJSON(const JSONReader& reader) {
    Project project;
    project.id = reader.requiredUuid("id");
    project.name = reader.requiredString("name");
    project.directory = reader.requiredString("directory");
    project.documentRoot = reader.requiredString("documentRoot");
    project.hostname = reader.requiredString("hostname");
    project.httpPort = reader.requiredInt("httpPort");
    project.phpID = reader.requiredString("phpID");
    project.nginxID = reader.requiredString("nginxID");
    project.aliases = reader.requiredStringArray("aliases");
    project.databaseEndpoint = reader.optionalString("databaseEndpoint");
    if (const std::optional<JSONReader> link = reader.optionalObject("databaseLink")) {
        project.databaseLink = siteDatabaseFromJSON(*link);
    }
    project.phpFramework = reader.optionalEnum<SiteStarter>("phpFramework", siteStarterFromRawValue);
    project.configurationPending = reader.optionalBool("configurationPending");
    project.https = reader.requiredBool("https");
    return project;
}

nlohmann::json preferencesToJSON(const Preferences& preferences) {
    nlohmann::json json = nlohmann::json::object();
    if (preferences.phpDefault) {
        json["phpDefault"] = *preferences.phpDefault;
    }
    if (preferences.mysqlDefault) {
        json["mysqlDefault"] = *preferences.mysqlDefault;
    }
    // Starting from an explicit array makes an empty list come out as []. A default json value
    // would be null, which requiredObjectArray refuses.
    nlohmann::json projects = nlohmann::json::array();
    for (const Project& project : preferences.projects) {
        projects.push_back(projectToJSON(project));
    }
    json["projects"] = std::move(projects);
    json["showInspector"] = preferences.showInspector;
    if (preferences.appearance) {
        json["appearance"] = rawValue(*preferences.appearance);
    }
    if (preferences.newSiteHTTPPort) {
        json["newSiteHTTPPort"] = *preferences.newSiteHTTPPort;
    }
    return json;
}

Preferences preferencesFromJSON(const nlohmann::json& document) {
    const JSONReader reader(document, "preferences");
    Preferences preferences;
    preferences.phpDefault = reader.optionalString("phpDefault");
    preferences.mysqlDefault = reader.optionalString("mysqlDefault");
    // The returned vector lives for the whole loop, and its readers point into document, not into
    // the vector. One faulty project fails the whole load; the good ones are not kept.
    for (const JSONReader& project : reader.requiredObjectArray("projects")) {
        preferences.projects.push_back(projectFromJSON(project));
    }
    preferences.showInspector = reader.requiredBool("showInspector");
    preferences.appearance = reader.optionalEnum<AppearancePreference>("appearance", appearancePreferenceFromRawValue);
    preferences.newSiteHTTPPort = reader.optionalInt("newSiteHTTPPort");
    return preferences;
}

// The parsed tree is a temporary that lasts until the call returns. That is enough, because the
// records hold their own strings and numbers and keep no reader.
Preferences preferencesFromBytes(std::string_view bytes) {
    return preferencesFromJSON(parseJSONDocument(bytes, "preferences"));
}

// The library finds these overloads through the record's namespace, which lets a record be
// assigned to a json value or taken from one with get.
void to_json(nlohmann::json& json, const SiteDatabase& link) {
    json = siteDatabaseToJSON(link);
}
// Starts at an empty path, so a fault is placed relative to this record and not to a document
// around it. The target is assigned only once everything has been read, and a throw leaves it as
// it was.
void from_json(const nlohmann::json& json, SiteDatabase& link) {
    link = siteDatabaseFromJSON(JSONReader(json, "preferences"));
}
void to_json(nlohmann::json& json, const Project& project) {
    json = projectToJSON(project);
}
void from_json(const nlohmann::json& json, Project& project) {
    project = projectFromJSON(JSONReader(json, "preferences"));
}
void to_json(nlohmann::json& json, const Preferences& preferences) {
    json = preferencesToJSON(preferences);
}
// Works on a tree that is already parsed; preferencesFromBytes is the way in for raw text, with
// syntax faults worded as FenmarlError.
void from_json(const nlohmann::json& json, Preferences& preferences) {
    preferences = preferencesFromJSON(json);
}

} // namespace fenmarl
