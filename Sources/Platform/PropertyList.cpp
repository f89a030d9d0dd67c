/*
 * Turns property-list bytes into a PropertyList tree. readPropertyList picks the route: a "bplist"
 * prefix goes to the binary reader alone, while other input first has its tag nesting measured,
 * then goes through libplist as XML, and falls back to the old text reader when that gives
 * nothing. The XML route copies libplist's tree node by node into values that own their memory, so
 * the library's tree can be freed straight after.
 */
#include "Platform/PropertyList.hpp"
#include "Platform/PropertyListSupport.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <set>

namespace fenmarl {

// Scans in entry order and returns the first match. The pointer leads into this value's own
// storage and goes stale when the dictionary is changed or destroyed; anything but a dictionary
// gives null.
const PropertyList* PropertyList::find(std::string_view key) const {
    if (const Dictionary* entries = dictionary()) {
        for (const auto& [name, entry] : *entries) {
            if (name == key) {
                return &entry;
            }
        }
    }
    return nullptr;
}

// Compares the held kind as well as the content: the integer 1 and the real 1.0 differ, and two
// dictionaries with the same entries in another order are unequal.
bool PropertyList::operator==(const PropertyList& other) const {
    return value == other.value;
}

std::optional<std::string> utf8FromUtf16(const std::u16string& units) {
    std::string text;
    text.reserve(units.size());
    for (std::size_t index = 0; index < units.size(); ++index) {
        const char32_t unit = units[index];
        // A high surrogate counts only with a low one right after it. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600; the ++index below consumes the second unit, so the loop
        // does not meet it again as a lone one.
        if (unit >= 0xD800 && unit <= 0xDBFF && index + 1 < units.size() && units[index + 1] >= 0xDC00 &&
            units[index + 1] <= 0xDFFF) {
            appendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (units[++index] - 0xDC00));
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            return std::nullopt;
        } else {
            appendUtf8(text, unit);
        }
    }
    return text;
}

