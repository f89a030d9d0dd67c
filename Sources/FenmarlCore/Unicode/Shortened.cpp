#include "FenmarlCore/Unicode/Shortened.hpp"

#include "FenmarlCore/Unicode/Text.hpp"

namespace fenmarl::text {

namespace {

constexpr std::string_view mark = "\u2026";

// ASCII white space: its bytes never occur inside a UTF-8 sequence, so byte offsets stay on characters.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view withoutLeadingSpace(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

std::string_view withoutTrailingSpace(std::string_view text) {
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Where the kept end of a text starts once its partial first line or word is dropped. `before` is the
// character the cut removed last.
std::size_t tailStart(std::string_view kept, char before) {
    const std::size_t half = kept.size() / 2;
    if (before == '\n') {
        return 0;
    }
    if (const std::size_t line = kept.find('\n'); line != std::string_view::npos && line < half) {
        return line + 1;
    }
    if (isSpace(before)) {
        return 0;
    }
    for (std::size_t at = 0; at < half; ++at) {
        if (isSpace(kept[at])) {
            return at + 1;
        }
    }
    return 0;
}

// Where the kept start of a text ends once its partial last line or word is dropped. `after` is the
// first character the cut removed.
std::size_t headEnd(std::string_view kept, char after) {
    const std::size_t half = kept.size() / 2;
    if (after == '\n') {
        return kept.size();
    }
    if (const std::size_t line = kept.rfind('\n'); line != std::string_view::npos && line > half) {
        return line;
    }
    if (isSpace(after)) {
        return kept.size();
    }
    for (std::size_t at = kept.size(); at > half; --at) {
        if (isSpace(kept[at - 1])) {
            return at - 1;
        }
    }
    return kept.size();
}

} // namespace

std::string shortenedTail(std::string_view bytes, std::size_t count) {
    // Decoded first, so that the kept part is a true end of the text whatever the bytes were.
    const std::string text = decodeUTF8(bytes);
    const std::string kept = lastGraphemes(text, count);
    if (kept.size() >= text.size()) {
        return text;
    }
    const std::string_view view = kept;
    const char before = text[text.size() - kept.size() - 1];
    return std::string(mark) + std::string(withoutLeadingSpace(view.substr(tailStart(view, before))));
}

std::string shortenedHead(std::string_view bytes, std::size_t count) {
    const std::string text = decodeUTF8(bytes);
    const std::string kept = firstGraphemes(text, count);
    if (kept.size() >= text.size()) {
        return text;
    }
    const std::string_view view = kept;
    const char after = text[kept.size()];
    return std::string(withoutTrailingSpace(view.substr(0, headEnd(view, after)))) + std::string(mark);
}

} // namespace fenmarl::text
