/*
 * Builds, checks and names the rights that a grant can be tied to, and turns them into five text
 * fields and back. The three factories only fill in a right and check nothing, so wellFormed is
 * the gate: rightFromFields applies it last, and describe applies it before using any text.
 * rightFields and rightFromFields must stay mirror images, with the same field order, the same
 * kind words and the same empty fields for a hostname mapping. Nothing here keeps state, and a
 * refusal is a plain false or nullopt.
 */
#include "Platform/AuthorizationRight.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace fenmarl {
namespace {

// These words are written as the first field by rightFields and matched exactly by
// rightFromFields, so changing one breaks the exchange with a peer that still uses the old word.
constexpr const char* approveWord = "approve-registration";
constexpr const char* mapWord = "map-hostname";
constexpr const char* declineWord = "decline-registration";
constexpr std::size_t maxSubjectSize = 255;
constexpr std::size_t digestSize = 64;
constexpr std::size_t filingIdSize = 32;

bool printableWord(const std::string& text) {
    // The character test holds whether char is signed or not: a byte of 0x80 or above is either
    // negative and fails the first comparison, or too large and fails the second.
    return !text.empty() && text.size() <= maxSubjectSize &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

bool lowerHex(const std::string& text, std::size_t size) {
    return text.size() == size && std::all_of(text.begin(), text.end(),
                                              [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A uid in plain decimal, as std::to_string writes it.
std::optional<uid_t> decimalUid(const std::string& text) {
    uid_t value = 0;
    // from_chars takes no sign, space or prefix for an unsigned type and reports overflow as an
    // error. Comparing `end` with the end of the text refuses trailing characters, as in "501x".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    return value;
}

bool registrationKind(AuthorizationRight::Kind kind) {
    return kind == AuthorizationRight::Kind::approveRegistration ||
           kind == AuthorizationRight::Kind::declineRegistration;
}

} // namespace

AuthorizationRight AuthorizationRight::approving(std::string label, std::string digest, RegistrationFiling filing) {
    return {.kind = Kind::approveRegistration,
            .subject = std::move(label),
            .digest = std::move(digest),
            .filing = std::move(filing)};
}

AuthorizationRight AuthorizationRight::mapping(std::string hostname) {
    return {.kind = Kind::mapHostname, .subject = std::move(hostname), .digest = {}, .filing = {}};
}

AuthorizationRight AuthorizationRight::declining(std::string label, std::string digest, RegistrationFiling filing) {
    return {.kind = Kind::declineRegistration,
            .subject = std::move(label),
            .digest = std::move(digest),
            .filing = std::move(filing)};
}

bool wellFormedFilingId(const std::string& id) {
    return lowerHex(id, filingIdSize);
}

bool wellFormed(const AuthorizationRight& right) {
    if (!printableWord(right.subject)) {
        return false;
    }
    if (registrationKind(right.kind)) {
        return lowerHex(right.digest, digestSize) && wellFormedFilingId(right.filing.id);
    }
    // Naming mapHostname outright also refuses a kind value outside the enum. The leftover fields
    // must be empty because equality compares them too.
    return right.kind == AuthorizationRight::Kind::mapHostname && right.digest.empty() &&
           right.filing == RegistrationFiling{};
}

std::vector<std::string> rightFields(const AuthorizationRight& right) {
    const char* word = mapWord;
    if (right.kind == AuthorizationRight::Kind::approveRegistration) {
        word = approveWord;
    } else if (right.kind == AuthorizationRight::Kind::declineRegistration) {
        word = declineWord;
    }
    const bool filed = registrationKind(right.kind);
    // The filer is left empty for a mapping rather than written as "0", which would read as root's
    // uid; rightFromFields refuses a mapping with anything in that field.
    return {word, right.subject, right.digest, filed ? std::to_string(right.filing.filer) : std::string(),
            right.filing.id};
}

std::optional<AuthorizationRight> rightFromFields(std::span<const std::string> fields) {
    if (fields.size() != rightFieldCount) {
        return std::nullopt;
    }
    const std::string& kind = fields[0];
    // The right starts as a mapping with filer 0, so the mapWord case needs no further assignment
    // below.
    AuthorizationRight right{.kind = AuthorizationRight::Kind::mapHostname,
                             .subject = fields[1],
                             .digest = fields[2],
                             .filing = {.filer = 0, .id = fields[4]}};
    if (kind == approveWord) {
        right.kind = AuthorizationRight::Kind::approveRegistration;
    } else if (kind == declineWord) {
        right.kind = AuthorizationRight::Kind::declineRegistration;
    } else if (kind != mapWord) {
        return std::nullopt;
    }
    if (registrationKind(right.kind)) {
        const auto filer = decimalUid(fields[3]);
        if (!filer) {
            return std::nullopt;
        }
        right.filing.filer = *filer;
    } else if (!fields[3].empty()) {
        return std::nullopt;
    }
    // The digest, the filing identifier and the subject have only been copied so far; this is
    // where they are checked against the kind.
    if (!wellFormed(right)) {
        return std::nullopt;
    }
    return right;
}

std::string describe(const AuthorizationRight& right) {
    if (!wellFormed(right)) {
        return "an unreadable right";
    }
    const std::string filing = " filed by uid " + std::to_string(right.filing.filer) + " (filing " + right.filing.id +
                               ", stored copy " + right.digest + ")";
    if (right.kind == AuthorizationRight::Kind::approveRegistration) {
        return "approving system/" + right.subject + filing;
    }
    if (right.kind == AuthorizationRight::Kind::declineRegistration) {
        return "declining system/" + right.subject + filing;
    }
    // wellFormed has already refused unknown kinds, so only mapHostname gets here.
    return "mapping " + right.subject;
}

} // namespace fenmarl
