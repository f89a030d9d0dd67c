// The lines of /proc/<pid>/maps as the peer check reads them: the region, whether it holds code, and
// the file's name exactly as the kernel printed it.

#include "Platform/PeerIntegrity.hpp"

#include <gtest/gtest.h>

namespace fenmarl {

// Feeds single lines of text to parseMappedRegion, so no running process is needed. One table
// pairs well-formed lines with the complete region expected, the other lists lines that must give
// nullopt. Results are compared as whole values, and GoogleTest finds this printer through the
// region's own namespace, so a failed comparison shows the addresses in hexadecimal as a maps line
// does.
void PrintTo(const MappedRegion& region, std::ostream* out) {
    *out << std::hex << region.start << "-" << region.end << std::dec << (region.executable ? " x " : " - ")
         << region.inode << " '" << region.path << "'";
}

namespace {

// The path is all that follows the padding after the inode: spaces, parentheses and " (deleted)"
// stay in it, and a line that ends after the padding gives an empty path.
TEST(MappedRegions, ReadsTheRegionItsCodeAndItsFile) {
    const struct {
        const char* line;
        MappedRegion expected;
    } cases[] = {
        {"00400000-00452000 r-xp 00000000 08:02 173521      /usr/bin/true",
         {0x400000, 0x452000, true, 173521, "/usr/bin/true"}},
        {"7f3a1c000000-7f3a1c021000 r--p 00001000 fd:01 42 /opt/a b/lib (x).so",
         {0x7f3a1c000000, 0x7f3a1c021000, false, 42, "/opt/a b/lib (x).so"}},
        {"7f0000001000-7f0000002000 r-xp 00000000 00:01 1025 /memfd:jit (deleted)",
         {0x7f0000001000, 0x7f0000002000, true, 1025, "/memfd:jit (deleted)"}},
        {"7ffd1000-7ffd3000 rwxp 00000000 00:00 0 ", {0x7ffd1000, 0x7ffd3000, true, 0, ""}},
        {"7ffd1000-7ffd3000 r-xp 00000000 00:00 0                          [vdso]",
         {0x7ffd1000, 0x7ffd3000, true, 0, "[vdso]"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseMappedRegion(c.line), c.expected) << c.line;
    }
}

// Apart from the empty line, each is the first line above with one field broken: no end address, a
// g in the start address, three permission letters, a device without its colon, a letter in the
// inode, or no inode.
TEST(MappedRegions, ALineOfAnyOtherFormIsNoRegion) {
    for (const char* line : {
             "",
             "00400000 r-xp 00000000 08:02 173521 /usr/bin/true",
             "0040000g-00452000 r-xp 00000000 08:02 173521 /usr/bin/true",
             "00400000-00452000 r-x 00000000 08:02 173521 /usr/bin/true",
             "00400000-00452000 r-xp 00000000 0802 173521 /usr/bin/true",
             "00400000-00452000 r-xp 00000000 08:02 17a521 /usr/bin/true",
             "00400000-00452000 r-xp 00000000 08:02",
         }) {
        EXPECT_EQ(parseMappedRegion(line), std::nullopt) << line;
    }
}

} // namespace
} // namespace fenmarl
