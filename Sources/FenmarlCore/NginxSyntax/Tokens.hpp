#pragma once

#include "FenmarlCore/NginxSyntax/NginxSyntax.hpp"

#include <string>
#include <string_view>
#include <vector>

// Internal to the Nginx reader: callers use NginxSyntax::statements.
namespace fenmarl::NginxSyntax {

struct Token {
    enum class Kind {
        word,
        open,  // "{"
        close, // "}"
        end,   // ";"
    };

    Kind kind = Kind::word;
    // A word's text and span; empty for the other kinds.
    std::string text;
    Range range;

    bool operator==(const Token&) const = default;
};

// The tokens of the text in source order. Throws FenmarlError "A quoted or escaped project directive is
// incomplete." when the text ends inside quotes or after a lone backslash, or a closing quote is followed by
// something Nginx refuses there.
std::vector<Token> tokens(std::string_view text);

} // namespace fenmarl::NginxSyntax
