// The old text form of property lists:
//   { Label = homebrew.mxcl.nginx; ProgramArguments = ( "/opt/homebrew/bin/nginx", "-g", "daemon off;" ); }
// Dictionaries end every entry with ";", arrays separate values with "," (one after the last is allowed),
// data is hexadecimal between "<" and ">", and strings are quoted ("…" or '…') or made of letters, digits
// and _$+/:.- alone.

#include "Platform/PropertyList.hpp"
#include "Platform/PropertyListSupport.hpp"

namespace fenmarl {

namespace {

// A slash is allowed here although it can also open a comment. Comments are looked for only
// between tokens, so the slashes inside an unquoted a//b stay part of the string, while a token
// cannot begin with two of them.
bool isUnquoted(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_$+/:.-").find(c) != std::string_view::npos;
}

// The value of one hexadecimal digit, or -1, which `data` takes as an error and `unicodeEscape` as
// the end of its digits.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A recursive descent reader that goes through the text once: `value` looks at the next character
// and hands over to the method for that form, which calls `value` again for nested ones. The first
// failure is passed up as an empty optional, so no partial list is ever returned.
class TextReader {
public:
    TextReader(std::string_view text, const PropertyListLimits& limits) : text_(text), limits_(limits) {}

    std::optional<PropertyList> read() {
        if (text_.size() > limits_.bytes) {
            return std::nullopt;
        }
        std::optional<PropertyList> top = value(1);
        // Space and comments may follow the top value, but anything else, such as a second value,
        // makes the whole text invalid.
        if (!top || !skipSpace() || at_ != text_.size()) {
            return std::nullopt;
        }
        return top;
    }

private:
    std::string_view text_;
    PropertyListLimits limits_;
    // Index of the next unread character. It only moves forward; `peek` needs it to be inside the
    // text, so callers test `atEnd` first.
    std::size_t at_ = 0;
    // Values begun so far, containers and their members alike; dictionary keys are not counted.
    std::size_t produced_ = 0;

    bool atEnd() const { return at_ >= text_.size(); }
    char peek() const { return text_[at_]; }

    // Skips white space and comments; false for a comment that never ends.
    bool skipSpace() {
        while (!atEnd()) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else if (text_.substr(at_, 2) == "//") {
                const std::size_t end = text_.find('\n', at_);
                at_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else if (text_.substr(at_, 2) == "/*") {
                const std::size_t end = text_.find("*/", at_ + 2);
                if (end == std::string_view::npos) {
                    return false;
                }
                at_ = end + 2;
            } else {
                return true;
            }
        }
        return true;
    }

    // Skips space, then consumes `c` when it comes next.
    bool take(char c) {
        // A failed take may still have skipped space, which is harmless because the next token
        // would skip it as well. An unclosed comment counts as no match, and the caller's next
        // step then fails on it too.
        if (!skipSpace() || atEnd() || peek() != c) {
            return false;
        }
        ++at_;
        return true;
    }

    std::optional<PropertyList> value(std::size_t depth) {
        // The count goes up before anything is read, so input with very many tiny values stops at
        // the limit. `atEnd` comes last because skipping space may reach the end, and `peek` below
        // needs a character.
        if (++produced_ > limits_.values || !skipSpace() || atEnd()) {
            return std::nullopt;
        }
        const bool container = peek() == '{' || peek() == '(';
        // The top value has depth 1, so a depth limit of 2 allows a container within a container
        // but not a third level. Strings and data may sit one level deeper, since they do not
        // recurse.
        if (container && depth > limits_.depth) {
            return std::nullopt;
        }
        switch (peek()) {
        case '{':
            ++at_;
            return dictionary(depth);
        case '(':
            ++at_;
            return array(depth);
        case '<':
            ++at_;
            return data();
        default:
            // Numbers get no type of their own: an unquoted 42 becomes the string "42". A stray
            // closing mark or comma also lands here and is refused, as no string can start with
            // it.
            if (std::optional<std::string> text = string()) {
                return PropertyList{std::move(*text)};
            }
            return std::nullopt;
        }
    }

    std::optional<PropertyList> dictionary(std::size_t depth) {
        PropertyList::Dictionary entries;
        // At the end of the text `take` fails, and so does reading the key, so an unclosed
        // dictionary is refused rather than looping.
        while (!take('}')) {
            std::optional<std::string> key = skipSpace() ? string() : std::nullopt;
            // A key holding a NUL, which the escape \0 can produce, is refused; a string value may
            // hold one.
            if (!key || key->find('\0') != std::string::npos || !take('=')) {
                return std::nullopt;
            }
            std::optional<PropertyList> entry = value(depth + 1);
            if (!entry || !take(';')) {
                return std::nullopt;
            }
            entries.push_back({std::move(*key), std::move(*entry)});
        }
        return PropertyList{keepingFirstOfEachKey(std::move(entries))};
    }

    std::optional<PropertyList> array(std::size_t depth) {
        PropertyList::Array items;
        // Testing for the closing mark before each item accepts both "()" and "(a, )", while "(,
        // a)" fails in `value`.
        while (!take(')')) {
            std::optional<PropertyList> item = value(depth + 1);
            if (!item) {
                return std::nullopt;
            }
            items.push_back(std::move(*item));
            if (!take(',')) {
                if (!take(')')) {
                    return std::nullopt;
                }
                break;
            }
        }
        return PropertyList{std::move(items)};
    }

