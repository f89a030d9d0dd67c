/*
 * Answers three questions about a path by asking the kernel through statx, llistxattr and
 * lgetxattr. The two attribute queries share readSized, which hands back raw bytes, or nothing
 * with errno set; each of them then uses errno to tell a file system without such attributes from
 * a real failure. An ACL value is decoded only as far as its entry tags, until one goes beyond
 * owner, group and other.
 */
#include "Platform/FileMetadata.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <endian.h>
#include <fcntl.h>
#include <linux/stat.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace fenmarl {

namespace {

constexpr std::uint64_t customFlags = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND | STATX_ATTR_NODUMP |
                                      STATX_ATTR_COMPRESSED | STATX_ATTR_ENCRYPTED | STATX_ATTR_VERITY;

constexpr const char* accessListName = "system.posix_acl_access";

// The kernel's stored form of a POSIX ACL: a little-endian version word, then 8-byte entries of
// tag, permissions and id.
constexpr std::uint32_t aclVersion = 2;
constexpr std::size_t aclHeaderSize = 4;
constexpr std::size_t aclEntrySize = 8;
constexpr std::uint16_t aclUserObject = 0x01;
constexpr std::uint16_t aclGroupObject = 0x04;
constexpr std::uint16_t aclOther = 0x20;

// A file system that has no extended attributes at all holds none, so that is an empty answer.
bool unsupported(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// Reads one list or value whose size is asked first; retries while it grows between the calls.
template <typename Read> std::optional<std::string> readSized(Read read) {
    for (;;) {
        const ssize_t size = read(nullptr, 0);
        if (size <= 0) {
            return size < 0 ? std::nullopt : std::optional<std::string>(std::string());
        }
        std::string buffer(static_cast<std::size_t>(size), '\0');
        const ssize_t got = read(buffer.data(), buffer.size());
        if (got >= 0) {
            // The value may have shrunk since its size was asked: 44 bytes announced but 28 read
            // leave a string of 28.
            buffer.resize(static_cast<std::size_t>(got));
            return buffer;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
}

bool isExtendedEntry(std::uint16_t tag) {
    return tag != aclUserObject && tag != aclGroupObject && tag != aclOther;
}

// True unless the value decodes to the three entries the mode bits already show.
bool beyondModeBits(std::string_view value) {
    // Three plain entries take 4 + 3 * 8 = 28 bytes and pass; 30 bytes leave a remainder of 2 and
    // count as extended. The header size is compared first because the unsigned subtraction would
    // wrap on a shorter value.
    if (value.size() < aclHeaderSize || (value.size() - aclHeaderSize) % aclEntrySize != 0) {
        return true;
    }
    std::uint32_t version = 0;
    std::memcpy(&version, value.data(), sizeof version);
    if (le32toh(version) != aclVersion) {
        return true;
    }
    for (std::size_t offset = aclHeaderSize; offset < value.size(); offset += aclEntrySize) {
        std::uint16_t tag = 0;
        std::memcpy(&tag, value.data() + offset, sizeof tag);
        if (isExtendedEntry(le16toh(tag))) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::uint64_t> FileMetadata::flags(const std::string& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &info) != 0) {
        return std::nullopt;
    }
    // A bit means something only where the file system reports support for it in the mask, so an
    // unsupported flag reads as not set.
    return info.stx_attributes & info.stx_attributes_mask & customFlags;
}

std::optional<std::vector<std::string>> FileMetadata::customAttributeNames(const std::string& path) {
    const std::optional<std::string> list =
        readSized([&](char* buffer, std::size_t size) { return ::llistxattr(path.c_str(), buffer, size); });
    if (!list) {
        // errno still belongs to the failed llistxattr here; a call placed before this test could
        // change it.
        if (unsupported(errno)) {
            return std::vector<std::string>{};
        }
        return std::nullopt;
    }
    std::vector<std::string> names;
    std::string_view rest = *list;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        const std::string_view name = rest.substr(0, end);
        if (!name.empty() && name != "security.selinux" && !name.starts_with("system.posix_acl_")) {
            names.emplace_back(name);
        }
        // Each name ends in NUL, so end + 1 steps past it. Without the npos case, a last name
        // lacking its NUL would wrap end + 1 to 0 and the loop would not end.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return names;
}

FileMetadata::AccessControl FileMetadata::accessControlList(const std::string& path) {
    const std::optional<std::string> value = readSized(
        [&](char* buffer, std::size_t size) { return ::lgetxattr(path.c_str(), accessListName, buffer, size); });
    if (!value) {
        // ENODATA means that the file has no such attribute; an error such as ENOENT gives
        // unknown.
        return errno == ENODATA || unsupported(errno) ? AccessControl::none : AccessControl::unknown;
    }
    return beyondModeBits(*value) ? AccessControl::extended : AccessControl::none;
}

} // namespace fenmarl
