#include "FenmarlCore/NginxSyntax/Characters.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace fenmarl::NginxSyntax {

namespace {

char32_t firstScalar(std::string_view character) {
    character = character.substr(0, 4);
    int32_t offset = 0;
    UChar32 scalar = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), offset, static_cast<int32_t>(character.size()), scalar);
    return scalar < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(scalar);
}

} // namespace

// ICU's character break iterator over a UTF-8 UText reports boundaries as byte offsets. Without it (no break
// data, or a text beyond 32-bit positions) the walk falls back to one scalar per character, CR LF kept together.
struct Characters::Segmenter {
    std::unique_ptr<icu::BreakIterator> iterator;
};

Characters::Characters(std::string_view text) : text_(text), segmenter_(std::make_unique<Segmenter>()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // ICU's break positions are 32-bit; a larger text is read scalar by scalar.
    if (U_FAILURE(status) || !iterator || text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return;
    }
    UText source = UTEXT_INITIALIZER;
    utext_openUTF8(&source, text.data(), static_cast<int64_t>(text.size()), &status);
    // The iterator keeps its own shallow clone of the UText; only the bytes must stay alive.
    iterator->setText(&source, status);
    utext_close(&source);
    if (U_SUCCESS(status)) {
        segmenter_->iterator = std::move(iterator);
    }
}

Characters::~Characters() = default;

bool Characters::next(Character& character) {
    if (position_ >= text_.size()) {
        return false;
    }
    const std::size_t end = nextBoundary(position_);
    character.position = position_;
    character.text = text_.substr(position_, end - position_);
    character.first = firstScalar(character.text);
    position_ = end;
    return true;
}

std::size_t Characters::nextBoundary(std::size_t position) {
    // Between two ASCII characters there is always a boundary, except inside CR LF; configuration text is
    // nearly all ASCII, so ICU is asked only next to other characters.
    const auto current = static_cast<unsigned char>(text_[position]);
    if (current < 0x80) {
        const bool last = position + 1 == text_.size();
        const auto following = last ? 0 : static_cast<unsigned char>(text_[position + 1]);
        if (current == '\r' && following == '\n') {
            return position + 2;
        }
        if (following < 0x80) {
            return position + 1;
        }
    }
    if (segmenter_->iterator) {
        icu::BreakIterator& iterator = *segmenter_->iterator;
        const auto here = static_cast<int32_t>(position);
        // Reading runs forward from the last boundary, where next() is cheapest.
        const int32_t boundary = iterator.current() == here ? iterator.next() : iterator.following(here);
        if (boundary != icu::BreakIterator::DONE && boundary > here) {
            return std::min(static_cast<std::size_t>(boundary), text_.size());
        }
    }
    if (text_.compare(position, 2, "\r\n") == 0) {
        return position + 2;
    }
    const std::string_view rest = text_.substr(position, 4);
    int32_t length = 0;
    UChar32 scalar = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(rest.data()), length, static_cast<int32_t>(rest.size()), scalar);
    (void)scalar;
    return position + static_cast<std::size_t>(length);
}

bool isWhitespace(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE);
}

bool isLineBreak(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

} // namespace fenmarl::NginxSyntax
