/*
 * Turns UUIDs into hyphenated hex text and back, and draws new ones from the platform's UUID
 * library. Both text forms go through one formatter that differs only in its digit table, while
 * parsing checks length, hyphens and digits as it fills the bytes in text order.
 */
#include "FenmarlCore/Models/Uuid.hpp"

#include <cstddef>

#include <uuid/uuid.h>

namespace fenmarl {

namespace {

constexpr std::size_t textLength = 36;

bool isHyphenPosition(std::size_t index) {
    return index == 8 || index == 13 || index == 18 || index == 23;
}

std::optional<std::uint8_t> hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    return std::nullopt;
}

// `digits` must hold sixteen characters, since each half of a byte indexes it. Hyphens go before
// bytes 4, 6, 8 and 10, which puts them at text positions 8, 13, 18 and 23, the places `parse`
// checks.
std::string format(const Uuid& uuid, const char* digits) {
    std::string out;
    out.reserve(textLength);
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(digits[uuid.bytes[i] >> 4]);
        out.push_back(digits[uuid.bytes[i] & 0x0F]);
    }
    return out;
}

} // namespace

Uuid Uuid::random() {
    uuid_t raw;
    uuid_generate_random(raw);
    Uuid uuid;
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
        uuid.bytes[i] = raw[i];
    }
    return uuid;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != textLength) {
        return std::nullopt;
    }
    Uuid uuid;
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < textLength; ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        const std::optional<std::uint8_t> value = hexValue(text[i]);
        if (!value) {
            return std::nullopt;
        }
        // Two digits fill one byte, high half first: for "E6", 'E' stores 14 << 4 = 0xE0, then '6'
        // ORs in 6 to give 0xE6. `nibble` counts digits only, so hyphens do not shift the pairing.
        std::uint8_t& byte = uuid.bytes[nibble / 2];
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? *value << 4 : byte | *value);
        ++nibble;
    }
    return uuid;
}

std::string Uuid::text() const {
    return format(*this, "0123456789ABCDEF");
}

std::string Uuid::lowercaseText() const {
    return format(*this, "0123456789abcdef");
}

} // namespace fenmarl
