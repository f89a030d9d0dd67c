#include "Platform/PlatformWords.hpp"

#include <array>
#include <sys/utsname.h>
#include <tuple>
#include <utility>

namespace fenmarl {
namespace {

#ifdef __APPLE__
constexpr std::array<PlatformWord, 0> table{};
#else
constexpr std::array table{
    // Whole sentences whose steps differ here, before any of their words.
    PlatformWord{"In Keychain Access, use the login keychain. Open the certificate\u2019s Trust section and set Secure "
                 "Sockets Layer (SSL) to Always Trust.",
                 "In Chromium\u2019s certificate settings, open Authorities and import this certificate. Check "
                 "Trust this certificate for identifying websites."},
    PlatformWord{"Keychain Access could not open the local certificate.", "The local certificate could not be opened."},
    PlatformWord{"Open Certificate in Keychain", "Open Certificate"},
    // The helpers are Kestrow's own, whatever system runs them.
    PlatformWord{"The macOS helper", "Kestrow\u2019s helper"},
    PlatformWord{"the macOS helper", "Kestrow\u2019s helper"},
    PlatformWord{"helper in macOS", "helper in Login Items"},
    // The page where helpers wait for approval: the platform layer's Login Items window.
    PlatformWord{"System Settings under Login Items & Extensions", "Login Items"},
    PlatformWord{"Login Items & Extensions", "Login Items"},
    PlatformWord{"System Settings", "Login Items"},
    // The store of trusted certificates: the user's NSS database, which the browsers read.
    PlatformWord{"macOS trusts", "your certificate database trusts"},
    PlatformWord{"your macOS Keychain", "your certificate database"},
    PlatformWord{"Keychain Access", "the certificate database"},
    PlatformWord{"Keychain trust", "trust in the certificate database"},
    PlatformWord{"the login keychain", "the database in your home folder"},
    PlatformWord{"your Keychain", "your certificate database"},
    PlatformWord{"in Keychain", "in the certificate database"},
    PlatformWord{"to Keychain", "to your NSS certificate database (~/.pki/nssdb), which Chromium and Firefox read"},
    // The system's own programs: Python and Perl come with Debian, the accounts are the system's.
    PlatformWord{"Apple developer tools", "Debian"},
    PlatformWord{"your macOS user account", "your user account"},
    PlatformWord{"your macOS username", "your username"},
    PlatformWord{"unprivileged macOS account", "unprivileged user account"},
    PlatformWord{"macOS zsh", "zsh"},
    // Where the system acts (opens an address, asks for a password, registers or authorizes), it is
    // the system of this computer, not a product name.
    PlatformWord{"macOS authorization", "the system\u2019s authorization"},
    PlatformWord{"macOS could", "the system could"},
    PlatformWord{"macOS declined", "the system declined"},
    PlatformWord{"macOS may", "the system may"},
    PlatformWord{"macOS reported", "the system reported"},
    PlatformWord{"macOS returned", "the system returned"},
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

// The machine's own architecture in the labels the rules read ("arm64", "x86_64").
std::string machineArchitecture() {
    struct utsname name {};
    if (::uname(&name) != 0) {
        return "arm64";
    }
    const std::string_view machine = name.machine;
    return machine == "aarch64" || machine == "arm64" ? "arm64" : std::string(machine);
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

std::string architectureOnThisPlatform(std::string_view label) {
#ifdef __APPLE__
    return std::string(label);
#else
    return label == "arm64" ? machineArchitecture() : std::string(label);
#endif
}

} // namespace fenmarl
