/*
 * Turns the supervisor's printed listing into registrations in one pass, with a single open block
 * as the only parsing state. A header line opens the block, Block::read fills it line by line, and
 * a closing brace in the first column ends it. Only then is the block judged as a whole, so its
 * properties may come in a different order.
 */
#include "PendingRegistrations.hpp"

#include <charconv>
#include <optional>
#include <sstream>

namespace fenmarl {
namespace {

constexpr std::string_view awaitingApproval = "awaiting approval";

// "system/<label> = {" gives the label.
std::optional<std::string> blockLabel(const std::string& line) {
    constexpr std::string_view prefix = "system/";
    constexpr std::string_view suffix = " = {";
    // The size check refuses an empty label: "system/ = {" is exactly 7 + 4 characters, while
    // "system/a = {" yields "a".
    if (!line.starts_with(prefix) || !line.ends_with(suffix) || line.size() <= prefix.size() + suffix.size()) {
        return std::nullopt;
    }
    return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
}

// "\t<name> = <value>" gives its name and value.
std::optional<std::pair<std::string, std::string>> property(const std::string& line) {
    // One tab marks a property; two mark an argument, which must not be taken for one even if it
    // contains " = ".
    if (!line.starts_with('\t') || line.starts_with("\t\t")) {
        return std::nullopt;
    }
    // The first " = " splits the line, so a value may contain another.
    const std::size_t equals = line.find(" = ");
    if (equals == std::string::npos) {
        return std::nullopt;
    }
    return std::pair{line.substr(1, equals - 1), line.substr(equals + 3)};
}

struct Block {
    PendingRegistration registration;
    std::optional<std::string> state;
    bool inArguments = false;

    bool waiting() const {
        // The filer is checked through the text, since `filer` is 0 both for root and for an
        // unreadable uid. A block without a state counts as waiting.
        return !registration.label.empty() && !registration.program.empty() && !registration.digest.empty() &&
               !registration.filing.empty() && filerUid(registration.filedBy) && (!state || *state == awaitingApproval);
    }
    void read(const std::string& line) {
        if (inArguments) {
            // An argument that is itself "}" is printed behind two tabs, so it does not end the
            // list.
            if (line == "\t}") {
                inArguments = false;
            } else if (line.starts_with("\t\t")) {
                registration.arguments.push_back(line.substr(2));
            }
            return;
        }
        const auto named = property(line);
        if (!named) {
            return;
        }
        const auto& [name, value] = *named;
        if (name == "arguments" && value == "{") {
            inArguments = true;
        } else if (name == "state") {
            state = value;
        } else if (name == "program") {
            registration.program = value;
        } else if (name == "username") {
            registration.username = value;
        } else if (name == "filed by") {
            registration.filedBy = value;
            registration.filer = filerUid(value).value_or(0);
        } else if (name == "filing") {
            registration.filing = value;
        } else if (name == "digest") {
            registration.digest = value;
        }
    }
};

} // namespace

std::optional<uid_t> filerUid(const std::string& filedBy) {
    constexpr std::string_view open = " (uid ";
    // Searching from the end keeps a user name from posing as the uid: "ann (uid 5) (uid 1000)"
    // gives 1000.
    const std::size_t at = filedBy.rfind(open);
    if (at == std::string::npos || !filedBy.ends_with(')')) {
        return std::nullopt;
    }
    const std::string_view digits =
        std::string_view(filedBy).substr(at + open.size(), filedBy.size() - at - open.size() - 1);
    uid_t uid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
    // Trailing characters, a sign or a number too large for uid_t all give none, not a partial
    // value.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return uid;
}

std::vector<PendingRegistration> parsePendingRegistrations(const std::string& text) {
    std::vector<PendingRegistration> registrations;
    std::optional<Block> block;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!block) {
            if (const auto label = blockLabel(line)) {
                block = Block{};
                block->registration.label = *label;
            }
            continue;
        }
        // A block still open when the text ends is dropped.
        if (line == "}") {
            if (block->waiting()) {
                registrations.push_back(std::move(block->registration));
            }
            block.reset();
            continue;
        }
        block->read(line);
    }
    return registrations;
}

} // namespace fenmarl
