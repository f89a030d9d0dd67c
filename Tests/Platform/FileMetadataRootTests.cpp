// File flags as chattr sets them, on an ext4 volume of the test's own mount namespace.

#include "Platform/FileMetadata.hpp"
#include "Support/ScratchVolume.hpp"
#include "Support/SystemTool.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <linux/stat.h>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

// Makes a small ext4 volume, sets flags on a file there with chattr and compares what
// FileMetadata::flags returns with the matching STATX_ATTR bits. Without root or a loop mount the
// flags cannot be set, so the test is then skipped and not failed.
TEST(FileMetadataFlags, ReportsImmutableAndAppendOnlyButNotExtents) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "runs only as root (the root stage of scripts/test)";
    }
    std::unique_ptr<ScratchVolume> volume;
    try {
        volume = ScratchVolume::ext4(16 * 1024 * 1024);
    } catch (const std::exception& error) {
        GTEST_SKIP() << "no loop-mounted ext4 volume can be made here, so file flags cannot be set: " << error.what();
    }
    const std::string file = writeFile(volume->path() + "/file", "contents\n");
    // ext4 gives every new file its extents flag; lsattr shows it as "e".
    ASSERT_NE(runTool("/usr/bin/lsattr", {file}).substr(0, 22).find('e'), std::string::npos);
    EXPECT_EQ(FileMetadata::flags(file), 0u);

    const struct {
        const char* flag;
        std::uint64_t attribute;
    } cases[] = {{"i", STATX_ATTR_IMMUTABLE}, {"a", STATX_ATTR_APPEND}, {"d", STATX_ATTR_NODUMP}};
    for (const auto& item : cases) {
        runTool("/usr/bin/chattr", {std::string("+") + item.flag, file});
        EXPECT_EQ(FileMetadata::flags(file), item.attribute) << item.flag;
        // The comparison is exact, so a flag left set would add its bit to the next result. An
        // immutable file would also refuse ordinary changes.
        runTool("/usr/bin/chattr", {std::string("-") + item.flag, file});
    }
    runTool("/usr/bin/chattr", {"+ia", file});
    EXPECT_EQ(FileMetadata::flags(file), STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND);
    runTool("/usr/bin/chattr", {"-ia", file});
    EXPECT_EQ(FileMetadata::flags(file), 0u);
}

} // namespace
} // namespace fenmarl::testing
