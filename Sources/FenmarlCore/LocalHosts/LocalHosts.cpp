/*
 * Validates .test names and adds a loopback mapping to the hosts file when it lacks one.
 * candidate() works on text alone: it parses the entries, looks for the name and returns either
 * the new bytes or nothing. addSystemMapping() wraps it with the file work, in a fixed order:
 * check the caller and path, read the file, compute the text, check the metadata, write. Each
 * refusal is an exception thrown before the write begins.
 */
#include "FenmarlCore/LocalHosts/LocalHosts.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/LocalHosts/HostsFileEntries.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Unicode/Regex.hpp"
#include "FenmarlCore/Unicode/Text.hpp"
#include "Platform/FileMetadata.hpp"

#include <cstddef>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl {

namespace {

constexpr std::size_t hostnameLimit = 253;
// One leading character, up to 61 inner ones and a last one make a label of at most 63. The group
// must occur at least once, so "a.test" matches and "test" does not. The \z accepts only the very
// end, where $ could also match before a final line feed.
constexpr const char* hostnamePattern = R"(^(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+test\z)";

constexpr const char* invalidHostname = "Enter a lowercase .test hostname.";
constexpr const char* notUTF8 = "The hosts file must be readable UTF-8 for an automatic edit.";
constexpr const char* conflictingEntry =
    " already has a conflicting entry in /etc/hosts. Review that entry before adding a local mapping.";
constexpr const char* unverified = "The system hosts file could not be verified for a privileged edit.";
constexpr const char* customMetadata =
    "The system hosts file has custom metadata or file flags. Ask an administrator to review it.";
constexpr const char* customAccessControls =
    "The system hosts file has custom access controls. Ask an administrator to review it.";
constexpr const char* accessControlsUnverified = "The system hosts file\u2019s access controls could not be verified.";

constexpr std::uint16_t newFileMode = 0644;
constexpr mode_t specialModeBits = 07000;
// The write bits of group and others: 0644 & 0022 is 0, while 0664 & 0022 is 0020 and is refused.
constexpr std::uint16_t sharedWriteBits = 0022;

// The parser has already lower-cased the entry's names and dropped a trailing period, so "A.test."
// in the file is found as "a.test".
bool names(const HostsFileEntry& entry, std::string_view hostname) {
    for (const std::string& name : entry.names) {
        if (text::canonicallyEqual(name, hostname)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool LocalHosts::validHostname(std::string_view name) {
    // The length comes first, so the expression only ever reads short texts.
    return name.size() <= hostnameLimit && regexMatches(hostnamePattern, name);
}

std::optional<std::string> LocalHosts::candidate(std::string_view hostname, const std::string& original) {
    if (!validHostname(hostname)) {
        throw FenmarlError(invalidHostname);
    }
    // Decoding replaces every ill-formed sequence, so only valid UTF-8 comes back unchanged.
    if (text::decodeUTF8(original) != original) {
        throw FenmarlError(notUTF8);
    }

    // Every line that names the host is collected, since one loopback line does not rule out a
    // second line with another address.
    std::vector<std::string> addresses;
    for (const HostsFileEntry& entry : hostsFileEntries(original)) {
        if (names(entry, hostname)) {
            addresses.push_back(entry.address);
        }
    }

    if (addresses.empty()) {
        std::string updated = original;
        // Without this line feed the mapping would run on from the last line, and its address and
        // hostname would be read as part of that entry. An empty file needs none.
        if (!updated.empty() && updated.back() != '\n') {
            updated += '\n';
        }
        // The marker starts with a space and "#", so hostsFileEntries() ends the line's content
        // there and does not take the marker's words for hostnames.
        updated += std::string(loopbackAddress) + " " + std::string(hostname) + marker + "\n";
        return updated;
    }
    for (const std::string& address : addresses) {
        if (address != loopbackAddress) {
            throw FenmarlError(std::string(hostname) + conflictingEntry);
        }
    }
    return std::nullopt;
}

void LocalHosts::addSystemMapping(std::string_view hostname, const PlatformPaths& paths) {
    const std::string& path = paths.hostsFile;
    if (::geteuid() != 0 || canonical(path) != path) {
        throw FenmarlError(unverified);
    }
    const std::optional<FileImage> image = FileImage::read(path);
    if (!image || image->owner != 0 || (image->mode & sharedWriteBits) != 0) {
        throw FenmarlError(unverified);
    }

    const std::optional<std::string> updated = candidate(hostname, image->data);
    if (!updated) {
        return;
    }
    requireStandardMetadata(path);
    // The image that supplied the text is passed on too, so the write can compare the file with
    // what was edited.
    FileImage::write(*updated, path, image, newFileMode);
}

void LocalHosts::requireStandardMetadata(const std::string& path) {
    struct stat info {};
    const std::optional<std::uint64_t> flags = FileMetadata::flags(path);
    // lstat describes the path itself, so a link put there would not be followed to its target.
    // Flags that cannot be read are refused just like flags that are set.
    if (::lstat(path.c_str(), &info) != 0 || !flags || *flags != 0 || (info.st_mode & specialModeBits) != 0) {
        throw FenmarlError(customMetadata);
    }
    const auto attributes = FileMetadata::customAttributeNames(path);
    if (!attributes || !attributes->empty()) {
        throw FenmarlError(customMetadata);
    }
    switch (FileMetadata::accessControlList(path)) {
    case FileMetadata::AccessControl::none:
        return;
    case FileMetadata::AccessControl::extended:
        throw FenmarlError(customAccessControls);
    case FileMetadata::AccessControl::unknown:
        throw FenmarlError(accessControlsUnverified);
    }
    // Reached only for a value outside the three cases; without it such a value would count as
    // acceptance.
    throw FenmarlError(accessControlsUnverified);
}

} // namespace fenmarl