    // After "<": pairs of hexadecimal digits, white space between them allowed, up to ">".
    std::optional<PropertyList> data() {
        std::string bytes;
        // The first digit of an unfinished pair, or -1 between pairs. It survives skipped space,
        // so "<4 f>" gives the one byte 4 * 16 + 15 = 79, and a digit left over at ">" makes the
        // data invalid.
        int high = -1;
        while (skipSpace() && !atEnd()) {
            const char c = text_[at_++];
            if (c == '>') {
                if (high >= 0) {
                    return std::nullopt;
                }
                return PropertyList{PropertyList::Data{std::move(bytes)}};
            }
            const int digit = hexDigit(c);
            if (digit < 0) {
                return std::nullopt;
            }
            if (high < 0) {
                high = digit;
            } else {
                bytes.push_back(static_cast<char>(high << 4 | digit));
                high = -1;
            }
        }
        return std::nullopt;
    }

    // A quoted or unquoted string at the current position (space already skipped).
    std::optional<std::string> string() {
        if (atEnd()) {
            return std::nullopt;
        }
        if (peek() == '"' || peek() == '\'') {
            return quoted(text_[at_++]);
        }
        const std::size_t start = at_;
        while (!atEnd() && isUnquoted(peek())) {
            ++at_;
        }
        // No character taken means no string here. An empty string has to be written with quotes,
        // which `quoted` returns as an empty text rather than as a failure.
        if (at_ == start) {
            return std::nullopt;
        }
        return std::string(text_.substr(start, at_ - start));
    }

    // The opening quote is already consumed. Only the same kind ends the string, so the other kind
    // and raw line breaks are kept as they are; running out of text first is a failure.
    std::optional<std::string> quoted(char quote) {
        std::string text;
        while (!atEnd()) {
            const char c = text_[at_++];
            if (c == quote) {
                return text;
            }
            if (c != '\\') {
                text.push_back(c);
            } else if (!escape(text)) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // After a backslash: appends what the escape stands for.
    bool escape(std::string& text) {
        if (atEnd()) {
            return false;
        }
        const char c = text_[at_++];
        switch (c) {
        case 'a':
            text.push_back('\a');
            return true;
        case 'b':
            text.push_back('\b');
            return true;
        case 'f':
            text.push_back('\f');
            return true;
        case 'n':
            text.push_back('\n');
            return true;
        case 'r':
            text.push_back('\r');
            return true;
        case 't':
            text.push_back('\t');
            return true;
        case 'v':
            text.push_back('\v');
            return true;
        case 'U':
            return unicodeEscape(text);
        default:
            break;
        }
        if (c >= '0' && c <= '7') {
            // Up to three octal digits. Values from \200 on name characters of an old 8-bit encoding,
            // not Unicode; such a string is refused rather than read as some other character.
            unsigned code = static_cast<unsigned>(c - '0');
            // With the digit already read this makes three at most: \101 gives 65, the letter A,
            // and in \1014 the 4 is left as ordinary text.
            for (int more = 0; more < 2 && !atEnd() && peek() >= '0' && peek() <= '7'; ++more) {
                code = code * 8 + static_cast<unsigned>(text_[at_++] - '0');
            }
            if (code > 0x7F) {
                return false;
            }
            text.push_back(static_cast<char>(code));
            return true;
        }
        // \", \', \\ and any other character stand for themselves.
        text.push_back(c);
        return true;
    }

    // After "\U": one to four hexadecimal digits of a UTF-16 code unit; a surrogate pair takes two escapes.
    bool unicodeEscape(std::string& text) {
        std::u16string units;
        while (true) {
            unsigned unit = 0;
            int digits = 0;
            // The position advances only past digits that were used, so a fifth digit or any other
            // character stays in the string as text.
            for (int value = 0; digits < 4 && !atEnd() && (value = hexDigit(peek())) >= 0; ++digits, ++at_) {
                unit = unit << 4 | static_cast<unsigned>(value);
            }
            if (digits == 0) {
                return false;
            }
            units.push_back(static_cast<char16_t>(unit));
            const bool highSurrogate = unit >= 0xD800 && unit <= 0xDBFF;
            // Another escape is read only directly after a high surrogate, and only once.
            // \UD83D\UDE00 thus collects both units before converting them together to U+1F600,
            // whereas \U0041\U0042 is handled as two separate calls.
            if (!highSurrogate || units.size() == 2 || text_.substr(at_, 2) != "\\U") {
                break;
            }
            at_ += 2;
        }
        // The units are converted together, since half of a pair is no character by itself. If the
        // conversion fails, the whole string is refused.
        const std::optional<std::string> utf8 = utf8FromUtf16(units);
        if (!utf8) {
            return false;
        }
        text += *utf8;
        return true;
    }
};

} // namespace

// The reader lives only for this call and keeps just a view of `bytes`; the strings it returns are
// copies.
std::optional<PropertyList> readTextPropertyList(std::string_view bytes, const PropertyListLimits& limits) {
    return TextReader(bytes, limits).read();
}

} // namespace fenmarl