// The lead byte's high bits tell the sequence length, and each later byte carries six bits. U+00E9
// becomes C3 A9 and U+20AC becomes E2 82 AC. Shifts bind tighter than & and |, so the unbracketed
// expressions shift first.
void appendUtf8(std::string& text, char32_t codePoint) {
    if (codePoint < 0x80) {
        text.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        text.push_back(static_cast<char>(0xC0 | codePoint >> 6));
        text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | codePoint >> 12));
        text.push_back(static_cast<char>(0x80 | (codePoint >> 6 & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xF0 | codePoint >> 18));
        text.push_back(static_cast<char>(0x80 | (codePoint >> 12 & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (codePoint >> 6 & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// Works in two passes because `seen` holds views into the keys of `entries`: moving an entry while
// those views are still being compared would leave them on moved-from strings. Keys a, b, a are
// marked true, true, false, which keeps the first a and then b.
PropertyList::Dictionary keepingFirstOfEachKey(PropertyList::Dictionary entries) {
    std::vector<bool> first(entries.size());
    std::set<std::string_view> seen;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        first[index] = seen.insert(entries[index].key).second;
    }
    PropertyList::Dictionary kept;
    kept.reserve(seen.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (first[index]) {
            kept.push_back(std::move(entries[index]));
        }
    }
    return kept;
}

namespace {

struct PlistFree {
    void operator()(void* node) const { ::plist_free(node); }
};

bool isBinary(std::string_view bytes) {
    return bytes.substr(0, 6) == "bplist";
}

// How deeply <array> and <dict> elements nest in XML text, from a plain scan of its tags (comments,
// declarations and CDATA skipped). Stops counting once past `limit`.
std::size_t xmlNesting(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    std::size_t at = 0;
    auto skipPast = [&](std::string_view end) {
        const std::size_t found = text.find(end, at);
        at = found == std::string_view::npos ? text.size() : found + end.size();
    };
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<!--")) {
            skipPast("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>");
        } else if (rest.starts_with("<?")) {
            skipPast("?>");
        } else {
            const std::size_t close = text.find('>', at);
            if (close == std::string_view::npos) {
                break;
            }
            const std::string_view tag = text.substr(at + 1, close - at - 1);
            const bool closing = tag.starts_with('/');
            // The search for the name's end starts at 1, so that the slash of a closing tag is not
            // taken for it: "/dict" gives "dict", and "array id" gives "array".
            const std::string_view name =
                tag.substr(closing ? 1 : 0, tag.find_first_of(" \t\r\n/", 1) - (closing ? 1 : 0));
            if ((name == "array" || name == "dict") && !tag.ends_with('/')) {
                if (closing) {
                    // A stray closing tag at depth 0 must not wrap the unsigned counter round to a
                    // huge value.
                    depth -= depth > 0 ? 1 : 0;
                } else if ((deepest = std::max(deepest, ++depth)) > limit) {
                    return deepest;
                }
            }
            at = close + 1;
        }
    }
    return deepest;
}

// Our value of a tree libplist read from XML.
std::optional<PropertyList> converted(plist_t node, std::size_t depth, const PropertyListLimits& limits,
                                      std::size_t& produced) {
    // `produced` is shared by the whole recursion, so it bounds the tree's total and not each
    // branch; exactly limits.values values still pass.
    if (node == nullptr || ++produced > limits.values) {
        return std::nullopt;
    }
    const plist_type type = ::plist_get_node_type(node);
    // Only containers are held to the depth: with a limit of 128, an array at depth 128 may hold a
    // string at depth 129 but not another array.
    if ((type == PLIST_ARRAY || type == PLIST_DICT) && depth > limits.depth) {
        return std::nullopt;
    }
    switch (type) {
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        ::plist_get_bool_val(node, &value);
        return PropertyList{value != 0};
    }
    case PLIST_UINT: {
        std::uint64_t value = 0;
        ::plist_get_uint_val(node, &value);
        return PropertyList{static_cast<std::int64_t>(value)};
    }
    case PLIST_REAL: {
        double value = 0;
        ::plist_get_real_val(node, &value);
        return PropertyList{value};
    }
    case PLIST_DATE: {
        std::int32_t seconds = 0;
        std::int32_t microseconds = 0;
        ::plist_get_date_val(node, &seconds, &microseconds);
        return PropertyList{PropertyList::Date{seconds + microseconds / 1e6}};
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = ::plist_get_string_ptr(node, &length);
        return PropertyList{text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(length))};
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = ::plist_get_data_ptr(node, &length);
        return PropertyList{PropertyList::Data{bytes == nullptr ? std::string() : std::string(bytes, length)}};
    }
    case PLIST_UID: {
        // libplist turns a dictionary holding only "CF$UID" into this; give the dictionary back.
        std::uint64_t value = 0;
        ::plist_get_uid_val(node, &value);
        return PropertyList{PropertyList::Dictionary{{"CF$UID", PropertyList{static_cast<std::int64_t>(value)}}}};
    }
    case PLIST_ARRAY: {
        PropertyList::Array items;
        const std::uint32_t size = ::plist_array_get_size(node);
        for (std::uint32_t index = 0; index < size; ++index) {
            std::optional<PropertyList> item =
                converted(::plist_array_get_item(node, index), depth + 1, limits, produced);
            if (!item) {
                return std::nullopt;
            }
            items.push_back(std::move(*item));
        }
        return PropertyList{std::move(items)};
    }
    case PLIST_DICT: {
        plist_dict_iter iterator = nullptr;
        ::plist_dict_new_iter(node, &iterator);
        const std::unique_ptr<void, decltype(&std::free)> ownedIterator(iterator, &std::free);
        PropertyList::Dictionary entries;
        while (iterator != nullptr) {
            char* key = nullptr;
            plist_t value = nullptr;
            ::plist_dict_next_item(node, iterator, &key, &value);
            // libplist hands over a fresh copy of the key for each entry, to be freed here, while
            // the value stays part of the tree. The owner is set up before the null checks, so
            // leaving the loop early frees the key too.
            const std::unique_ptr<char, decltype(&std::free)> ownedKey(key, &std::free);
            if (value == nullptr) {
                break;
            }
            std::optional<PropertyList> entry = converted(value, depth + 1, limits, produced);
            if (key == nullptr || !entry) {
                return std::nullopt;
            }
            entries.push_back({key, std::move(*entry)});
        }
        return PropertyList{keepingFirstOfEachKey(std::move(entries))};
    }
    default:
        return std::nullopt;
    }
}

std::optional<PropertyList> readXML(std::string_view bytes, const PropertyListLimits& limits) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    // A copy ends in a NUL byte, which the XML reader may look for past the given length.
    const std::string copy(bytes);
    plist_t parsed = nullptr;
    ::plist_from_xml(copy.data(), static_cast<std::uint32_t>(copy.size()), &parsed);
    const std::unique_ptr<void, PlistFree> root(parsed);
    std::size_t produced = 0;
    return parsed == nullptr ? std::nullopt : converted(parsed, 1, limits, produced);
}

} // namespace

std::optional<PropertyList> readPropertyList(std::string_view bytes, const PropertyListLimits& limits) {
    if (bytes.size() > limits.bytes) {
        return std::nullopt;
    }
    if (isBinary(bytes)) {
        return readBinaryPropertyList(bytes, limits);
    }
    // Measured before parsing, because the depth check in `converted` runs only after libplist has
    // already built the tree.
    if (xmlNesting(bytes, limits.depth) > limits.depth) {
        return std::nullopt;
    }
    // No value here may mean input that is not XML or a tree over the limits; either way the old
    // text reader has the last word.
    if (std::optional<PropertyList> xml = readXML(bytes, limits)) {
        return xml;
    }
    return readTextPropertyList(bytes, limits);
}

// Binary input is parsed in full and the result thrown away. For XML only the nesting is judged,
// so malformed text can still give true.
bool libplistCanReadSafely(std::string_view bytes, const PropertyListLimits& limits) {
    if (isBinary(bytes)) {
        return readBinaryPropertyList(bytes, limits).has_value();
    }
    return xmlNesting(bytes, limits.depth) <= limits.depth;
}

} // namespace fenmarl
