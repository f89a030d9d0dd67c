// Feeds arbitrary bytes to the Nginx configuration reader and checks what its callers rely on: only
// FenmarlError leaves it, with one of its four sentences; every word range lies inside the input, in
// order, and cuts a source that reads alone as that word; depths follow the blocks; and replacing every
// word range with a plain word rewrites those words and nothing else.

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/NginxSyntax/NginxSyntax.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fenmarl::FenmarlError;
using fenmarl::NginxSyntax::Range;
using fenmarl::NginxSyntax::Statement;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void require(bool condition, const char* what) {
    if (!condition) {
        fail(what);
    }
}

bool isKnownSentence(std::string_view message) {
    return message == "A quoted or escaped project directive is incomplete." ||
           message == "A project directive is empty." || message == "Unbalanced project configuration block." ||
           message == "The project configuration ends inside a directive or block.";
}

// Parses, turning a FenmarlError into false; any other exception escapes to libFuzzer as a crash.
bool parse(std::string_view text, std::vector<Statement>& statements) {
    try {
        statements = fenmarl::NginxSyntax::statements(text);
        return true;
    } catch (const FenmarlError& error) {
        require(isKnownSentence(error.message()), "unexpected error sentence");
        return false;
    }
}

std::string_view slice(std::string_view text, Range range) {
    return text.substr(range.lowerBound, range.upperBound - range.lowerBound);
}

void checkShape(std::string_view text, const std::vector<Statement>& statements) {
    std::size_t previousEnd = 0;
    int previousDepth = 0;
    bool previousOpened = false;
    for (const Statement& statement : statements) {
        require(!statement.words.empty(), "statement without words");
        require(statement.words.size() == statement.wordRanges.size(), "words and ranges differ in count");
        require(statement.depth >= 0, "negative depth");
        require(statement.depth <= previousDepth + (previousOpened ? 1 : 0), "depth jumps past its block");
        for (std::size_t i = 0; i < statement.words.size(); ++i) {
            const Range range = statement.wordRanges[i];
            require(range.lowerBound >= previousEnd, "ranges overlap or run backwards");
            require(range.lowerBound < range.upperBound, "empty range");
            require(range.upperBound <= text.size(), "range beyond the input");
            previousEnd = range.upperBound;
        }
        previousDepth = statement.depth;
        previousOpened = statement.block;
    }
}

// Read on its own, a word's source gives back exactly that word.
void checkSourcesReadAlone(std::string_view text, const std::vector<Statement>& statements) {
    for (const Statement& statement : statements) {
        for (std::size_t i = 0; i < statement.words.size(); ++i) {
            const std::string_view source = slice(text, statement.wordRanges[i]);
            const char* ending = "\n;";
            std::vector<Statement> alone;
            require(parse(std::string(source) + ending, alone), "a word's source does not read alone");
            const Statement expected{{statement.words[i]}, {Range{0, source.size()}}, 0, false};
            require(alone.size() == 1 && alone[0] == expected, "a word's source reads as something else");
        }
    }
}

// What an in-place edit relies on: every range replaced by "w" leaves the same statements with "w" words.
void checkInPlaceEdit(std::string_view text, const std::vector<Statement>& statements) {
    std::string edited;
    std::size_t copied = 0;
    for (const Statement& statement : statements) {
        for (const Range& range : statement.wordRanges) {
            edited.append(text.substr(copied, range.lowerBound - copied));
            edited.append("w");
            copied = range.upperBound;
            // A word that follows a closing quote directly (")") must stay a word of its own.
            if (copied < text.size() && text[copied] != ' ' && text[copied] != '\t' && text[copied] != '\r' &&
                text[copied] != '\n' && text[copied] != ';' && text[copied] != '{') {
                edited.append(" ");
            }
        }
    }
    edited.append(text.substr(copied));

    std::vector<Statement> reread;
    require(parse(edited, reread), "the edited text no longer reads");
    require(reread.size() == statements.size(), "the edit changed the number of statements");
    for (std::size_t s = 0; s < statements.size(); ++s) {
        require(reread[s].depth == statements[s].depth && reread[s].block == statements[s].block,
                "the edit changed the blocks");
        require(reread[s].words == std::vector<std::string>(statements[s].words.size(), "w"),
                "the edit changed other words");
        for (const Range& range : reread[s].wordRanges) {
            require(slice(edited, range) == "w", "the edited word's range is off");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<Statement> statements;
    if (!parse(text, statements)) {
        return 0;
    }
    checkShape(text, statements);
    checkSourcesReadAlone(text, statements);
    checkInPlaceEdit(text, statements);
    return 0;
}
