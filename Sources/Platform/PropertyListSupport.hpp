#pragma once

// Pieces the property-list readers share; not for use outside them.

#include "Platform/PropertyList.hpp"

#include <optional>
#include <string>

namespace fenmarl {

// UTF-8 of UTF-16 code units; none for a lone surrogate.
std::optional<std::string> utf8FromUtf16(const std::u16string& units);

// Appends the UTF-8 of `codePoint` (at most U+10FFFF, no surrogate).
void appendUtf8(std::string& text, char32_t codePoint);

// The entries with every repeated key after its first appearance dropped.
PropertyList::Dictionary keepingFirstOfEachKey(PropertyList::Dictionary entries);

} // namespace fenmarl
