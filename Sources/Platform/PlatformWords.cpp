#include "Platform/PlatformWords.hpp"

#include <array>
#include <tuple>
#include <utility>

namespace fenmarl {
namespace {

#ifdef __APPLE__
constexpr std::array<PlatformWord, 0> table{};
#else
constexpr std::array table{
    // The page where helpers wait for approval: the platform layer's Login Items window.
    PlatformWord{"System Settings under Login Items & Extensions", "Login Items"},
    PlatformWord{"Login Items & Extensions", "Login Items"},
    PlatformWord{"System Settings", "Login Items"},
    // The store of trusted certificates: the user's NSS database, which the browsers read.
    PlatformWord{"your macOS Keychain", "your certificate database"},
    PlatformWord{"Keychain Access", "the certificate database"},
    PlatformWord{"Keychain trust", "trust in the certificate database"},
    PlatformWord{"the login keychain", "the database in your home folder"},
    PlatformWord{"your Keychain", "your certificate database"},
    PlatformWord{"in Keychain", "in the certificate database"},
    PlatformWord{"to Keychain", "to the certificate database"},
    // The machine and its system.
    PlatformWord{"the Mac\u2019s", "this computer\u2019s"},
    PlatformWord{"the Mac's", "this computer's"},
    PlatformWord{"this Mac", "this computer"},
    PlatformWord{"your Mac", "your computer"},
    PlatformWord{"macOS", "Debian"},
};
#endif

bool wordCharacter(char character) {
    const auto byte = static_cast<unsigned char>(character);
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           byte == '_' || byte >= 0x80;
}

bool atWordBoundaries(std::string_view text, std::size_t at, std::size_t length) {
    const bool before = at == 0 || !wordCharacter(text[at - 1]);
    const bool after = at + length == text.size() || !wordCharacter(text[at + length]);
    return before && after;
}

// Where a sentence starts: the text's start, or after a full stop and a space.
bool startsSentence(std::string_view text, std::size_t at) {
    return at == 0 || (at >= 2 && text[at - 1] == ' ' && (text[at - 2] == '.' || text[at - 2] == '\n'));
}

// The first table entry found from `at`, with its place; npos when none is left.
std::pair<std::size_t, const PlatformWord*> nextWord(std::string_view text, std::size_t from) {
    std::size_t best = std::string_view::npos;
    const PlatformWord* found = nullptr;
    for (const PlatformWord& word : table) {
        for (std::size_t at = text.find(word.target, from); at != std::string_view::npos && at < best;
             at = text.find(word.target, at + 1)) {
            if (atWordBoundaries(text, at, word.target.size())) {
                best = at;
                found = &word;
                break;
            }
        }
    }
    return {best, found};
}

} // namespace

std::span<const PlatformWord> platformWords() {
    return table;
}

std::string onThisPlatform(std::string_view sentence) {
    std::string result;
    result.reserve(sentence.size());
    std::size_t from = 0;
    for (auto [at, word] = nextWord(sentence, from); word != nullptr; std::tie(at, word) = nextWord(sentence, from)) {
        result.append(sentence.substr(from, at - from));
        std::string here(word->here);
        if (startsSentence(sentence, at) && !here.empty() && here[0] >= 'a' && here[0] <= 'z') {
            here[0] = static_cast<char>(here[0] - 'a' + 'A');
        }
        result += here;
        from = at + word->target.size();
    }
    result.append(sentence.substr(from));
    return result;
}

} // namespace fenmarl
