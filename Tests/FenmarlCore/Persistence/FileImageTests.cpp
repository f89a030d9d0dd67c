#include "FenmarlCore/Persistence/FileImage.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl {
namespace {

using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

using testing::messageOf;

std::vector<std::string> stagesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".fenmarl-works-", 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Restores the process's file-creation mask when a test ends.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

std::string expectedSmallFile(const std::string& path) {
    return "Expected a regular, single-link file under 2 MB at " + path + ".";
}

TEST(FileImageTests, ReadsTheBytesAndIdentityOfARegularFile) {
    TemporaryDirectory folder;
    const std::string path = writeFile(folder / "hosts", "127.0.0.1 localhost\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    const std::optional<FileImage> image = FileImage::read(path);

    ASSERT_TRUE(image.has_value());
    const struct stat info = statOf(path);
    EXPECT_EQ(*image, (FileImage{"127.0.0.1 localhost\n", 0640, info.st_uid, info.st_gid, info.st_ino}));
}

TEST(FileImageTests, AbsentFileHasNoImageButAnEmptyFileHasOne) {
    TemporaryDirectory folder;
    EXPECT_EQ(FileImage::read(folder / "missing"), std::nullopt);

    const std::optional<FileImage> empty = FileImage::read(writeFile(folder / "empty", ""));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->data, "");
}

TEST(FileImageTests, RefusesEverythingButASmallSingleLinkRegularFile) {
    TemporaryDirectory folder;
    const std::string target = writeFile(folder / "target", "secret");
    const std::string link = folder / "link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const std::string fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string directory = folder / "directory";
    std::filesystem::create_directory(directory);
    const std::string linked = writeFile(folder / "linked", "x");
    ASSERT_EQ(::link(linked.c_str(), (folder / "second-link").c_str()), 0);

    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        // The link itself is refused; its target is never read.
        {link, "Open failed for " + link + ". " + std::strerror(ELOOP)},
        // Opened without blocking although no writer exists.
        {fifo, expectedSmallFile(fifo)},
        {directory, expectedSmallFile(directory)},
        {linked, expectedSmallFile(linked)},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(messageOf([&] { FileImage::read(item.path); }), item.message) << item.path;
    }
}

TEST(FileImageTests, ReadsTwoMillionBytesAndRefusesOneMore) {
    TemporaryDirectory folder;
    const std::string atLimit = writeFile(folder / "at-limit", std::string(2'000'000, 'a'));
    const std::string overLimit = writeFile(folder / "over-limit", std::string(2'000'001, 'a'));

    const std::optional<FileImage> image = FileImage::read(atLimit);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->data.size(), 2'000'000U);
    EXPECT_EQ(messageOf([&] { FileImage::read(overLimit); }), expectedSmallFile(overLimit));
}

TEST(FileImageTests, AFileWhoseContentOutgrowsItsStatSizeIsRefusedByTheBytesRead) {
    // A regular, single-link file whose fstat size is 0 but whose content goes on far past the
    // limit (eight bytes per page of the address space): what counts is what the read brings.
    const std::string endless = "/proc/self/pagemap";
    struct stat info {};
    if (::stat(endless.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0) {
        GTEST_SKIP() << endless << " is not a size-0 regular file here";
    }
    EXPECT_EQ(messageOf([&] { FileImage::read(endless); }), "File exceeds the size limit at " + endless + ".");
}

TEST(FileImageTests, FailureNamesTheOperationThePathAndTheSystemErrorOfTheMoment) {
    errno = EACCES;
    EXPECT_EQ(FileImage::failure("Replace", "/srv/hosts").message(),
              std::string("Replace failed for /srv/hosts. ") + std::strerror(EACCES));
}

TEST(FileImageTests, WriteReplacesTheImagedFileAndLeavesNoStage) {
    TemporaryDirectory folder;
    const std::string path = writeFile(folder / "nginx.conf", "old");
    const std::optional<FileImage> image = FileImage::read(path);

    FileImage::write("new content", path, image, 0600);

    EXPECT_EQ(readFile(path), "new content");
    EXPECT_NE(statOf(path).st_ino, image->inode) << "replaced by rename, not rewritten in place";
    EXPECT_TRUE(stagesIn(folder.path()).empty());
}

TEST(FileImageTests, WriteRefusesATargetChangedSinceItsImageAndKeepsTheOutsidersVersion) {
    const struct {
        const char* change;
        std::function<void(const std::string&)> outsider;
        std::optional<std::string> expected; // none: the file stays absent
    } cases[] = {
        {"same size, other bytes", [](const std::string& path) { writeFile(path, "OLD"); }, "OLD"},
        {"mode only", [](const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0644), 0); }, "old"},
        {"replaced by another file",
         [](const std::string& path) {
             const std::string other = writeFile(path + ".other", "old");
             ASSERT_EQ(::chmod(other.c_str(), 0600), 0);
             ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
         },
         "old"},
        {"removed", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }, std::nullopt},
    };
    for (const auto& item : cases) {
        TemporaryDirectory folder;
        const std::string path = writeFile(folder / "hosts", "old");
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        const std::optional<FileImage> image = FileImage::read(path);

        item.outsider(path);

        EXPECT_EQ(messageOf([&] { FileImage::write("mine", path, image, 0600); }),
                  "The file changed outside Kestrow. Review it again at " + path + ".")
            << item.change;
        const std::optional<FileImage> after = FileImage::read(path);
        EXPECT_EQ(after ? std::optional(after->data) : std::nullopt, item.expected) << item.change;
        EXPECT_TRUE(stagesIn(folder.path()).empty()) << item.change;
    }
}

