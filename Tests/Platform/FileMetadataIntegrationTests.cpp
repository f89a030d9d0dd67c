// File flags, extended attributes and access-control lists as the system's own tools set them.

#include "Platform/FileMetadata.hpp"
#include "Support/SystemTool.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace fenmarl::testing {
namespace {

using AccessControl = FileMetadata::AccessControl;
using Names = std::vector<std::string>;

// Named entries of an access list name the test's own account and group: inside the user namespace a
// test may run in, they are the only ones that exist.
const std::string namedUser = "u:" + std::to_string(::getuid());
const std::string namedGroup = "g:" + std::to_string(::getgid());

class FileMetadataTest : public ::testing::Test {
protected:
    void SetUp() override {
        file = writeFile(folder / "file", "contents\n");
        // A file system without user attributes or ACLs cannot show what these tests look for.
        try {
            runTool("/usr/bin/setfattr", {"-n", "user.probe", "-v", "1", file});
            runTool("/usr/bin/setfattr", {"-x", "user.probe", file});
        } catch (const std::exception& error) {
            GTEST_SKIP() << "the temporary folder keeps no extended attributes: " << error.what();
        }
    }

    TemporaryDirectory folder;
    std::string file;
};

TEST_F(FileMetadataTest, APlainFileHasNothingBeyondItsMode) {
    EXPECT_EQ(FileMetadata::flags(file), 0u);
    EXPECT_EQ(FileMetadata::customAttributeNames(file), Names{});
    EXPECT_EQ(FileMetadata::accessControlList(file), AccessControl::none);
}

TEST_F(FileMetadataTest, ReportsEveryAttributeButTheAccessListAsCustom) {
    runTool("/usr/bin/setfattr", {"-n", "user.x", "-v", "1", file});
    runTool("/usr/bin/setfattr", {"-n", "user.note", "-v", "", file});
    runTool("/usr/bin/setfacl", {"-m", namedUser + ":r", file});

    auto names = FileMetadata::customAttributeNames(file);
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (Names{"user.note", "user.x"}));
    EXPECT_EQ(FileMetadata::accessControlList(file), AccessControl::extended);
}

TEST_F(FileMetadataTest, AnAccessListCountsOnlyBeyondTheModeBits) {
    // Entries for owner, group and others only change the mode: nothing extended is stored.
    runTool("/usr/bin/setfacl", {"-m", "u::rw,g::r,o::-", file});
    EXPECT_EQ(FileMetadata::accessControlList(file), AccessControl::none);
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);

    for (const std::string& entry : {namedGroup + ":r", namedUser + ":-"}) {
        runTool("/usr/bin/setfacl", {"-b", file});
        runTool("/usr/bin/setfacl", {"-m", entry, file});
        EXPECT_EQ(FileMetadata::accessControlList(file), AccessControl::extended) << entry;
    }
    runTool("/usr/bin/setfacl", {"-b", file});
    EXPECT_EQ(FileMetadata::accessControlList(file), AccessControl::none);
}

TEST_F(FileMetadataTest, LooksAtALinkItselfNeverItsTarget) {
    runTool("/usr/bin/setfattr", {"-n", "user.x", "-v", "1", file});
    runTool("/usr/bin/setfacl", {"-m", namedUser + ":r", file});
    const std::string link = folder / "link";
    std::filesystem::create_symlink(file, link);

    EXPECT_EQ(FileMetadata::flags(link), 0u);
    EXPECT_EQ(FileMetadata::customAttributeNames(link), Names{});
    EXPECT_EQ(FileMetadata::accessControlList(link), AccessControl::none);
}

TEST_F(FileMetadataTest, AMissingFileIsAFailureWithItsErrorNumber) {
    const std::string missing = folder / "missing";
    errno = 0;
    EXPECT_EQ(FileMetadata::flags(missing), std::nullopt);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(FileMetadata::customAttributeNames(missing), std::nullopt);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(FileMetadata::accessControlList(missing), AccessControl::unknown);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
} // namespace fenmarl::testing
