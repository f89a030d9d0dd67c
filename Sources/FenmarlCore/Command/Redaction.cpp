#include "FenmarlCore/Command/Redaction.hpp"

#include "FenmarlCore/Unicode/Text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstddef>

// Four masking rules, each a hand-written scanner that reads its text a bounded number of times.
// Backtracking regular expressions went quadratic here (a long run of host-name letters after "://"),
// and masking runs on every output line. Each scanner gives exactly the matches of the regular expression
// it replaces, in ICU's dialect with (?i):
//   1. ([a-z][a-z0-9+.-]*://)[^/\s@]+@                                   -> $1[redacted]@
//   2. (?m)^.*(?:authorization:|private key|temporary password|bearer\s+).*$ -> [redacted]
//   3. (\b(?:password|passwd|secret|token|api[_-]?key)\b\s*(?:[:=]\s*|\s+))[^\s,;]+ -> $1[redacted]
//   4. (?:^|\s)(?:-p[^\s-][^\s]*|--password=[^\s]+)                       -> " [redacted]"
// applied in this order, each to the output of the one before. So that the scanners agree with ICU on
// every text, they follow its definitions: \s is the White_Space property, a line ends at any of LF, VT,
// FF, CR, NEL, LS and PS, literal words compare by full case folding (so "ß" stands for "ss" and "ſ" for
// "s") while a set such as [a-z] also takes the Kelvin sign and the long s, and \b ignores combining marks
// and format characters on either side.
namespace fenmarl {

namespace {

using Text = std::u32string;
constexpr std::size_t none = Text::npos;

Text decode(std::string_view valid) {
    Text out;
    out.reserve(valid.size());
    for (std::size_t index = 0; index < valid.size();) {
        const auto lead = static_cast<unsigned char>(valid[index]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t scalar = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t next = 1; next < length && index + next < valid.size(); ++next) {
            scalar = (scalar << 6) | (static_cast<unsigned char>(valid[index + next]) & 0x3F);
        }
        out.push_back(scalar);
        index += length;
    }
    return out;
}

std::string encode(const Text& text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t scalar : text) {
        if (scalar < 0x80) {
            out.push_back(static_cast<char>(scalar));
        } else if (scalar < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
            out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
        } else if (scalar < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
            out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
            out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
        }
    }
    return out;
}

bool isSpace(char32_t c) {
    if (c < 0x80) {
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    }
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool endsLine(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isAsciiLetter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char32_t c) {
    return c >= '0' && c <= '9';
}

// [a-z] under case-insensitive matching: both cases, the long s and the Kelvin sign.
bool isSchemeStart(char32_t c) {
    return isAsciiLetter(c) || c == 0x017F || c == 0x212A;
}
bool isSchemeCharacter(char32_t c) {
    return isSchemeStart(c) || isAsciiDigit(c) || c == '+' || c == '.' || c == '-';
}
bool isUserCharacter(char32_t c) {
    return c != '/' && c != '@' && !isSpace(c);
}
bool isValueCharacter(char32_t c) {
    return c != ',' && c != ';' && !isSpace(c);
}

// \w: alphabetic, marks, decimal digits, connector punctuation, ZWNJ and ZWJ.
bool isWordCharacter(char32_t c) {
    if (c < 0x80) {
        return isAsciiLetter(c) || isAsciiDigit(c) || c == '_';
    }
    const auto scalar = static_cast<UChar32>(c);
    switch (u_charType(scalar)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
        return true;
    default:
        return c == 0x200C || c == 0x200D || u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC);
    }
}

// Characters that a word boundary looks through, as if they were not there.
bool isTransparentAtBoundary(char32_t c) {
    if (c < 0x80) {
        return false;
    }
    const auto scalar = static_cast<UChar32>(c);
    return u_hasBinaryProperty(scalar, UCHAR_GRAPHEME_EXTEND) || u_charType(scalar) == U_FORMAT_CHAR;
}

bool isWordBoundary(const Text& text, std::size_t at) {
    bool here = false;
    if (at < text.size()) {
        if (isTransparentAtBoundary(text[at])) {
            return false;
        }
        here = isWordCharacter(text[at]);
    }
    bool before = false;
    for (std::size_t index = at; index > 0; --index) {
        if (!isTransparentAtBoundary(text[index - 1])) {
            before = isWordCharacter(text[index - 1]);
            break;
        }
    }
    return here != before;
}

// The full case folding of one scalar: at most three scalars.
struct Folding {
    std::array<char32_t, 3> scalars{};
    std::size_t size = 0;
};

Folding fold(char32_t c) {
    Folding result;
    if (c < 0x80) {
        result.scalars[0] = (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
        result.size = 1;
        return result;
    }
    std::array<UChar, 2> source{};
    int32_t sourceLength = 0;
    UBool failed = false;
    U16_APPEND(source.data(), sourceLength, 2, static_cast<UChar32>(c), failed);
    std::array<UChar, 8> folded{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strFoldCase(folded.data(), folded.size(), source.data(), sourceLength, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status) || failed) {
        result.scalars[0] = c;
        result.size = 1;
        return result;
    }
    for (int32_t index = 0; index < length && result.size < result.scalars.size();) {
        UChar32 scalar = 0;
        U16_NEXT(folded.data(), index, length, scalar);
        result.scalars[result.size++] = static_cast<char32_t>(scalar);
    }
    return result;
}

// Matches a lower-case ASCII word at `at` by full case folding; the end of the match, or `none`. A match
// may not end inside the folding of one scalar.
std::size_t matchWord(const Text& text, std::size_t at, std::u32string_view word) {
    std::size_t index = at;
    std::size_t matched = 0;
    while (matched < word.size()) {
        if (index >= text.size()) {
            return none;
        }
        const char32_t c = text[index++];
        if (c < 0x80) {
            const char32_t lower = (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
            if (lower != word[matched++]) {
                return none;
            }
            continue;
        }
        const Folding folding = fold(c);
        for (std::size_t part = 0; part < folding.size; ++part) {
            if (matched == word.size() || folding.scalars[part] != word[matched++]) {
                return none;
            }
        }
    }
    return index;
}

// True when the scalar's folding starts with one of `letters`: a cheap first test before matching words.
bool mayStartWord(char32_t c, std::u32string_view letters) {
    return letters.find(fold(c).scalars[0]) != std::u32string_view::npos;
}

std::size_t skipSpaces(const Text& text, std::size_t index) {
    while (index < text.size() && isSpace(text[index])) {
        ++index;
    }
    return index;
}

// Copies the unmatched text and the replacements into a new text.
class Rewriter {
public:
    explicit Rewriter(const Text& source) : source_(source) { out_.reserve(source.size()); }

    void replace(std::size_t start, std::size_t end, std::u32string_view replacement) {
        out_.append(source_, copied_, start - copied_);
        out_.append(replacement);
        copied_ = end;
    }
    Text finish() {
        out_.append(source_, copied_, none);
        return std::move(out_);
    }

private:
    const Text& source_;
    Text out_;
    std::size_t copied_ = 0;
};

// 1. The user information of a URL; the scheme stays.
Text maskUserInformation(const Text& text) {
    Rewriter rewriter(text);
    std::size_t position = 0; // where the next match may start
    std::size_t from = 0;     // where to look for the next "://"
    for (;;) {
        const std::size_t separator = text.find(U"://", from);
        if (separator == none) {
            break;
        }
        from = separator + 1;
        // Every start inside the run of scheme characters before "://" ends its scheme there, so the
        // earliest letter in that run is the match's start or no start in it matches.
        std::size_t runStart = separator;
        while (runStart > position && isSchemeCharacter(text[runStart - 1])) {
            --runStart;
        }
        std::size_t start = runStart;
        while (start < separator && !isSchemeStart(text[start])) {
            ++start;
        }
        if (start == separator) {
            continue;
        }
        const std::size_t userStart = separator + 3;
        std::size_t userEnd = userStart;
        while (userEnd < text.size() && isUserCharacter(text[userEnd])) {
            ++userEnd;
        }
        if (userEnd == userStart || userEnd == text.size() || text[userEnd] != '@') {
            continue;
        }
        rewriter.replace(userStart, userEnd + 1, U"[redacted]@");
        position = userEnd + 1;
        from = position;
    }
    return rewriter.finish();
}

// The end of the credential word at `at` as the line rule reads it ("bearer" with its blanks), or `none`.
std::size_t credentialWordEnd(const Text& text, std::size_t at) {
    if (!mayStartWord(text[at], U"aptb")) {
        return none;
    }
    for (const std::u32string_view word : {U"authorization:", U"private key", U"temporary password"}) {
        if (const std::size_t end = matchWord(text, at, word); end != none) {
            return end;
        }
    }
    if (const std::size_t end = matchWord(text, at, U"bearer");
        end != none && end < text.size() && isSpace(text[end])) {
        return skipSpaces(text, end);
    }
    return none;
}

// 2. Whole lines naming credentials. The line's last credential word decides where the match ends: the
// line's end, or for "bearer" the end of the line where its blanks (line breaks included) stop.
Text maskCredentialLines(const Text& text) {
    Rewriter rewriter(text);
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = lineStart;
        while (lineEnd < text.size() && !endsLine(text[lineEnd])) {
            ++lineEnd;
        }
        std::size_t lastWordEnd = none;
        for (std::size_t index = lineStart; index < lineEnd; ++index) {
            if (const std::size_t end = credentialWordEnd(text, index); end != none) {
                lastWordEnd = end;
            }
        }
        if (lastWordEnd == none) {
            lineStart = lineEnd + 1;
            continue;
        }
        std::size_t matchEnd = std::max(lineEnd, lastWordEnd);
        while (matchEnd < text.size() && !endsLine(text[matchEnd])) {
            ++matchEnd;
        }
        rewriter.replace(lineStart, matchEnd, U"[redacted]");
        lineStart = matchEnd + 1;
    }
    return rewriter.finish();
}

// After a password-like keyword ending at `end`: where the kept separator ends, or `none` when no value follows.
std::size_t separatorEnd(const Text& text, std::size_t end) {
    const std::size_t blanks = skipSpaces(text, end);
    if (blanks < text.size() && (text[blanks] == ':' || text[blanks] == '=')) {
        const std::size_t value = skipSpaces(text, blanks + 1);
        if (value < text.size() && isValueCharacter(text[value])) {
            return value;
        }
    }
    // Blanks alone; a ":" or "=" that no value follows is then the value itself.
    if (blanks > end && blanks < text.size() && isValueCharacter(text[blanks])) {
        return blanks;
    }
    return none;
}

// Where the kept keyword and separator at `at` end, or `none` when no keyword with a value starts there.
std::size_t keywordWithSeparatorEnd(const Text& text, std::size_t at) {
    const auto afterKeyword = [&text](std::size_t end) {
        return end != none && isWordBoundary(text, end) ? separatorEnd(text, end) : none;
    };
    for (const std::u32string_view word : {U"password", U"passwd", U"secret", U"token"}) {
        if (const std::size_t end = afterKeyword(matchWord(text, at, word)); end != none) {
            return end;
        }
    }
    const std::size_t api = matchWord(text, at, U"api");
    if (api == none) {
        return none;
    }
    if (api < text.size() && (text[api] == '_' || text[api] == '-')) {
        if (const std::size_t end = afterKeyword(matchWord(text, api + 1, U"key")); end != none) {
            return end;
        }
    }
    return afterKeyword(matchWord(text, api, U"key"));
}

// 3. The value after a password-like keyword; the keyword and its separator stay.
Text maskKeywordValues(const Text& text) {
    Rewriter rewriter(text);
    for (std::size_t index = 0; index < text.size();) {
        if (!mayStartWord(text[index], U"psta") || !isWordBoundary(text, index)) {
            ++index;
            continue;
        }
        const std::size_t kept = keywordWithSeparatorEnd(text, index);
        if (kept == none) {
            ++index;
            continue;
        }
        std::size_t valueEnd = kept;
        while (valueEnd < text.size() && isValueCharacter(text[valueEnd])) {
            ++valueEnd;
        }
        rewriter.replace(kept, valueEnd, U"[redacted]");
        index = valueEnd;
    }
    return rewriter.finish();
}

// The end of "-p<value>" or "--password=<value>" at `at`, or `none`.
std::size_t passwordOptionEnd(const Text& text, std::size_t at) {
    std::size_t value = none;
    if (const std::size_t end = matchWord(text, at, U"-p");
        end != none && end < text.size() && !isSpace(text[end]) && text[end] != '-') {
        value = end + 1;
    } else if (const std::size_t end = matchWord(text, at, U"--password=");
               end != none && end < text.size() && !isSpace(text[end])) {
        value = end + 1;
    }
    while (value != none && value < text.size() && !isSpace(text[value])) {
        ++value;
    }
    return value;
}

// 4. "-p<value>" and "--password=<value>" with the one blank before them; an option at the very start of
// the text has no blank before it and gains one.
Text maskPasswordOptions(const Text& text) {
    Rewriter rewriter(text);
    std::size_t index = 0;
    if (const std::size_t end = text.empty() ? none : passwordOptionEnd(text, 0); end != none) {
        rewriter.replace(0, end, U" [redacted]");
        index = end;
    }
    for (; index < text.size(); ++index) {
        if (!isSpace(text[index])) {
            continue;
        }
        if (const std::size_t end = passwordOptionEnd(text, index + 1); end != none) {
            rewriter.replace(index, end, U" [redacted]");
            index = end - 1;
        }
    }
    return rewriter.finish();
}

} // namespace

std::string Redaction::clean(std::string_view text) {
    Text scalars = decode(text::decodeUTF8(text));
    scalars = maskUserInformation(scalars);
    scalars = maskCredentialLines(scalars);
    scalars = maskKeywordValues(scalars);
    scalars = maskPasswordOptions(scalars);
    return encode(scalars);
}

} // namespace fenmarl
