#include "FenmarlCore/Command/Redaction.hpp"

#include "FenmarlCore/Unicode/Text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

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

// Both conversions write into text sized up front: they run on every line that masking has to read.
Text decode(std::string_view valid) {
    Text out(valid.size(), U'\0');
    std::size_t written = 0;
    for (std::size_t index = 0; index < valid.size();) {
        const auto lead = static_cast<unsigned char>(valid[index]);
        if (lead < 0x80) {
            out[written++] = lead;
            ++index;
            continue;
        }
        const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t scalar = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t next = 1; next < length && index + next < valid.size(); ++next) {
            scalar = (scalar << 6) | (static_cast<unsigned char>(valid[index + next]) & 0x3F);
        }
        out[written++] = scalar;
        index += length;
    }
    out.resize(written);
    return out;
}

std::size_t encodedLength(char32_t scalar) {
    return scalar < 0x80 ? 1 : scalar < 0x800 ? 2 : scalar < 0x10000 ? 3 : 4;
}

std::string encode(const Text& text) {
    std::size_t length = 0;
    for (const char32_t scalar : text) {
        length += encodedLength(scalar);
    }
    std::string out(length, '\0');
    std::size_t at = 0;
    const auto put = [&out, &at](unsigned value) { out[at++] = static_cast<char>(value); };
    for (const char32_t scalar : text) {
        switch (encodedLength(scalar)) {
        case 1:
            put(scalar);
            break;
        case 2:
            put(0xC0 | (scalar >> 6));
            put(0x80 | (scalar & 0x3F));
            break;
        case 3:
            put(0xE0 | (scalar >> 12));
            put(0x80 | ((scalar >> 6) & 0x3F));
            put(0x80 | (scalar & 0x3F));
            break;
        default:
            put(0xF0 | (scalar >> 18));
            put(0x80 | ((scalar >> 12) & 0x3F));
            put(0x80 | ((scalar >> 6) & 0x3F));
            put(0x80 | (scalar & 0x3F));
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

// Which rules could match a text: most output lines hold no word any rule starts with, and then pass as
// they are, at the cost of one read. The rules only replace text with "[redacted]", which holds none of
// these words, so a rule that could not match the input cannot match what the rules before it leave.
constexpr unsigned userInformation = 1;
constexpr unsigned credentialLines = 2;
constexpr unsigned keywordValues = 4;
constexpr unsigned passwordOptions = 8;
constexpr unsigned everyRule = 15;
// Set beside the rules when the text must first be read with replacement characters.
constexpr unsigned illFormed = 16;

unsigned char lowered(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool startsWithWord(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) {
        return false;
    }
    for (std::size_t index = 0; index < word.size(); ++index) {
        if (lowered(static_cast<unsigned char>(text[at + index])) != static_cast<unsigned char>(word[index])) {
            return false;
        }
    }
    return true;
}

// The rules a word starting at this ASCII byte could take part in, compared as the rules compare ASCII.
unsigned rulesStartingAt(std::string_view text, std::size_t at) {
    const auto has = [&](std::string_view word) { return startsWithWord(text, at, word); };
    switch (lowered(static_cast<unsigned char>(text[at]))) {
    case ':':
        return has("://") ? userInformation : 0U;
    case '-':
        return has("-p") ? passwordOptions : 0U;
    case 'a':
        return (has("authorization:") ? credentialLines : 0U) |
               (has("apikey") || has("api_key") || has("api-key") ? keywordValues : 0U);
    case 'b':
        return has("bearer") ? credentialLines : 0U;
    case 'p':
        return (has("private key") ? credentialLines : 0U) | (has("passw") ? keywordValues : 0U);
    case 's':
        return has("secret") ? keywordValues : 0U;
    case 't':
        return (has("temporary password") ? credentialLines : 0U) | (has("token") ? keywordValues : 0U);
    default:
        return 0;
    }
}

// The ASCII bytes that `rulesStartingAt` looks further at.
constexpr std::array<bool, 128> startsSomeWord = [] {
    std::array<bool, 128> starts{};
    for (const char c : std::string_view(":-abpstABPST")) {
        starts[static_cast<unsigned char>(c)] = true;
    }
    return starts;
}();

// The length of the well-formed UTF-8 sequence at `at` and its scalar; length 0 when it is ill-formed.
std::pair<std::size_t, char32_t> scalarAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(at);
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4                                  ? 4
                                                                                               : 0;
    if (length == 0 || text.size() - at < length) {
        return {0, 0};
    }
    // The second byte's range rules out overlong forms, surrogates and scalars past U+10FFFF.
    const unsigned char second = byte(at + 1);
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high) {
        return {0, 0};
    }
    char32_t scalar = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t index = 1; index < length; ++index) {
        const unsigned char next = byte(at + index);
        if ((next & 0xC0) != 0x80) {
            return {0, 0};
        }
        scalar = (scalar << 6) | (next & 0x3F);
    }
    return {length, scalar};
}

// A scalar whose case folding holds ASCII, such as the long s or the Kelvin sign, can spell a rule's
// word in other letters.
bool foldsIntoAscii(char32_t scalar) {
    const Folding folding = fold(scalar);
    return std::any_of(folding.scalars.begin(), folding.scalars.begin() + static_cast<std::ptrdiff_t>(folding.size),
                       [](char32_t part) { return part < 0x80; });
}

// The rules that could match; every rule when the text holds a scalar that folds into ASCII, and
// `illFormed` with every rule when it is not well-formed UTF-8.
unsigned rulesThatMayMatch(std::string_view text) {
    unsigned rules = 0;
    for (std::size_t index = 0; index < text.size();) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte < 0x80) {
            if (startsSomeWord[byte]) {
                rules |= rulesStartingAt(text, index);
            }
            ++index;
            continue;
        }
        const auto [length, scalar] = scalarAt(text, index);
        if (length == 0) {
            return everyRule | illFormed;
        }
        if (foldsIntoAscii(scalar)) {
            rules = everyRule;
        }
        index += length;
    }
    return rules;
}

} // namespace

std::string Redaction::clean(std::string_view text) {
    const unsigned rules = rulesThatMayMatch(text);
    if (rules == 0) {
        return std::string(text);
    }
    const std::string readable = (rules & illFormed) != 0 ? text::decodeUTF8(text) : std::string();
    Text scalars = decode((rules & illFormed) != 0 ? std::string_view(readable) : text);
    if ((rules & userInformation) != 0) {
        scalars = maskUserInformation(scalars);
    }
    if ((rules & credentialLines) != 0) {
        scalars = maskCredentialLines(scalars);
    }
    if ((rules & keywordValues) != 0) {
        scalars = maskKeywordValues(scalars);
    }
    if ((rules & passwordOptions) != 0) {
        scalars = maskPasswordOptions(scalars);
    }
    return encode(scalars);
}

} // namespace fenmarl
