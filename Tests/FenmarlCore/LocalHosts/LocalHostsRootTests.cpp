// The privileged append, run as root on the private copy of /etc that the root stage binds over
// /etc, and on small file systems mounted in the test's own mount namespace: what it writes, and
// every refusal leaving the file's bytes, inode and mode exactly as they were.

#include "FenmarlCore/LocalHosts/LocalHosts.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/HostChecks.hpp"
#include "Support/ScratchVolume.hpp"
#include "Support/SystemTool.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

// The exact line the append writes for shop.test, newline included.
constexpr const char* mapping = "127.0.0.1 shop.test # Fenmarl Works\n";
// Expected for a wrong owner, write access beyond the owner, a link on the path and a missing file
// alike.
constexpr const char* unverified = "The system hosts file could not be verified for a privileged edit.";
constexpr const char* customMetadata =
    "The system hosts file has custom metadata or file flags. Ask an administrator to review it.";
constexpr const char* customAccessControls =
    "The system hosts file has custom access controls. Ask an administrator to review it.";
// Ends in a newline, so an appended line needs no separator before it.
constexpr const char* original = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n";

// What a refusal must leave unchanged. The inode is included because replacing the file by a
// rename could keep bytes, owner and mode and still be an edit.
struct FileState {
    std::string sha256;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;

    bool operator==(const FileState&) const = default;
};

FileState stateOf(const std::string& path) {
    struct stat info {};
    // lstat describes a link itself, not its target, so callers resolve links first when they mean
    // the target. A missing file gives the default state, and two missing files therefore compare
    // equal.
    if (::lstat(path.c_str(), &info) != 0) {
        return {};
    }
    return {sha256Of(path), info.st_ino, info.st_mode, info.st_uid, info.st_gid};
}

// Lays down a root-owned hosts file with exactly these bytes and this mode.
void placeHostsFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    std::error_code ignored;
    // Removing first gives a new inode without the attributes, access list or extra links of an
    // earlier case, and keeps the write from going through a symbolic link. A file that is not
    // there is no error.
    fs::remove(path, ignored);
    writeFile(path, bytes);
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    // Set explicitly so that the umask has no say in the mode.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Counts staged copies left behind, recognised by their name prefix. Tests expect 0 after success
// and after refusal.
int stagesIn(const std::string& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        count += entry.path().filename().string().starts_with(".fenmarl-works-") ? 1 : 0;
    }
    return count;
}

// Skips unless the process is root and /etc is a private copy, since the tests delete and rewrite
// /etc/hosts.
class LocalHostsRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "runs only as root (the root stage of scripts/test)";
        }
        if (!etcIsPrivateCopy()) {
            GTEST_SKIP() << "runs only inside Tests/Support/run-in-private-namespaces, on its own copy of /etc";
        }
    }

    TemporaryDirectory root;
    // The profile of this host: its hosts file is the copied /etc's.
    PlatformPaths paths = PlatformPaths::linux(root.path());
};

TEST_F(LocalHostsRootTest, AppendsOneLineAndKeepsOwnerGroupAndMode) {
    ASSERT_EQ(paths.hostsFile, "/etc/hosts");
    // An empty file, a file ending in a newline, and one whose last line is unfinished. The last
    // gets a newline first, so the mapping does not run on from "localhost".
    const struct {
        std::string before;
        std::string after;
    } cases[] = {
        {"", mapping},
        {original, std::string(original) + mapping},
        {"127.0.0.1 localhost", std::string("127.0.0.1 localhost\n") + mapping},
    };
    for (const auto& item : cases) {
        // Mode 0640 and group 42 differ from what a newly made root file would usually have, so
        // keeping them has to be deliberate.
        placeHostsFile(paths.hostsFile, item.before, 0640);
        ASSERT_EQ(::chown(paths.hostsFile.c_str(), 0, 42), 0);
        const FileState before = stateOf(paths.hostsFile);

        LocalHosts::addSystemMapping("shop.test", paths);

        EXPECT_EQ(readFile(paths.hostsFile), item.after);
        const FileState after = stateOf(paths.hostsFile);
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_EQ(after.owner, 0u);
        EXPECT_EQ(after.group, 42u);
        EXPECT_NE(after.inode, before.inode) << "replaced by a rename, never written in place";
        EXPECT_EQ(stagesIn("/etc"), 0);
    }
}

