#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl {

// What a file carries beyond its owner, group and mode bits: file flags, extended attributes and an
// access-control list. Each query looks at the path itself and never follows a symbolic link in its
// last component. A failing query gives none (or `unknown`) with errno left as the system set it.
//
// The target platform keeps flags in `st_flags`, lists only true extended attributes and keeps ACLs
// apart from them. Here flags are `statx` attributes, and the kernel lists ACLs and the security
// label among the extended attributes, so those names are left out of the custom ones.
struct FileMetadata {
    // The statx attributes that are flags someone set on the file: immutable, append-only, no-dump,
    // compressed, encrypted and verity-protected. Extents and mount-root are properties of the
    // file system or the place, never flags of the file, and are not reported.
    static std::optional<std::uint64_t> flags(const std::string& path);

    // The names of the file's extended attributes except "security.selinux" (every file of a
    // labelled system has one) and the "system.posix_acl_*" names (read through
    // `accessControlList`). A file system without extended attributes gives an empty list.
    static std::optional<std::vector<std::string>> customAttributeNames(const std::string& path);

    enum class AccessControl {
        none,     // the mode bits say everything: no list, or a list of the three mode entries only
        extended, // a list with named users or groups (or a mask, or one that cannot be decoded)
        unknown,  // the list could not be read; errno says why
    };
    // Whether "system.posix_acl_access" grants anything beyond the mode bits. A file system without
    // ACL support cannot hold one and gives `none`.
    static AccessControl accessControlList(const std::string& path);
};

} // namespace fenmarl
