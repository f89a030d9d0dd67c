#include "FenmarlCore/NginxSyntax/Tokens.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"

#include <optional>

namespace fenmarl::NginxSyntax {

namespace {

const char* const kIncomplete = "A quoted or escaped project directive is incomplete.";

// Nginx separates words by these four bytes only; any other byte, Unicode white space included, is a letter.
bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Nginx's own unescaping of a word's bytes: a backslash before a quote or a backslash takes that character,
// before t, r or n gives tab, CR or LF, and before anything else stays in the word.
std::string unescaped(std::string_view source) {
    std::string word;
    word.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\\' && i + 1 < source.size()) {
            const char next = source[i + 1];
            if (next == '"' || next == '\'' || next == '\\') {
                word.push_back(next);
                ++i;
                continue;
            }
            if (next == 't' || next == 'r' || next == 'n') {
                word.push_back(next == 't' ? '\t' : next == 'r' ? '\r' : '\n');
                ++i;
                continue;
            }
        }
        word.push_back(source[i]);
    }
    return word;
}

// One pass over the bytes with the states of Nginx's configuration reader, so that every word, block and
// statement end falls exactly where the server sees it. A "#" or a quote starts a comment or a quoted word
// only where a word starts; inside a word they are letters.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : text_(text) {}

    std::vector<Token> read() {
        for (std::size_t i = 0; i < text_.size(); ++i) {
            take(i);
        }
        if (quote_ || escapePending_) {
            throw FenmarlError(kIncomplete);
        }
        if (wordStart_) {
            finishWord(text_.size(), text_.size());
        }
        return std::move(tokens_);
    }

private:
    void take(std::size_t i) {
        const char c = text_[i];
        if (inComment_) {
            inComment_ = c != '\n';
        } else if (escapePending_) {
            escapePending_ = false;
        } else if (afterQuote_) {
            takeAfterQuote(i);
        } else if (!wordStart_) {
            takeBetweenWords(i);
        } else {
            takeInWord(i);
        }
    }

    // Right after a closing quote Nginx wants a separator, ";" or "{"; a ")" starts the next word.
    void takeAfterQuote(std::size_t i) {
        const char c = text_[i];
        afterQuote_ = false;
        if (isSeparator(c)) {
            return;
        }
        if (c == ';' || c == '{') {
            emit(c == '{' ? Token::Kind::open : Token::Kind::end);
            return;
        }
        if (c != ')') {
            throw FenmarlError(kIncomplete);
        }
        takeBetweenWords(i);
    }

    void takeBetweenWords(std::size_t i) {
        const char c = text_[i];
        if (isSeparator(c)) {
            return;
        }
        switch (c) {
        case ';':
            emit(Token::Kind::end);
            return;
        case '{':
            emit(Token::Kind::open);
            return;
        case '}':
            emit(Token::Kind::close);
            return;
        case '#':
            inComment_ = true;
            return;
        case '"':
        case '\'':
            quote_ = c;
            beginWord(i, i + 1);
            return;
        case '\\':
            escapePending_ = true;
            break;
        case '$':
            variable_ = true;
            break;
        default:
            break;
        }
        beginWord(i, i);
    }

    void takeInWord(std::size_t i) {
        const char c = text_[i];
        // "${" keeps the brace in the word; the flag lasts one character, as in Nginx.
        if (c == '{' && variable_) {
            return;
        }
        variable_ = false;
        if (c == '\\') {
            escapePending_ = true;
        } else if (c == '$') {
            variable_ = true;
        } else if (quote_) {
            if (c == *quote_) {
                quote_.reset();
                finishWord(i, i + 1);
                afterQuote_ = true;
            }
        } else if (isSeparator(c) || c == ';' || c == '{') {
            finishWord(i, i);
            if (c != ';' && c != '{') {
                return;
            }
            emit(c == '{' ? Token::Kind::open : Token::Kind::end);
        }
    }

    void beginWord(std::size_t start, std::size_t contentStart) {
        wordStart_ = start;
        contentStart_ = contentStart;
    }

    void finishWord(std::size_t contentEnd, std::size_t end) {
        const std::string_view content = text_.substr(contentStart_, contentEnd - contentStart_);
        tokens_.push_back(Token{Token::Kind::word, unescaped(content), Range{*wordStart_, end}});
        wordStart_.reset();
        variable_ = false;
    }

    void emit(Token::Kind kind) {
        Token token;
        token.kind = kind;
        tokens_.push_back(std::move(token));
    }

    std::string_view text_;
    std::vector<Token> tokens_;
    // Set while a word is in progress; a quoted word's content starts after its opening quote.
    std::optional<std::size_t> wordStart_;
    std::size_t contentStart_ = 0;
    bool variable_ = false;
    bool inComment_ = false;
    bool escapePending_ = false;
    bool afterQuote_ = false;
    std::optional<char> quote_;
};

} // namespace

std::vector<Token> tokens(std::string_view text) {
    return Tokenizer(text).read();
}

} // namespace fenmarl::NginxSyntax