TEST_F(LocalHostsRootTest, AnExistingMappingIsANoOpWithoutTheMetadataCheck) {
    // The attribute would be refused, so passing shows the check never ran.
    placeHostsFile(paths.hostsFile, std::string(original) + "127.0.0.1 Shop.Test.\n");
    runTool("/usr/bin/setfattr", {"-n", "user.x", "-v", "1", paths.hostsFile});
    // Taken after the attribute was set, so the comparison covers the file exactly as the call
    // finds it.
    const FileState before = stateOf(paths.hostsFile);

    // "Shop.Test." counts as shop.test: neither letter case nor a trailing dot makes it another
    // name.
    LocalHosts::addSystemMapping("shop.test", paths);

    EXPECT_EQ(stateOf(paths.hostsFile), before);
}

// One way to spoil a plain hosts file, and the sentence it must produce.
struct Refusal {
    const char* title;
    std::function<void(const std::string& hosts)> prepare; // after a plain file was placed
    std::string message;
};

TEST_F(LocalHostsRootTest, RefusesAndLeavesTheFileAsItWas) {
    // Each case changes one thing about a root-owned 0644 file, so the sentence can be traced to
    // that change.
    const Refusal refusals[] = {
        {"conflicting line", [](const std::string& hosts) { placeHostsFile(hosts, "10.0.0.9 shop.test\n"); },
         "shop.test already has a conflicting entry in /etc/hosts. Review that entry before adding a local mapping."},
        {"not UTF-8", [](const std::string& hosts) { placeHostsFile(hosts, "127.0.0.1 caf\xe9\n"); },
         "The hosts file must be readable UTF-8 for an automatic edit."},
        {"extended attribute",
         [](const std::string& hosts) {
             runTool("/usr/bin/setfattr", {"-n", "user.x", "-v", "1", hosts});
         },
         customMetadata},
        {"access-control list",
         [](const std::string& hosts) {
             // Linux stores the list as an extended attribute too, yet it must get the
             // access-control sentence and not the one about metadata.
             runTool("/usr/bin/setfacl", {"-m", "u:nobody:r", hosts});
         },
         customAccessControls},
        {"set-user-id bit", [](const std::string& hosts) { ASSERT_EQ(::chmod(hosts.c_str(), 04644), 0); },
         customMetadata},
        {"sticky bit", [](const std::string& hosts) { ASSERT_EQ(::chmod(hosts.c_str(), 01644), 0); }, customMetadata},
        {"group writable", [](const std::string& hosts) { ASSERT_EQ(::chmod(hosts.c_str(), 0664), 0); }, unverified},
        {"writable by others", [](const std::string& hosts) { ASSERT_EQ(::chmod(hosts.c_str(), 0646), 0); },
         unverified},
        {"owned by another user", [](const std::string& hosts) { ASSERT_EQ(::chown(hosts.c_str(), 65534, 0), 0); },
         unverified},
        {"second hard link", [](const std::string& hosts) { ASSERT_EQ(::link(hosts.c_str(), "/etc/hosts.second"), 0); },
         "Expected a regular, single-link file under 2 MB at /etc/hosts."},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.title);
        std::error_code ignored;
        // A link left by an earlier run would make link() fail, so it goes before each case.
        fs::remove("/etc/hosts.second", ignored);
        placeHostsFile(paths.hostsFile, original);
        refusal.prepare(paths.hostsFile);
        // Taken after prepare, so the spoiled owner, mode or bytes are themselves what must
        // survive.
        const FileState before = stateOf(paths.hostsFile);

        EXPECT_EQ(messageOf([&] { LocalHosts::addSystemMapping("shop.test", paths); }), refusal.message);

        EXPECT_EQ(stateOf(paths.hostsFile), before);
        EXPECT_EQ(stagesIn("/etc"), 0);
    }
}

TEST_F(LocalHostsRootTest, RefusesAHostsFileReachedThroughALink) {
    // The hosts file itself a link, and a folder on the way a link.
    placeHostsFile("/etc/hosts.real", original);
    fs::remove(paths.hostsFile);
    fs::create_symlink("/etc/hosts.real", paths.hostsFile);
    fs::create_directory("/etc/real-folder");
    // The target is a plain, root-owned file, which leaves the linked folder as the one reason to
    // refuse.
    placeHostsFile("/etc/real-folder/hosts", original);
    fs::create_directory_symlink("/etc/real-folder", "/etc/linked-folder");
    PlatformPaths throughFolder = paths;
    throughFolder.hostsFile = "/etc/linked-folder/hosts";

    for (const PlatformPaths& profile : {paths, throughFolder}) {
        SCOPED_TRACE(profile.hostsFile);
        // The canonical path leads to the real file, so the state is that of the target and not of
        // the link.
        const FileState before = stateOf(fs::canonical(profile.hostsFile));
        EXPECT_EQ(messageOf([&] { LocalHosts::addSystemMapping("shop.test", profile); }), unverified);
        EXPECT_EQ(stateOf(fs::canonical(profile.hostsFile)), before);
    }
    // An append by rename would have put a regular file where the link was.
    EXPECT_TRUE(fs::is_symlink(paths.hostsFile));
}

