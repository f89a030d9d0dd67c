#include "Platform/AuthorizationRight.hpp"

#include <algorithm>
#include <utility>

namespace fenmarl {
namespace {

constexpr const char* approveWord = "approve-registration";
constexpr const char* mapWord = "map-hostname";
constexpr const char* declineWord = "decline-registration";
constexpr std::size_t maxSubjectSize = 255;
constexpr std::size_t digestSize = 64;

bool printableWord(const std::string& text) {
    return !text.empty() && text.size() <= maxSubjectSize &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

bool lowerHexDigest(const std::string& text) {
    return text.size() == digestSize && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace

AuthorizationRight AuthorizationRight::approving(std::string label, std::string digest) {
    return {.kind = Kind::approveRegistration, .subject = std::move(label), .digest = std::move(digest)};
}

AuthorizationRight AuthorizationRight::mapping(std::string hostname) {
    return {.kind = Kind::mapHostname, .subject = std::move(hostname), .digest = {}};
}

AuthorizationRight AuthorizationRight::declining(std::string label, std::string digest) {
    return {.kind = Kind::declineRegistration, .subject = std::move(label), .digest = std::move(digest)};
}

bool wellFormed(const AuthorizationRight& right) {
    if (!printableWord(right.subject)) {
        return false;
    }
    switch (right.kind) {
    case AuthorizationRight::Kind::approveRegistration:
    case AuthorizationRight::Kind::declineRegistration:
        return lowerHexDigest(right.digest);
    case AuthorizationRight::Kind::mapHostname:
        return right.digest.empty();
    }
    return false;
}

std::vector<std::string> rightFields(const AuthorizationRight& right) {
    const char* word = mapWord;
    if (right.kind == AuthorizationRight::Kind::approveRegistration) {
        word = approveWord;
    } else if (right.kind == AuthorizationRight::Kind::declineRegistration) {
        word = declineWord;
    }
    return {word, right.subject, right.digest};
}

std::optional<AuthorizationRight> rightFromFields(const std::string& kind, const std::string& subject,
                                                  const std::string& digest) {
    AuthorizationRight right{.kind = AuthorizationRight::Kind::mapHostname, .subject = subject, .digest = digest};
    if (kind == approveWord) {
        right.kind = AuthorizationRight::Kind::approveRegistration;
    } else if (kind == declineWord) {
        right.kind = AuthorizationRight::Kind::declineRegistration;
    } else if (kind != mapWord) {
        return std::nullopt;
    }
    if (!wellFormed(right)) {
        return std::nullopt;
    }
    return right;
}

std::string describe(const AuthorizationRight& right) {
    if (!wellFormed(right)) {
        return "an unreadable right";
    }
    if (right.kind == AuthorizationRight::Kind::approveRegistration) {
        return "approving system/" + right.subject + " (stored copy " + right.digest + ")";
    }
    if (right.kind == AuthorizationRight::Kind::declineRegistration) {
        return "declining system/" + right.subject + " (stored copy " + right.digest + ")";
    }
    return "mapping " + right.subject;
}

} // namespace fenmarl
