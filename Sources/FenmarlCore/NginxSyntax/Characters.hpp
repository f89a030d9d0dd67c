#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace fenmarl::NginxSyntax {

// Walks UTF-8 text one user-perceived character (extended grapheme cluster) at a time, so that a CR LF
// pair or a letter with its combining marks is one character. Positions are byte offsets into the text.
// Ill-formed bytes are not repaired: each ill-formed sequence reads as U+FFFD for classification and
// keeps its own bytes, so offsets always stay offsets into the caller's text.
class Characters {
public:
    struct Character {
        std::size_t position = 0;
        std::string_view text;
        // The first Unicode scalar of the character, U+FFFD for an ill-formed sequence.
        char32_t first = 0;
    };

    // The text must outlive the walk.
    explicit Characters(std::string_view text);
    ~Characters();
    Characters(const Characters&) = delete;
    Characters& operator=(const Characters&) = delete;

    // The next character; false at the end of the text.
    bool next(Character& character);

private:
    std::size_t nextBoundary(std::size_t position);

    struct Segmenter;
    std::string_view text_;
    std::size_t position_ = 0;
    std::unique_ptr<Segmenter> segmenter_;
};

// Unicode White_Space, line breaks included.
bool isWhitespace(char32_t scalar);
// The scalars that end a comment: LF, VT, FF, CR, NEL, LS and PS.
bool isLineBreak(char32_t scalar);

} // namespace fenmarl::NginxSyntax
