#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl::NginxSyntax {

// The reader of Nginx configuration text. It splits one file's text into a flat list of statements and keeps,
// for every word, the exact span it was read from, so that a caller can rewrite one word in place.
//
// It reads words exactly as Nginx's own configuration reader does, byte by byte, because the callers decide
// from its statements what the server will listen on and include: a reader that ends a word where Nginx
// does not would let an edited block hide a directive from every check.
// - Words are separated by space, tab, CR and LF only; every other byte is part of a word.
// - "#" starts a comment, up to the next LF, only where a word could start; inside a word it is a letter.
// - A quote starts a quoted word only where a word could start; inside a word it is a letter. A quoted word
//   ends at its closing quote, which must be followed by a separator, ";", "{" or ")" (which begins the next
//   word).
// - A backslash makes the next byte a letter; in the word, backslash before a quote or backslash gives that
//   character, before t, r or n a tab, CR or LF, and before anything else both bytes stay.
// - "{" right after "$" is a letter ("${name}"); a "}" inside a word is a letter; ";" and "{" end a word.
// It has no state between calls.

// A half-open span of the text: UTF-8 byte offsets [lowerBound, upperBound) into the string given to
// `statements`. Both ends lie on character boundaries, so
// `text.substr(range.lowerBound, range.upperBound - range.lowerBound)` is the word's exact source and
// `text.replace(range.lowerBound, range.upperBound - range.lowerBound, other)` rewrites that word and nothing
// else. A caller that needs UTF-16 offsets (ICU, Qt) counts the UTF-16 units of `text.substr(0, offset)`.
struct Range {
    std::size_t lowerBound = 0;
    std::size_t upperBound = 0;

    bool operator==(const Range&) const = default;
};

struct Statement {
    // The directive's words in source order, quotes removed and escapes resolved. Never empty; a word may be
    // the empty string (from "" or '').
    std::vector<std::string> words;
    // One per word, same order. A word's span runs from its first byte (its opening quote for a quoted word)
    // up to the separator, ";" or "{" that ended it, or to the end of the text; a quoted word's span ends after
    // its closing quote.
    std::vector<Range> wordRanges;
    // The number of blocks open around the statement, 0 at file level. A statement that opens a block carries
    // the depth around that block; the statements inside carry one more.
    int depth = 0;
    // True when the statement ended with "{" (it opens a block), false when it ended with ";".
    bool block = false;

    bool operator==(const Statement&) const = default;
};

// The statements of the text in source order; empty for empty text or text of only white space and comments.
// The end of a block shows as the next statement with a smaller depth, or the end of the list.
// Throws FenmarlError, with nothing returned, when the text is malformed; the first fault in the text decides
// the sentence, except that an unfinished quote, escape or variable at the end of the text always wins:
// - "A quoted or escaped project directive is incomplete." (text ends inside quotes or after a lone
//   backslash, or a closing quote is followed by anything but a separator, ";", "{" or ")")
// - "A project directive is empty." (";" or "{" with no word before it)
// - "Unbalanced project configuration block." ("}" with words pending, or "}" at file level)
// - "The project configuration ends inside a directive or block." (blocks left open, or words not ended by
//   ";" or "{")
// Bytes are not decoded: UTF-8, ill-formed or not, stays as it is in the word and in the offsets. There is no
// size limit here; callers bound what they read.
std::vector<Statement> statements(std::string_view text);

} // namespace fenmarl::NginxSyntax
