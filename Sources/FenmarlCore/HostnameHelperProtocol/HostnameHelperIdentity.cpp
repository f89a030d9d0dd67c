/*
 * Reads the signing team of the running program and formats requirement text, leaving it to the
 * caller to pass one into the other.
 */
#include "FenmarlCore/HostnameHelperProtocol/HostnameHelperIdentity.hpp"

#include "Platform/CodeIdentity.hpp"

#include <algorithm>

namespace fenmarl {
namespace {

// requirement() puts the team between quotes without escaping it, so this check admits no quote or
// backslash: "ABCDE12345" passes, "ABCDE1234\"" does not.
bool wellFormedTeam(const std::string& team) {
    return team.size() == 10 && std::all_of(team.begin(), team.end(),
                                            [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

} // namespace

std::optional<std::string> HostnameHelperIdentity::ownTeam() {
    auto signature = ownCodeSignature();
    if (!signature || !wellFormedTeam(signature->team)) {
        return std::nullopt;
    }
    return std::move(signature->team);
}

std::string HostnameHelperIdentity::requirement(std::string_view identifier, std::string_view team) {
    std::string text = "anchor apple generic and identifier \"";
    text += identifier;
    text += "\" and certificate leaf[subject.OU] = \"";
    text += team;
    text += '"';
    return text;
}

} // namespace fenmarl
