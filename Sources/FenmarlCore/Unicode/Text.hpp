#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fenmarl::text {

// Bytes decoded as UTF-8 with every ill-formed sequence replaced by U+FFFD; always valid UTF-8.
std::string decodeUTF8(std::string_view bytes);

// User-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);
// The last `count` grapheme clusters of the text (the whole text when it has fewer).
std::string lastGraphemes(std::string_view text, std::size_t count);
// The first `count` grapheme clusters of the text (the whole text when it has fewer).
std::string firstGraphemes(std::string_view text, std::size_t count);

// Unicode scalars (code points).
std::size_t codePointCount(std::string_view text);

// Canonical composition (NFC), the form in which two canonically equivalent texts compare equal.
std::string nfc(std::string_view text);
// True when the texts are canonically equivalent.
bool canonicallyEqual(std::string_view a, std::string_view b);

// A control character is a scalar of general category Cc or Cf.
bool containsControl(std::string_view text);

// White space is category Zs plus the horizontal tab; line breaks stay.
std::string trimBlanks(std::string_view text);
// As trimBlanks, and line-break characters (LF, VT, FF, CR, NEL, LS, PS) go too.
std::string trimBlanksAndNewlines(std::string_view text);

} // namespace fenmarl::text
