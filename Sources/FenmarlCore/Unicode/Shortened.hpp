#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fenmarl::text {

// Text shortened for display to at most `count` user-perceived characters, with the cut marked by
// "…". The cut falls at a line boundary when one lies in the outer half of the kept part, else at a
// space there, and only else between two characters; white space at the cut goes. A text no longer
// than `count` comes back whole and unmarked. Ill-formed UTF-8 is read as text decodes it (U+FFFD).

// The end of the text, "…" before it when cut (the last words of a failed program's output).
std::string shortenedTail(std::string_view text, std::size_t count);
// The start of the text, "…" after it when cut.
std::string shortenedHead(std::string_view text, std::size_t count);

} // namespace fenmarl::text
