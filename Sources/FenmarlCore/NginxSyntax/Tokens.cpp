#include "FenmarlCore/NginxSyntax/Tokens.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/NginxSyntax/Characters.hpp"

#include <optional>

namespace fenmarl::NginxSyntax {

namespace {

using Character = Characters::Character;

// One pass over the characters; the first rule that matches a character decides what it does.
class Tokenizer {
public:
    std::vector<Token> read(std::string_view text) {
        Characters characters(text);
        Character c;
        while (characters.next(c)) {
            take(c);
        }
        if (quote_ || escapePending_ || inVariable_) {
            throw FenmarlError("A quoted or escaped project directive is incomplete.");
        }
        finishWord(text.size());
        return std::move(tokens_);
    }

private:
    void take(const Character& c) {
        if (inComment_) {
            inComment_ = !isLineBreak(c.first);
        } else if (escapePending_) {
            append(c.text);
            escapePending_ = false;
        } else if (c.text == "\\") {
            beginWord(c.position);
            escapePending_ = true;
        } else if (quote_) {
            takeQuoted(c);
        } else if (c.text == "\"" || c.text == "'") {
            quote_ = c.text.front();
            beginWord(c.position);
        } else if (inVariable_) {
            append(c.text);
            inVariable_ = c.text != "}";
        } else if (c.text == "{" && endsWithDollar_) {
            // "${name}" stays one word, braces included, whatever stands between the braces.
            append(c.text);
            inVariable_ = true;
        } else {
            takePlain(c);
        }
    }

    void takeQuoted(const Character& c) {
        if (c.text.size() == 1 && c.text.front() == *quote_) {
            // The word goes on: text right after the closing quote belongs to it.
            quote_.reset();
        } else {
            append(c.text);
        }
    }

    void takePlain(const Character& c) {
        if (c.text == "#") {
            finishWord(c.position);
            inComment_ = true;
        } else if (isWhitespace(c.first)) {
            finishWord(c.position);
        } else if (c.text == "{" || c.text == "}" || c.text == ";") {
            finishWord(c.position);
            Token token;
            token.kind = c.text == "{" ? Token::Kind::open : c.text == "}" ? Token::Kind::close : Token::Kind::end;
            tokens_.push_back(std::move(token));
        } else {
            append(c.text);
            beginWord(c.position);
        }
    }

    void beginWord(std::size_t position) {
        if (!wordStart_) {
            wordStart_ = position;
        }
    }

    void append(std::string_view character) {
        word_.append(character);
        endsWithDollar_ = character == "$";
    }

    void finishWord(std::size_t position) {
        if (!wordStart_) {
            return;
        }
        tokens_.push_back(Token{Token::Kind::word, word_, Range{*wordStart_, position}});
        word_.clear();
        wordStart_.reset();
        endsWithDollar_ = false;
    }

    std::vector<Token> tokens_;
    std::string word_;
    // Set while a word is in progress, even with empty text (after "" or a backslash).
    std::optional<std::size_t> wordStart_;
    bool endsWithDollar_ = false;
    bool inComment_ = false;
    bool escapePending_ = false;
    std::optional<char> quote_;
    bool inVariable_ = false;
};

} // namespace

std::vector<Token> tokens(std::string_view text) {
    return Tokenizer().read(text);
}

} // namespace fenmarl::NginxSyntax
