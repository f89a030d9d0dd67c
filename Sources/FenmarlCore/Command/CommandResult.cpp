#include "FenmarlCore/Command/CommandRunner.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlCore/Unicode/Shortened.hpp"

namespace fenmarl {

namespace {

// How much of a failed command's output its error sentence quotes, in user-perceived characters.
constexpr std::size_t quotedCharacters = 1200;

} // namespace

void CommandResult::require(const std::string& label) const {
    // A run that timed out is reported as such whatever its status; a clean status with lost output fails.
    if (timedOut) {
        throw FenmarlError(label + " timed out.");
    }
    if (code != 0) {
        const std::string& detail = stderr.empty() ? stdout : stderr;
        throw FenmarlError(label + " exited with status " + std::to_string(code) + ". " +
                           text::shortenedTail(Redaction::clean(detail), quotedCharacters));
    }
    if (truncated) {
        throw FenmarlError(label + " returned more output than can be inspected.");
    }
}

} // namespace fenmarl
