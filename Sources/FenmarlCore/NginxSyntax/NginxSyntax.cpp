/*
 * Reads configuration text in two passes: the whole text is split into tokens first, then one walk
 * folds them into a flat list, so a quoting fault is reported before a fault in block structure.
 * Words gather in one pending statement until ";" or "{" emits it. A "}" adds no statement and
 * only lowers the depth that later statements carry.
 */
#include "FenmarlCore/NginxSyntax/NginxSyntax.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/NginxSyntax/Tokens.hpp"

namespace fenmarl::NginxSyntax {

namespace {

// Folds the tokens into statements; the pending words are reused from one statement to the next.
class StatementBuilder {
public:
    std::vector<Statement> build(std::vector<Token>& tokens) {
        for (Token& token : tokens) {
            take(token);
        }
        if (depth_ != 0 || !pending_.words.empty()) {
            throw FenmarlError("The project configuration ends inside a directive or block.");
        }
        return std::move(statements_);
    }

private:
    void take(Token& token) {
        switch (token.kind) {
        case Token::Kind::word:
            pending_.words.push_back(std::move(token.text));
            pending_.wordRanges.push_back(token.range);
            break;
        case Token::Kind::open:
        case Token::Kind::end:
            emit(token.kind == Token::Kind::open);
            break;
        case Token::Kind::close:
            if (!pending_.words.empty() || depth_ == 0) {
                throw FenmarlError("Unbalanced project configuration block.");
            }
            --depth_;
            break;
        }
    }

    void emit(bool opensBlock) {
        if (pending_.words.empty()) {
            throw FenmarlError("A project directive is empty.");
        }
        // The depth is stored before it is raised, so "http { server { listen 80; } }" gives http
        // 0, server 1 and listen 2.
        pending_.depth = depth_;
        pending_.block = opensBlock;
        statements_.push_back(std::move(pending_));
        // A moved-from statement has unspecified content, so a fresh one must be in place before
        // the next word.
        pending_ = Statement{};
        if (opensBlock) {
            ++depth_;
        }
    }

    std::vector<Statement> statements_;
    Statement pending_;
    int depth_ = 0;
};

} // namespace

std::vector<Statement> statements(std::string_view text) {
    std::vector<Token> read = tokens(text);
    return StatementBuilder().build(read);
}

} // namespace fenmarl::NginxSyntax
