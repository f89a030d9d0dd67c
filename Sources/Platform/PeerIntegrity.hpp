#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fenmarl {

// Whether a running process executes only its program's code and libraries no other account could
// have chosen, judged from its /proc folder (opened by `PeerProcess::openProcFolder`). The signature
// of an executable vouches for what the process runs only when all of these hold:
//  - no tracer is attached (TracerPid 0), since a tracer can change anything in it;
//  - its environment holds no variable the dynamic loader acts on (any LD_ name, GLIBC_TUNABLES,
//    GCONV_PATH), which could load other code before or beside the program's own;
//  - every file mapped executable is a regular file owned by root, writable by no one else, not on
//    a FUSE file system, and reached through folders that are root's and writable by no one else
//    (a root-owned sticky folder such as /tmp counts: others cannot replace what they do not own).
//    A deleted file or a memory file has no folder and counts only when root owns it; a path that
//    no longer leads to the mapped file counts not at all.
// Anonymous executable memory (a regular expression compiler's code, the kernel's vDSO) comes from
// no file anyone could have written, and mappings without execute permission (fonts, caches, shared
// buffers) hold no code, so neither counts against the process.
// Everything is false when it cannot be read. The mapped files are opened through map_files, which
// needs root; without root no process passes. As with every /proc read, the answer describes the
// peer only if it is still alive afterwards.
bool runsOnlyTrustedCode(int procFolder);

// One line of /proc/<pid>/maps.
struct MappedRegion {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool executable = false;
    std::uint64_t inode = 0;
    std::string path; // empty for anonymous memory; as the kernel prints it, " (deleted)" included

    bool operator==(const MappedRegion&) const = default;
};

// The region a maps line describes, or nullopt for a line of any other form.
std::optional<MappedRegion> parseMappedRegion(std::string_view line);

} // namespace fenmarl
