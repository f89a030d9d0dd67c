/*
 * Counts, cuts, normalises and trims UTF-8 text by whole characters instead of bytes. The work is
 * done on a UTF-16 ICU string made from the input, and positions inside are indexes into that
 * string. The grapheme functions walk a boundary iterator and have a simpler answer ready for when
 * ICU cannot supply one.
 */
#include "FenmarlCore/Unicode/Text.hpp"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace fenmarl::text {

namespace {

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The space separators include the no-break space U+00A0, but not the zero-width space U+200B,
// which is a format character.
bool isBlank(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

bool isLineBreak(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Both ends move by whole code points, so a surrogate pair is never split. For " ab " start goes
// from 0 to 1 and end from 4 to 3, which leaves "ab". When everything is trimmed, start meets end
// and the result is empty.
template <typename Predicate> std::string trimWhere(std::string_view text, Predicate trimmed) {
    const icu::UnicodeString input = toUnicode(text);
    int32_t start = 0;
    int32_t end = input.length();
    while (start < end && trimmed(input.char32At(start))) {
        start = input.moveIndex32(start, 1);
    }
    while (end > start) {
        const int32_t previous = input.moveIndex32(end, -1);
        if (!trimmed(input.char32At(previous))) {
            break;
        }
        end = previous;
    }
    return toUTF8(input.tempSubStringBetween(start, end));
}

// A grapheme-cluster iterator over the text; null when ICU cannot make one.
std::unique_ptr<icu::BreakIterator> graphemes(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) {
        return nullptr;
    }
    // The iterator keeps a reference to the text, so the caller's string must live, unchanged, as
    // long as the iterator is used.
    iterator->setText(text);
    return iterator;
}

} // namespace

std::string decodeUTF8(std::string_view bytes) { return toUTF8(toUnicode(bytes)); }

std::size_t graphemeCount(std::string_view text) {
    const icu::UnicodeString input = toUnicode(text);
    auto iterator = graphemes(input);
    if (!iterator) {
        // Without an iterator code points are counted instead: "e" with a combining accent then
        // counts as 2, not 1.
        return static_cast<std::size_t>(input.countChar32());
    }
    std::size_t count = 0;
    // Each boundary after the first closes one cluster, so counting them counts clusters; empty
    // text has none and gives 0.
    iterator->first();
    while (iterator->next() != icu::BreakIterator::DONE) {
        ++count;
    }
    return count;
}

std::string lastGraphemes(std::string_view text, std::size_t count) {
    const icu::UnicodeString input = toUnicode(text);
    auto iterator = graphemes(input);
    if (!iterator) {
        return toUTF8(input);
    }
    // Walks back from the end one boundary at a time: "abc" with a count of 2 goes from 3 to 2 to
    // 1 and gives "bc". A count of 0 stays at the end and gives an empty string.
    int32_t position = iterator->last();
    for (std::size_t taken = 0; taken < count; ++taken) {
        const int32_t previous = iterator->previous();
        if (previous == icu::BreakIterator::DONE) {
            break;
        }
        position = previous;
    }
    return toUTF8(input.tempSubStringBetween(position, input.length()));
}

std::string firstGraphemes(std::string_view text, std::size_t count) {
    const icu::UnicodeString input = toUnicode(text);
    auto iterator = graphemes(input);
    if (!iterator) {
        return toUTF8(input);
    }
    int32_t position = iterator->first();
    for (std::size_t taken = 0; taken < count; ++taken) {
        const int32_t next = iterator->next();
        if (next == icu::BreakIterator::DONE) {
            break;
        }
        position = next;
    }
    return toUTF8(input.tempSubStringBetween(0, position));
}

std::size_t codePointCount(std::string_view text) { return static_cast<std::size_t>(toUnicode(text).countChar32()); }

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be deleted.
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) {
        return std::string(text);
    }
    const icu::UnicodeString normal = normalizer->normalize(toUnicode(text), status);
    return U_FAILURE(status) ? std::string(text) : toUTF8(normal);
}

bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

bool containsControl(std::string_view text) {
    const icu::UnicodeString input = toUnicode(text);
    for (int32_t i = 0; i < input.length(); i = input.moveIndex32(i, 1)) {
        const int8_t type = u_charType(input.char32At(i));
        // Tabs and line breaks count as control characters here, and so does the zero-width joiner
        // inside some emoji.
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) {
            return true;
        }
    }
    return false;
}

std::string trimBlanks(std::string_view text) { return trimWhere(text, isBlank); }

std::string trimBlanksAndNewlines(std::string_view text) {
    return trimWhere(text, [](UChar32 c) { return isBlank(c) || isLineBreak(c); });
}

} // namespace fenmarl::text
