#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fenmarl {

struct PropertyListEntry;

// One value of a property list, whichever form it was read from. Dictionaries keep their entries in file
// order; a key that appears twice is kept once, with its first value.
struct PropertyList {
    struct Data {
        std::string bytes;
        bool operator==(const Data&) const = default;
    };
    struct Date {
        double secondsSince2001 = 0;
        bool operator==(const Date&) const = default;
    };
    using Array = std::vector<PropertyList>;
    using Dictionary = std::vector<PropertyListEntry>;

    // Integers keep the 64 bits they were written with; the unsigned ones above INT64_MAX read as negative.
    std::variant<std::string, Data, std::int64_t, double, bool, Date, Array, Dictionary> value;

    const std::string* string() const { return std::get_if<std::string>(&value); }
    const Array* array() const { return std::get_if<Array>(&value); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value); }
    // The value under `key` when this is a dictionary that has it.
    const PropertyList* find(std::string_view key) const;

    bool operator==(const PropertyList&) const;
};

// One entry of a dictionary.
struct PropertyListEntry {
    std::string key;
    PropertyList value;

    bool operator==(const PropertyListEntry&) const = default;
};

// Bounds on what a reader accepts from bytes it cannot trust. A document beyond any of them is refused.
struct PropertyListLimits {
    std::size_t bytes = 4 * 1024 * 1024;
    // Arrays and dictionaries inside one another; a top-level container is depth 1.
    std::size_t depth = 128;
    // Values produced in all. In the binary form one object may be referred to many times, and each
    // reference produces a copy, so a few hundred bytes could otherwise expand without end.
    std::size_t values = 1 << 18;
    // Bytes of strings and data produced in all, shared objects again counted each time they are read.
    std::size_t textBytes = 16 * 1024 * 1024;
};

// The binary form ("bplist00"). Refused besides malformed bytes: cycles of object references, a dictionary
// key that is not a string or holds a NUL byte, and the object kinds a launchd job never holds (null, fill,
// UID, set).
std::optional<PropertyList> readBinaryPropertyList(std::string_view bytes, const PropertyListLimits& limits = {});

// The old text form: { key = value; }, ( value, value ), "quoted" or unquoted strings, <hex data>, with
// /* */ and // comments. A dictionary key holding a NUL byte is refused, as in the binary form.
std::optional<PropertyList> readTextPropertyList(std::string_view bytes, const PropertyListLimits& limits = {});

// Any standard form: binary and the old text form by the readers above, XML through libplist.
std::optional<PropertyList> readPropertyList(std::string_view bytes, const PropertyListLimits& limits = {});

// Whether libplist's plist_from_memory may be handed `bytes`. Binary input that the reader above refuses
// (a NUL byte in a dictionary key aborts inside libplist, shared objects multiply without end, ...) and XML
// nested deeper than `limits.depth` (libplist recurses once per level) are not safe; everything else is.
bool libplistCanReadSafely(std::string_view bytes, const PropertyListLimits& limits = {});

} // namespace fenmarl
