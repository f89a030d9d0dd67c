// The starter against real tar and PHP, run by an ordinary user, with a curl stand-in that hands
// over an archive made by tar from a small tree: a clean release extracted, every unsafe archive
// refused with nothing extracted, the PHP probe on a PHP without extensions, and the setup-file and
// version checks after extraction. The real download is in the root tests.

#include "FenmarlCore/WordPressStarter/WordPressStarter.hpp"

#include "FenmarlCore/WordPressStarter/ReleaseArchive.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

// Tests that call install() without a program need this PHP to have mysqli and to be at least
// 7.2.24, the default requirement of layOutRelease; otherwise the starter stops with another
// message.
constexpr const char* php = "/usr/bin/php";
// Every row of the unsafe-archive table expects this same text, so the row name in the trace is
// what tells failures apart.
constexpr const char* unexpectedEntries = "The WordPress download contains unexpected archive entries.";

// Gives each test its own temporary folder and a starter whose download is a local copy. A test
// fills tree, packs it into served(), then calls install(), which runs the starter and returns its
// error text. The starter's progress lines gather in lines, and what it extracted is found under
// project.
class WordPressStarterIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip returns from SetUp at once and the test body does not run, so nothing below is
        // needed on such a machine.
        if (::access(php, X_OK) != 0 || ::access("/usr/bin/tar", X_OK) != 0) {
            GTEST_SKIP() << "PHP's command line and tar are needed.";
        }
        fs::create_directories(folder / "home");
        fs::create_directories(staging);
        fs::create_directories(tree);
        writeFile(folder / "effective", "https://wordpress.org/latest.tar.gz\n");
        // Copies the served archive to curl's --output and prints the final address, as curl's
        // --write-out would; every call leaves a line in curl-calls.
        curl = writeScript(folder / "curl", "out=''; previous=''\n"
                                            "for argument in \"$@\"; do\n"
                                            "    [ \"$previous\" = --output ] && out=$argument\n"
                                            "    previous=$argument\n"
                                            "done\n"
                                            "echo called >> '" +
                                                folder / "curl-calls" +
                                                "'\n"
                                                "cp '" +
                                                served() +
                                                "' \"$out\" || exit 23\n"
                                                "cat '" +
                                                folder / "effective" + "'\n");
    }

    // The script written in SetUp has this path fixed in it, so archives must be made exactly
    // here; a later one replaces the earlier.
    std::string served() const { return folder / "served.tar.gz"; }

    // Only curl is swapped, so the other tools are those the Linux paths name. It reads curl when
    // called, which must therefore be after SetUp.
    WordPressStarter starter() const {
        PlatformPaths paths = PlatformPaths::linux(folder / "root");
        paths.curl = curl;
        return WordPressStarter{CommandRunner(folder / "home", paths)};
    }

    // Returns "(no error)" when nothing is thrown. Lines are added to those of earlier calls, so a
    // test that counts them over several installs has to clear them.
    std::string install(const std::string& program = php) {
        return messageOf([&] {
            starter().install(project, staging, program, [this](const std::string& line) {
                const std::lock_guard lock(mutex);
                lines.push_back(line);
            });
        });
    }

    bool curlCalled() const { return fs::exists(folder / "curl-calls"); }

    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order of declaration.
    TemporaryDirectory folder;
    std::string staging = folder / "staging";
    // SetUp creates staging but not this folder, so its absence after a refusal shows that nothing
    // was extracted.
    std::string project = folder / "staging/project";
    std::string tree = folder / "tree";
    std::string curl;
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(WordPressStarterIntegration, ExtractsACleanReleaseIntoThePublicFolder) {
    layOutRelease(tree);
    makeArchive(tree, served());
    ASSERT_EQ(install(), "(no error)");

    // The order matters too: the second line comes only once the archive has been accepted, so a
    // refused one leaves just the first.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Downloading the current WordPress release from wordpress.org.",
                         "Extracting WordPress into the new site\u2019s public folder.",
                     }));
    EXPECT_TRUE(fs::is_regular_file(staging + "/wordpress.tar.gz"));
    EXPECT_EQ(readFile(project + "/public/index.php"), "<?php require __DIR__ . '/wp-blog-header.php';\n");
    EXPECT_TRUE(fs::is_regular_file(project + "/public/wp-admin/setup-config.php"));
    // The release folder is stripped on extraction: "wordpress/index.php" lands as
    // "public/index.php".
    EXPECT_FALSE(fs::exists(project + "/public/wordpress"));
    // The extracted files belong to the user and take the user's file-creation mask, not the archive's.
    struct stat info {};
    ASSERT_EQ(::stat((project + "/public/index.php").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST_F(WordPressStarterIntegration, RefusesUnsafeArchivesBeforeExtractingAnything) {
    struct Case {
        std::string name;
        // A function rather than a finished archive, because each row changes a tree that the loop
        // lays out anew just before calling it.
        std::function<std::string()> archive; // makes the served archive
    };
    const std::string outside = folder / "outside.txt";
    writeFile(outside, "not part of the release\n");
    const std::string escaped = folder / "escaped.txt";
    const std::vector<Case> cases = {
        {"symbolic link",
         [&] {
             fs::create_symlink("/etc/passwd", tree + "/wordpress/passwd");
             return makeArchive(tree, served());
         }},
        {"hard link",
         [&] {
             // tar stores the second name of a file it has already packed as a link entry, not as
             // another regular file.
             fs::create_hard_link(tree + "/wordpress/index.php", tree + "/wordpress/again.php");
             return makeArchive(tree, served());
         }},
        {"parent piece",
         [&] {
             // The name begins with the release folder yet leads to this file beside it. Without
             // -P, tar would strip the part up to the ".." when packing.
             writeFile(tree + "/escape.php", "<?php\n");
             return makeArchive(tree, served(), {"wordpress", "wordpress/../escape.php"}, {"-P"});
         }},
        {"absolute path",
         [&] {
             return makeArchive(tree, served(), {"wordpress", outside}, {"-P"});
         }},
        {"another top folder",
         [&] {
             fs::create_directories(tree + "/extra");
             writeFile(tree + "/extra/readme.txt", "x\n");
             return makeArchive(tree, served(), {"wordpress", "extra"});
         }},
        {"no entry point",
         [&] {
             // The rest of the release stays, so the missing index.php is the sole reason for the
             // refusal.
             fs::remove(tree + "/wordpress/index.php");
             return makeArchive(tree, served());
         }},
        // tar drops "wordpress" and would write what is left, an absolute path.
        {"empty piece after the release folder",
         [&] {
             // The transform puts "wordpress//" in place of the leading slash, so "/a/escaped.txt"
             // is stored as "wordpress//a/escaped.txt". Names like "wordpress/index.php" have no
             // leading slash and stay as they are.
             writeFile(escaped, "written outside the site\n");
             return makeArchive(tree, served(), {"wordpress", escaped}, {"-P", "--transform", "s,^/,wordpress//,"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Links and extra folders from the row before would otherwise get this row refused for the
        // wrong reason.
        fs::remove_all(tree);
        fs::remove_all(project);
        layOutRelease(tree);
        c.archive();
        // Has to come after packing and before the install: the file is then in the archive but
        // not on disk, and finding it again would mean that extraction wrote it. In the other rows
        // there is nothing to remove, which is no error.
        fs::remove(escaped);
        EXPECT_EQ(install(), unexpectedEntries);
        EXPECT_FALSE(fs::exists(escaped));
        EXPECT_FALSE(fs::exists(project));
        EXPECT_EQ(lines.size(), 1u);
        lines.clear();
    }
    EXPECT_TRUE(fs::exists(outside));
}

// The listing bounds what extraction would write: too many entries, or a small archive whose one sparse
// entry would unpack to more than 512 MiB, are refused before anything is extracted.
TEST_F(WordPressStarterIntegration, RefusesTooManyEntriesAndTooLargeContentsBeforeExtracting) {
    layOutRelease(tree);
    // 7 release entries, the filler folder and 14,993 files.
    addFiller(tree, 14'993);
    makeArchive(tree, served());
    // The sum is 7 + 1 + 14,993 = 15,001, one over the limit.
    EXPECT_EQ(install(), "The WordPress download holds more than 15,000 archive entries.");
    EXPECT_FALSE(fs::exists(project));

    fs::remove_all(tree);
    layOutRelease(tree);
    {
        std::ofstream big(tree + "/wordpress/big.bin", std::ios::binary);
        // Writing one byte at 513 MiB less one makes the file exactly 513 MiB long, with a hole
        // before it. The stream closes at the end of the block, so the byte is on disk before tar
        // reads the file.
        big.seekp((513LL << 20) - 1);
        big.put('\0');
    }
    makeArchive(tree, served(), {"wordpress"}, {"--sparse"});
    // Shows that the refusal below comes from the unpacked size, as the download itself is under 1
    // MiB.
    ASSERT_LT(fs::file_size(served()), 1U << 20);
    EXPECT_EQ(install(), "The WordPress download unpacks to more than 512 MiB.");
    EXPECT_FALSE(fs::exists(project));
}

TEST_F(WordPressStarterIntegration, FifteenThousandEntriesAreExtracted) {
    layOutRelease(tree);
    // With the 7 release entries and the folder this makes exactly 15,000, so the limit itself is
    // still allowed. Numbering starts at 0, which makes f14991 the last file.
    addFiller(tree, 14'992);
    makeArchive(tree, served());
    ASSERT_EQ(install(), "(no error)");
    EXPECT_TRUE(fs::exists(project + "/public/wp-content/f14991"));
}

TEST_F(WordPressStarterIntegration, APHPWithoutMysqliFailsAtTheProbeBeforeAnyDownload) {
    // `php -n` loads no extension, so the probe runs on a real PHP that lacks mysqli.
    const std::string bare = writeScript(folder / "php-bare", std::string("exec ") + php + " -n \"$@\"\n");
    layOutRelease(tree);
    makeArchive(tree, served());
    EXPECT_EQ(install(bare), "Check WordPress PHP requirements exited with status 1. WordPress requires the mysqli "
                             "extension in the selected PHP.\n");
    EXPECT_FALSE(curlCalled());
    EXPECT_TRUE(lines.empty());
}

TEST_F(WordPressStarterIntegration, ChecksTheSetupFilesAndTheRequiredPHPAfterExtraction) {
    struct Case {
        std::string required; // "" for a version file without the requirement
        std::string running;
        std::string message;
    };
    // Versions are compared piece by piece as numbers: 8.10 is later than 8.9, although it sorts
    // first as text. A missing piece ranks lower, so 8.2 does not satisfy 8.2.1, while an equal
    // version is enough.
    const std::vector<Case> cases = {
        {"7.2.24", "8.3.1", "(no error)"},
        {"8.2", "8.2", "(no error)"},
        {"8.10", "8.9", "This WordPress release requires PHP 8.10 or later. Select a newer PHP runtime."},
        {"8.2.1", "8.2", "This WordPress release requires PHP 8.2.1 or later. Select a newer PHP runtime."},
        {"", "8.3.1", "The WordPress release did not declare its PHP requirements."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.required + " on " + c.running);
        fs::remove_all(tree);
        fs::remove_all(project);
        layOutRelease(tree, c.required);
        makeArchive(tree, served());
        EXPECT_EQ(install(phpPrinting(folder.path(), c.running)), c.message);
    }

    fs::remove_all(tree);
    fs::remove_all(project);
    layOutRelease(tree);
    fs::remove(tree + "/wordpress/wp-config-sample.php");
    makeArchive(tree, served());
    EXPECT_EQ(install(), "The WordPress archive is missing its setup files.");
}

TEST_F(WordPressStarterIntegration, AcceptsOnlyTheTwoHostsAsTheFinalAddress) {
    layOutRelease(tree);
    makeArchive(tree, served());
    // The other accepted host, wordpress.org, is what SetUp writes and so is covered by the tests
    // that leave the file alone.
    for (const std::string address : {"https://downloads.wordpress.org/release/wordpress-6.9.tar.gz"}) {
        writeFile(folder / "effective", address + "\n");
        EXPECT_EQ(install(), "(no error)") << address;
        // The refusals below check that project is absent, so the one from this success has to go
        // first.
        fs::remove_all(project);
    }
    // In turn: a foreign host, plain http, a host that merely begins with the right name, capitals
    // in the host, and an empty address.
    for (const std::string address : {"https://mirror.example.net/latest.tar.gz", "http://wordpress.org/latest.tar.gz",
                                      "https://wordpress.org.example.net/", "https://WordPress.org/", ""}) {
        writeFile(folder / "effective", address + "\n");
        EXPECT_EQ(install(), "The WordPress download redirected outside the official WordPress download hosts.")
            << address;
        EXPECT_FALSE(fs::exists(project)) << address;
    }
}

} // namespace
} // namespace fenmarl::testing
