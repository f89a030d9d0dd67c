#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fenmarl {

// A 128-bit UUID. Its text is the 36-character hyphenated form (8-4-4-4-12 hex digits), written
// with upper-case digits and read in either case.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A new random (version 4) UUID.
    static Uuid random();
    // Exactly 36 characters, hyphens at 8, 13, 18 and 23, hex digits elsewhere; anything else is absent.
    static std::optional<Uuid> parse(std::string_view text);

    // Upper case, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string text() const;
    // Lower case, for names that want it (file names, health paths).
    std::string lowercaseText() const;

    bool operator==(const Uuid&) const = default;
    // Byte order, so that an id can key a std::map.
    auto operator<=>(const Uuid&) const = default;
};

} // namespace fenmarl
