// Text shortened for display: cut at a line, else a word, and the cut marked.

#include "FenmarlCore/Unicode/Shortened.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fenmarl {
namespace {

// The number counts parts, not bytes: an "e" with a combining accent is three bytes in UTF-8, so
// eight of them make 24 bytes but eight letters.
std::string repeated(const std::string& part, std::size_t times) {
    std::string text;
    for (std::size_t index = 0; index < times; ++index) {
        text += part;
    }
    return text;
}

// The mark comes on top of count: forty x with a count of 10 show as the mark and ten x.
struct Case {
    const char* what;
    std::string text;
    std::size_t count;
    std::string shown;
};

// The last count characters are taken first, then the broken piece at their front goes. With a
// count of 20, "Increase the verbosity of messages" leaves "erbosity of messages", and dropping
// the partial word gives "of messages". In the last row 1200 characters hold 171 whole "option "
// of 7 and a 3-character remainder, which goes.
TEST(ShortenedTests, TheEndOfATextStartsAtALineOrAWordAfterTheMark) {
    const std::vector<Case> cases{
        {"short enough: whole, unmarked", "Usage: composer", 15, "Usage: composer"},
        {"empty", "", 0, ""},
        {"the partial first line goes, and the indent at the cut", "Usage:\n  verbosity of messages\n  quiet\n", 15,
         "\u2026quiet\n"},
        {"a line break far in is passed over for a near word", "aaaa bbb cccccccccccccc\ndd", 20,
         "\u2026cccccccccccccc\ndd"},
        {"no line break near: the partial first word goes", "Increase the verbosity of messages", 20,
         "\u2026of messages"},
        {"a cut right after a line break keeps the whole line", "dropped\nkept line", 9, "\u2026kept line"},
        {"a cut right after a space keeps the whole word", "dropped kept words", 10, "\u2026kept words"},
        {"one long word: cut between characters", repeated("x", 40), 10, "\u2026" + repeated("x", 10)},
        {"a word of accented letters is never split inside a letter", "drop " + repeated("e\u0301", 8), 6,
         "\u2026" + repeated("e\u0301", 6)},
        {"output of a failed install", "Usage:\n" + repeated("option ", 186), 1200,
         "\u2026" + repeated("option ", 171)},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(text::shortenedTail(each.text, each.count), each.shown) << each.what;
    }
}

// Here the broken piece is at the end, and the blank or line break before it goes too: 20
// characters of the FATAL line end in "not bin", which becomes "not". In the row of forty x the
// only space is far from the cut, so 7 + 13 characters stay.
TEST(ShortenedTests, TheStartOfATextEndsAtALineOrAWordBeforeTheMark) {
    const std::vector<Case> cases{
        {"short enough: whole, unmarked", "FATAL: no", 9, "FATAL: no"},
        {"the partial last word goes", "FATAL: could not bind the address", 20, "FATAL: could not\u2026"},
        {"the partial last line goes", "one line\nanother line", 15, "one line\u2026"},
        {"a cut right before a space keeps the whole word", "could not bind", 9, "could not\u2026"},
        {"one long word: cut between characters", "FATAL: " + repeated("x", 40), 20,
         "FATAL: " + repeated("x", 13) + "\u2026"},
        {"never inside a character", repeated("\u00e9", 10), 4, repeated("\u00e9", 4) + "\u2026"},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(text::shortenedHead(each.text, each.count), each.shown) << each.what;
    }
}

// The literal is in two pieces because a hex escape takes in every hex digit after it, and d, e
// and f are hex digits.
TEST(ShortenedTests, IllFormedBytesAreReadAsText) {
    // A lone continuation byte is one replacement character, kept whole.
    EXPECT_EQ(text::shortenedTail("abc \x80"
                                  "def",
                                  4),
              "\u2026\ufffd"
              "def");
    // Neighbouring bad bytes are not merged: four bytes count as four characters, of which two
    // stay.
    EXPECT_EQ(text::shortenedHead("\x80\x80\x80\x80", 2), "\ufffd\ufffd\u2026");
}

} // namespace
} // namespace fenmarl