TEST(FileImageTests, WriteWithoutImageRefusesAFileThatAppeared) {
    TemporaryDirectory folder;
    const std::string path = folder / "backup";
    ASSERT_EQ(FileImage::read(path), std::nullopt);
    writeFile(path, "someone else's");

    EXPECT_EQ(messageOf([&] { FileImage::write("mine", path, std::nullopt, 0600); }),
              "The file changed outside Kestrow. Review it again at " + path + ".");
    EXPECT_EQ(readFile(path), "someone else's");
    EXPECT_TRUE(stagesIn(folder.path()).empty());
}

TEST(FileImageTests, StageFailureNamesTheStageAndLeavesNothing) {
    TemporaryDirectory folder;
    const std::string path = folder / "missing-folder/hosts";

    const std::string message = messageOf([&] { FileImage::write("x", path, std::nullopt, 0600); });

    const std::string prefix = "Stage failed for " + folder.path() + "/missing-folder/.fenmarl-works-";
    ASSERT_EQ(message.rfind(prefix, 0), 0U) << message;
    EXPECT_EQ(message.substr(prefix.size() + 36), std::string(". ") + std::strerror(ENOENT)) << message;
    EXPECT_TRUE(stagesIn(folder.path()).empty());
}

// A stage is created where nothing is, with its own mode whatever the umask; whatever is already there
// (a file, a link) is refused and left alone.
TEST(FileImageTests, CreateMakesANewFileOnlyAndNeverReplacesOne) {
    const UmaskScope umask(077);
    TemporaryDirectory folder;
    const std::string path = folder / ".fenmarl-works-candidate";

    FileImage::create("server {}\n", path, 0640);
    EXPECT_EQ(readFile(path), "server {}\n");
    EXPECT_EQ(statOf(path).st_mode & 07777, 0640U);

    const std::string link = folder / "link";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    for (const std::string& taken : {path, link}) {
        EXPECT_EQ(messageOf([&] { FileImage::create("other", taken, 0600); }),
                  "Stage failed for " + taken + ". " + std::strerror(EEXIST));
    }
    EXPECT_EQ(readFile(path), "server {}\n");
    EXPECT_EQ(statOf(path).st_mode & 07777, 0640U);
}

TEST(FileImageTests, ReplacementKeepsThePermissionBitsButNotSetUserID) {
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {{0640, 0640}, {0644, 0644}, {04755, 0755}};
    for (const auto& item : cases) {
        TemporaryDirectory folder;
        const std::string path = writeFile(folder / "file", "old");
        ASSERT_EQ(::chmod(path.c_str(), item.before), 0);

        FileImage::write("new", path, FileImage::read(path), 0600);

        EXPECT_EQ(statOf(path).st_mode & 07777, item.after) << std::oct << item.before;
    }
}

TEST(FileImageTests, ReplacementKeepsOwnerAndGroup) {
    TemporaryDirectory folder;
    const std::string path = writeFile(folder / "hosts", "old");
    uid_t owner = ::geteuid();
    gid_t group = ::getegid();
    if (::geteuid() == 0) {
        owner = 4321;
        group = 4322;
    } else {
        // Without privileges the owner can still hand the file to another of its groups.
        std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
        groups.resize(static_cast<std::size_t>(::getgroups(static_cast<int>(groups.size()), groups.data())));
        const auto other = std::find_if(groups.begin(), groups.end(), [](gid_t g) { return g != ::getegid(); });
        if (other == groups.end()) {
            GTEST_SKIP() << "needs root or a supplementary group";
        }
        group = *other;
    }
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0);

    FileImage::write("new", path, FileImage::read(path), 0600);

    const struct stat info = statOf(path);
    EXPECT_EQ(info.st_uid, owner);
    EXPECT_EQ(info.st_gid, group);
    EXPECT_EQ(readFile(path), "new");
}

TEST(FileImageTests, NewFileGetsExactlyNewModeWhateverTheUmask) {
    const struct {
        mode_t umask;
        std::uint16_t newMode;
    } cases[] = {{077, 0644}, {0, 0600}, {022, 0640}};
    for (const auto& item : cases) {
        TemporaryDirectory folder;
        const std::string path = folder / "new";
        {
            const UmaskScope scope(item.umask);
            FileImage::write("fresh", path, std::nullopt, item.newMode);
        }
        EXPECT_EQ(statOf(path).st_mode & 07777, item.newMode) << std::oct << item.umask;
        EXPECT_EQ(readFile(path), "fresh");
    }
}

TEST(FileImageTests, AssertUnchangedAcceptsOnlyTheSameState) {
    TemporaryDirectory folder;
    const std::string path = writeFile(folder / "file", "a");
    const std::optional<FileImage> image = FileImage::read(path);

    EXPECT_NO_THROW(FileImage::assertUnchanged(path, image));
    EXPECT_NO_THROW(FileImage::assertUnchanged(folder / "absent", std::nullopt));
    EXPECT_EQ(messageOf([&] { FileImage::assertUnchanged(path, std::nullopt); }),
              "The file changed outside Kestrow. Review it again at " + path + ".");
}

} // namespace
} // namespace fenmarl