TEST_F(LocalHostsRootTest, RefusesAMissingFileWithoutMakingOne) {
    fs::remove(paths.hostsFile);
    EXPECT_EQ(messageOf([&] { LocalHosts::addSystemMapping("shop.test", paths); }), unverified);
    // symlink_status does not follow links, so even a dangling link left here would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(paths.hostsFile)));
    EXPECT_EQ(stagesIn("/etc"), 0);
}

// File flags need a file system that keeps them; ext4 does, and marks every file "extents" by
// itself, which is no custom flag.
TEST_F(LocalHostsRootTest, RefusesImmutableAndAppendOnlyFilesOnExt4) {
    // Declared outside the try block so that the volume outlives it and lasts for the whole test.
    std::unique_ptr<ScratchVolume> volume;
    try {
        volume = ScratchVolume::ext4(16 * 1024 * 1024);
    } catch (const std::exception& error) {
        GTEST_SKIP() << "no loop-mounted ext4 volume can be made here, so file flags cannot be set: " << error.what();
    }
    paths.hostsFile = volume->path() + "/hosts";

    for (const char* flag : {"+i", "+a"}) {
        SCOPED_TRACE(flag);
        placeHostsFile(paths.hostsFile, original);
        runTool("/usr/bin/chattr", {flag, paths.hostsFile});
        const FileState before = stateOf(paths.hostsFile);

        EXPECT_EQ(messageOf([&] { LocalHosts::addSystemMapping("shop.test", paths); }), customMetadata);

        EXPECT_EQ(stateOf(paths.hostsFile), before);
        EXPECT_EQ(stagesIn(volume->path()), 0);
        // flag + 1 skips the plus sign, so "+i" is undone with "-i". The flag must go, because
        // neither an immutable nor an append-only file can be removed by the next placeHostsFile.
        runTool("/usr/bin/chattr", {std::string("-") + (flag + 1), paths.hostsFile});
    }

    // The counterpart: a plain file on the same volume is accepted, so the refusals above came
    // from the flags and not from ext4.
    placeHostsFile(paths.hostsFile, original);
    LocalHosts::addSystemMapping("shop.test", paths);
    EXPECT_EQ(readFile(paths.hostsFile), std::string(original) + mapping);
}

// A full file system fails the staged write part-way; the hosts file never sees a partial line.
TEST_F(LocalHostsRootTest, AWriteThatRunsOutOfSpaceLeavesTheFileWhole) {
    // The unit of the whole calculation: tmpfs hands out space in pages, and this volume has 16 of
    // them.
    constexpr std::size_t page = 4096;
    std::unique_ptr<ScratchVolume> volume = ScratchVolume::tmpfs(16 * page);
    paths.hostsFile = volume->path() + "/hosts";

    // Two pages of entries, so the staged copy needs more than the one page left free below.
    std::string entries;
    // Stops at the first size of 6144 bytes or more: 228 lines, 6164 bytes. With the 36-byte
    // mapping the staged copy needs 6200 bytes, which is two pages.
    for (int i = 0; entries.size() < page + page / 2; ++i) {
        entries += "10.0.0." + std::to_string(i % 250) + " host-" + std::to_string(i) + ".example\n";
    }
    placeHostsFile(paths.hostsFile, entries);
    int filler = 0;
    // Writes one-page files until one fails, which leaves the volume full.
    for (;; ++filler) {
        const std::string name = volume->path() + "/filler-" + std::to_string(filler);
        std::ofstream out(name, std::ios::binary);
        out << std::string(page, 'x');
        // Without the flush the data could wait in the stream's buffer, and the check below would
        // miss the full volume.
        out.flush();
        if (!out) {
            out.close();
            fs::remove(name);
            break;
        }
    }
    // At least one filler must have fitted, or there would be no filler-0 to remove.
    ASSERT_GT(filler, 0);
    // Gives back one page: enough to begin the staged copy, too little to finish it.
    fs::remove(volume->path() + "/filler-0");
    const FileState before = stateOf(paths.hostsFile);

    const std::string message = messageOf([&] { LocalHosts::addSystemMapping("shop.test", paths); });

    // Just the start is compared, because the text after it is not fixed by this test.
    EXPECT_TRUE(message.starts_with("Write failed for " + paths.hostsFile + ". ")) << message;
    EXPECT_EQ(stateOf(paths.hostsFile), before);
    EXPECT_EQ(readFile(paths.hostsFile), entries);
    // The unfinished staged copy must be removed as well, or it would go on holding the last free
    // page.
    EXPECT_EQ(stagesIn(volume->path()), 0);
}

} // namespace
} // namespace fenmarl::testing
