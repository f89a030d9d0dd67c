#include "FenmarlCore/LocalHosts/HostsFileEntries.hpp"

#include <memory>
#include <optional>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace fenmarl {

namespace {

bool isLineBreak(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Walks the text one user-perceived character at a time; one code point at a time should ICU be
// unable to make a grapheme iterator.
class Characters {
public:
    explicit Characters(const icu::UnicodeString& text) : text_(text) {
        UErrorCode status = U_ZERO_ERROR;
        iterator_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            iterator_.reset();
        }
        if (iterator_) {
            iterator_->setText(text_);
            iterator_->first();
        }
    }

    // The end of the character starting at `start`.
    int32_t next(int32_t start) {
        if (!iterator_) {
            return text_.moveIndex32(start, 1);
        }
        const int32_t end = iterator_->following(start);
        return end == icu::BreakIterator::DONE ? text_.length() : end;
    }

private:
    const icu::UnicodeString& text_;
    std::unique_ptr<icu::BreakIterator> iterator_;
};

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Collects the fields of one line, character by character, until its content ends.
class LineReader {
public:
    explicit LineReader(const icu::UnicodeString& text) : text_(text) {}

    // Takes the character [start, end); false once the content of the line has ended.
    void take(int32_t start, int32_t end) {
        if (commented_) {
            return;
        }
        const bool single = text_.moveIndex32(start, 1) == end;
        const UChar32 first = text_.char32At(start);
        if (single && first == '#') {
            commented_ = true;
            finishField();
            return;
        }
        if (u_isUWhiteSpace(first)) {
            finishField();
            return;
        }
        if (fieldStart_ < 0) {
            fieldStart_ = start;
        }
        fieldEnd_ = end;
        endsInPeriod_ = single && first == '.';
    }

    // The line's entry, when it has an address.
    std::optional<HostsFileEntry> finish() {
        finishField();
        if (fields_.empty()) {
            return std::nullopt;
        }
        HostsFileEntry entry{utf8(fields_.front()), {}};
        for (std::size_t i = 1; i < fields_.size(); ++i) {
            entry.names.push_back(utf8(fields_[i].toLower(icu::Locale::getRoot())));
        }
        return entry;
    }

private:
    void finishField() {
        if (fieldStart_ < 0) {
            return;
        }
        icu::UnicodeString field = text_.tempSubStringBetween(fieldStart_, fieldEnd_);
        // Only names lose their trailing period; the address is kept exactly as written.
        if (endsInPeriod_ && !fields_.empty()) {
            field.truncate(field.length() - 1);
        }
        fields_.push_back(field);
        fieldStart_ = -1;
        endsInPeriod_ = false;
    }

    const icu::UnicodeString& text_;
    std::vector<icu::UnicodeString> fields_;
    int32_t fieldStart_ = -1;
    int32_t fieldEnd_ = -1;
    bool endsInPeriod_ = false;
    bool commented_ = false;
};

} // namespace

std::vector<HostsFileEntry> hostsFileEntries(std::string_view text) {
    const icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    Characters characters(input);
    std::vector<HostsFileEntry> entries;
    std::optional<LineReader> line(input);
    for (int32_t start = 0; start < input.length();) {
        const int32_t end = characters.next(start);
        if (isLineBreak(input.char32At(start))) {
            if (auto entry = line->finish()) {
                entries.push_back(std::move(*entry));
            }
            line.emplace(input);
        } else {
            line->take(start, end);
        }
        start = end;
    }
    if (auto entry = line->finish()) {
        entries.push_back(std::move(*entry));
    }
    return entries;
}

} // namespace fenmarl
