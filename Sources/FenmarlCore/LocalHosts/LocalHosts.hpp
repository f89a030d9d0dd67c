#pragma once

#include "Platform/PlatformPaths.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace fenmarl {

// The one rule for local site names, and the one write the system ever makes to the system hosts
// file: appending a single "127.0.0.1 <host> # Fenmarl Works" line. The append keeps every existing
// byte, never changes or removes an entry, and refuses a hosts file that is anything but a plain
// root-owned file.
struct LocalHosts {
    static constexpr const char* marker = " # Fenmarl Works";
    static constexpr const char* loopbackAddress = "127.0.0.1";

    // At most 253 bytes of lower-case labels (letters, digits, inner hyphens; 1 to 63 characters,
    // each followed by a period) ending in the label "test": no upper case, no trailing period, not
    // "test" alone. Every site name, alias, certificate name and HTTPS address follows it.
    static bool validHostname(std::string_view name);

    // The hosts file's new bytes with the mapping line appended (a line feed first when the last line
    // has none), or none when every line naming the host already maps it to 127.0.0.1. Refuses an
    // invalid name ("Enter a lowercase .test hostname."), bytes that are not UTF-8 ("The hosts file
    // must be readable UTF-8 for an automatic edit.") and a host some line maps to any other address
    // ("<host> already has a conflicting entry in /etc/hosts. Review that entry before adding a local
    // mapping."). Names in the file are compared without case and without one trailing period.
    static std::optional<std::string> candidate(std::string_view hostname, const std::string& original);

    // Maps the host to 127.0.0.1 in `paths.hostsFile`. Only root may, and only on a file reached without
    // links, owned by root and writable by no one else ("The system hosts file could not be verified
    // for a privileged edit."); FileImage's refusals (a second link, too large) pass through. When the
    // mapping is already there nothing is written and nothing more is checked. Otherwise a file with
    // flags, set-id or sticky bits, extended attributes or an access-control list is refused, and the
    // new bytes replace the file in one rename, keeping its owner, group and mode, only while it still
    // matches what was read. After any failure the file is exactly as it was. Not reentrant: the
    // caller serialises requests.
    static void addSystemMapping(std::string_view hostname, const PlatformPaths& paths);

private:
    // Refuses file flags, set-id and sticky bits, extended attributes and access-control lists.
    static void requireStandardMetadata(const std::string& path);
};

} // namespace fenmarl
