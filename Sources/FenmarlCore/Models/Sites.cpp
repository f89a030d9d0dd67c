/*
 * Creates site registrations, derives a site's plain HTTP address, tells whether two sites claim
 * the same address, and converts the appearance preference to and from its stored text. The site
 * functions work on the record's own fields and report unusable data as an absent value instead of
 * an error. Host names are handled in two ways: percent-encoded byte by byte for a URL, and in
 * canonical composition for comparison. The stored host name is left as it is by both.
 */
#include "FenmarlCore/Models/Sites.hpp"

#include "FenmarlCore/Unicode/Regex.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace fenmarl {

namespace {

// The host names of a site in canonical composition, so canonically equivalent names compare equal.
std::vector<std::string> canonicalHostNames(const Project& project) {
    // The primary host name counts like an alias here. Names are neither sorted nor freed of
    // duplicates, which a search for one match does not need.
    std::vector<std::string> names;
    names.reserve(project.aliases.size() + 1);
    names.push_back(text::nfc(project.hostname));
    for (const std::string& alias : project.aliases) {
        names.push_back(text::nfc(alias));
    }
    return names;
}

// Takes an unsigned char so that bytes from 0x80 up compare as large values, not negative ones.
// The ranges are spelled out, so the result does not depend on the locale.
bool isUnreservedOrSubDelimiter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // "%" is not in the set, so a name that already holds an escape is encoded again: "%41"
    // becomes "%2541".
    constexpr std::string_view allowed = "-._~!$&'()*+,;=";
    return allowed.find(static_cast<char>(c)) != std::string_view::npos;
}

// The host part of a URL: a bracketed IPv6 literal as it stands, any other name with every
// byte outside the registered-name characters percent-encoded.
std::string urlHost(std::string_view hostname) {
    // The brackets are required: a bare "::1" is treated as a name and becomes "%3A%3A1". Only the
    // characters are checked, not whether they form a valid address.
    if (regexMatches(R"(^\[[0-9A-Fa-f:.]+\]\z)", hostname)) {
        return std::string(hostname);
    }
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string host;
    for (const char byte : hostname) {
        const auto c = static_cast<unsigned char>(byte);
        if (isUnreservedOrSubDelimiter(c)) {
            host.push_back(byte);
        } else {
            host.push_back('%');
            // The high four bits give the first digit and the low four the second: the byte 0xC3
            // gives 12 and 3, hence "%C3".
            host.push_back(hex[c >> 4]);
            host.push_back(hex[c & 0x0F]);
        }
    }
    return host;
}

struct AppearancePreferenceInfo {
    AppearancePreference appearance;
    std::string_view rawValue;
};

constexpr std::array<AppearancePreferenceInfo, 3> appearancePreferenceTable{{
    {AppearancePreference::system, "system"},
    {AppearancePreference::light, "light"},
    {AppearancePreference::dark, "dark"},
}};

const AppearancePreferenceInfo& info(AppearancePreference appearance) {
    for (const auto& entry : appearancePreferenceTable) {
        if (entry.appearance == appearance) {
            return entry;
        }
    }
    return appearancePreferenceTable.front(); // unreachable for a valid enumerator
}

} // namespace

// Nothing is checked here; an unusable port or an empty host name shows up later, as an absent
// url().
Project Project::make(std::string name, std::string directory, std::string documentRoot, std::string hostname,
                      int httpPort, std::string phpID, std::string nginxID) {
    Project project;
    project.id = Uuid::random();
    project.name = std::move(name);
    project.directory = std::move(directory);
    project.documentRoot = std::move(documentRoot);
    project.hostname = std::move(hostname);
    project.httpPort = httpPort;
    project.phpID = std::move(phpID);
    project.nginxID = std::move(nginxID);
    return project;
}

std::optional<std::string> Project::url() const {
    if (httpPort < 1 || httpPort > 65535 || hostname.empty()) {
        return std::nullopt;
    }
    std::string address = "http://" + urlHost(hostname);
    if (httpPort != 80) {
        address += ":" + std::to_string(httpPort);
    }
    return address + "/";
}

bool Project::sharesHTTPAddress(const Project& other) const {
    // Different ports settle the answer before any name is normalized.
    if (httpPort != other.httpPort) {
        return false;
    }
    const std::vector<std::string> mine = canonicalHostNames(*this);
    const std::vector<std::string> theirs = canonicalHostNames(other);
    // One common name is enough, whether it is the host name or an alias on either side. A site
    // also shares its address with itself, so a caller looking for conflicts in a list has to
    // leave out the site in question.
    return std::ranges::any_of(
        mine, [&](const std::string& name) { return std::ranges::find(theirs, name) != theirs.end(); });
}

std::optional<std::string> Project::legacyDatabaseEndpoint() const {
    // A databaseLink takes precedence even when an endpoint text is still stored. The presence of
    // the text is tested before it is dereferenced for validation.
    if (databaseLink || !databaseEndpoint || !SiteDatabase::validServerEndpoint(*databaseEndpoint)) {
        return std::nullopt;
    }
    return databaseEndpoint;
}

std::vector<AppearancePreference> allAppearancePreferences() {
    std::vector<AppearancePreference> appearances;
    for (const auto& entry : appearancePreferenceTable) {
        appearances.push_back(entry.appearance);
    }
    return appearances;
}

std::string rawValue(AppearancePreference appearance) {
    return std::string(info(appearance).rawValue);
}

std::optional<AppearancePreference> appearancePreferenceFromRawValue(std::string_view text) {
    for (const auto& entry : appearancePreferenceTable) {
        if (entry.rawValue == text) {
            return entry.appearance;
        }
    }
    return std::nullopt;
}

} // namespace fenmarl
