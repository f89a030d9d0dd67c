// The release archive's entry rules over listing texts, the final-host parse of curl's effective
// address, and the fixed probe program.

#include "FenmarlCore/WordPressStarter/WordPressStarter.hpp"

#include "Support/ErrorMessage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fenmarl {
namespace {

using testing::messageOf;

constexpr const char* unexpectedEntries = "The WordPress download contains unexpected archive entries.";
constexpr const char* tooManyEntries = "The WordPress download holds more than 15,000 archive entries.";
constexpr const char* tooLarge = "The WordPress download unpacks to more than 512 MiB.";

// Imitates one line of tar's verbose listing: mode, owner and group, size, date, time, path. At
// the default size even 15,000 entries total 150,000 bytes, so tests of the entry count stay far
// from the size limit.
std::string fileLine(const std::string& path, const std::string& size = "10") {
    return "-rw-r--r-- 1000/1000 " + size + " 2026-01-01 00:00 " + path + "\n";
}

// A clean listing pair of `count` entries, "wordpress/index.php" among them.
std::pair<std::string, std::string> cleanListing(std::size_t count) {
    std::string paths = "wordpress/index.php\n";
    std::string types = fileLine("wordpress/index.php");
    // Starts at 1 because the index file is already the first entry: a count of 3 gives index.php,
    // f1.php and f2.php.
    for (std::size_t i = 1; i < count; ++i) {
        const std::string path = "wordpress/wp-content/f" + std::to_string(i) + ".php";
        paths += path + "\n";
        types += fileLine(path);
    }
    return {paths, types};
}

// Gives "(no error)" for an accepted pair of listings, so acceptance and each kind of refusal can
// be compared as text.
std::string validation(const std::string& paths, const std::string& types) {
    return messageOf([&] { WordPressStarter::validateArchive(paths, types); });
}

TEST(WordPressArchiveRules, CountsEntriesUpToFifteenThousand) {
    // The smallest archive that can pass is the index alone, and the largest holds exactly 15,000
    // entries; one more is refused below with its own message.
    for (const std::size_t count : {std::size_t{1}, std::size_t{15'000}}) {
        const auto [paths, types] = cleanListing(count);
        EXPECT_EQ(validation(paths, types), "(no error)") << count;
    }
    const auto [paths, types] = cleanListing(15'001);
    EXPECT_EQ(validation(paths, types), tooManyEntries);
    EXPECT_EQ(validation("", ""), unexpectedEntries);
    // Lines without text are dropped before counting, so this is the same as an empty listing and
    // lacks the index.
    EXPECT_EQ(validation("\n\n", "\n"), unexpectedEntries);
}

TEST(WordPressArchiveRules, BoundsWhatTheListedEntriesUnpackTo) {
    const std::string paths = "wordpress/index.php\nwordpress/big\n";
    const std::string index = fileLine("wordpress/index.php");
    // The index adds its 10 bytes, and 536870902 + 10 = 536870912, which is 512 × 1024 × 1024. The
    // next case is one byte more.
    EXPECT_EQ(validation(paths, index + fileLine("wordpress/big", "536870902")), "(no error)"); // 512 MiB
    EXPECT_EQ(validation(paths, index + fileLine("wordpress/big", "536870903")), tooLarge);
    // 2147483648 is one past the largest signed 32-bit value, so a sum kept in 32 bits could wrap
    // and slip under the limit.
    EXPECT_EQ(validation(paths, index + fileLine("wordpress/big", "2147483648")), tooLarge);
    // Twenty nines exceed even an unsigned 64-bit number. The size cannot be read, so the line is
    // refused as malformed and not as too large.
    EXPECT_EQ(validation(paths, index + fileLine("wordpress/big", "99999999999999999999")), unexpectedEntries);
    // Many entries that are each small add up.
    std::string manyPaths;
    std::string manyTypes;
    // Nine entries of 64 MiB make 576 MiB, while eight would be exactly the permitted 512 MiB.
    for (int i = 0; i < 9; ++i) {
        manyPaths += "wordpress/index.php\n";
        manyTypes += fileLine("wordpress/index.php", "67108864");
    }
    EXPECT_EQ(validation(manyPaths, manyTypes), tooLarge);
    // A line whose size is not where tar puts it is not read as an entry.
    EXPECT_EQ(validation(paths, index + "-rw-r--r-- a b/c 10 2026-01-01 00:00 wordpress/big\n"), unexpectedEntries);
}

TEST(WordPressArchiveRules, NeedsOneTypeLineForEveryPathAndDropsEmptyLines) {
    const auto [paths, types] = cleanListing(3);
    // The two listings are checked against each other in both directions: an extra type line and
    // an extra path are each refused.
    EXPECT_EQ(validation(paths, types + fileLine("wordpress/extra.php")), unexpectedEntries);
    EXPECT_EQ(validation(paths + "wordpress/extra.php\n", types), unexpectedEntries);
    EXPECT_EQ(validation("\n" + paths + "\n\n", types + "\n"), "(no error)");
}

TEST(WordPressArchiveRules, RefusesEveryEntryTypeButFilesAndFolders) {
    const std::string paths = "wordpress/\nwordpress/index.php\n";
    const std::string index = fileLine("wordpress/index.php");
    // The control case: a folder line is accepted with this pair of paths, so in the loop below
    // the changed first line alone causes the refusal.
    EXPECT_EQ(validation(paths, "drwxr-xr-x 1000/1000 0 2026-01-01 00:00 wordpress/\n" + index), "(no error)");
    // The first character of the mode gives the entry's type: symbolic link, hard link, character
    // device, block device, pipe, and finally a blank that names no type. Devices also print two
    // numbers where the size would be.
    for (const std::string line : {
             "lrwxrwxrwx user/user 0 2026-01-01 00:00 wordpress/ -> /etc\n",
             "hrw-r--r-- user/user 0 2026-01-01 00:00 wordpress/ link to wordpress/index.php\n",
             "crw-r--r-- root/root 1,3 2026-01-01 00:00 wordpress/\n",
             "brw-r--r-- root/root 8,0 2026-01-01 00:00 wordpress/\n",
             "prw-r--r-- user/user 0 2026-01-01 00:00 wordpress/\n",
             " rw-r--r-- user/user 0 2026-01-01 00:00 wordpress/\n",
         }) {
        EXPECT_EQ(validation(paths, line + index), unexpectedEntries) << line;
    }
}

TEST(WordPressArchiveRules, AcceptsOnlyPathsInsideTheReleaseFolder) {
    struct Case {
        std::string path;
        bool accepted;
    };
    // Two dots are refused only as a whole path component, so a..b passes while a component of
    // just .. does not. A single trailing slash marks a folder and passes, but a doubled slash
    // fails anywhere. The length limit counts bytes: wordpress/ is 10, plus 502 makes 512. In the
    // x\\ny case the path holds a backslash and the letter n, not a line break.
    const std::vector<Case> cases = {
        {"wordpress", true},
        {"wordpress/", true},
        {"wordpress/wp-admin/setup-config.php", true},
        {"wordpress//wp-admin", false},
        {"wordpress//etc/passwd", false},
        {"wordpress/wp-admin//index.php", false},
        {"wordpress/wp-admin/", true},
        {"wordpress/a..b/c.", true},
        {"wordpress/" + std::string(502, 'a'), true}, // 512 bytes
        {"wordpress/" + std::string(503, 'a'), false},
        {"wordpress/\u00e9t\u00e9.txt", true},
        {"/wordpress/index.php", false},
        {"./wordpress/index.php", false},
        {"wordpress/../etc/passwd", false},
        {"wordpress/wp-admin/..", false},
        {"wordpress/./index.php", false},
        {"wordpressx/index.php", false},
        {"WordPress/index.php", false},
        {"other/index.php", false},
        {"wordpress\\..\\x", false},
        {"wordpress/x\\ny", false},
        {"wordpress/a\tb", false},
        {"wordpress/a\u200bb", false}, // a format character
        {"wordpress/a\u0085b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WordPressStarter::acceptsPath(c.path), c.accepted) << c.path;
    }
}

TEST(WordPressArchiveRules, OneBadPathOrAMissingIndexRefusesTheWholeArchive) {
    const auto [paths, types] = cleanListing(4);
    // A type line is added along with the bad path, making five of each, so the refusal cannot
    // come from unequal counts.
    EXPECT_EQ(validation(paths + "wordpress/../x\n", types + fileLine("x")), unexpectedEntries);
    EXPECT_EQ(validation("wordpress/\nwordpress/index.html\n", fileLine("a") + fileLine("b")), unexpectedEntries);
    // An index.php deeper in the tree does not stand in for the one directly under the release
    // folder.
    EXPECT_EQ(validation("wordpress/wordpress/index.php\n", fileLine("a")), unexpectedEntries);
}

TEST(WordPressFinalHost, ParsesTheHostOfAnHTTPSAddressOnly) {
    struct Case {
        std::string address;
        std::optional<std::string> host;
    };
    const std::vector<Case> cases = {
        {"https://wordpress.org/latest.tar.gz", "wordpress.org"},
        {"https://downloads.wordpress.org/release/wordpress-6.9.tar.gz", "downloads.wordpress.org"},
        {"https://wordpress.org", "wordpress.org"},
        {"https://wordpress.org:443/latest.tar.gz", "wordpress.org"},
        {"https://wordpress.org?x=/y", "wordpress.org"},
        {"https://user@wordpress.org/", "wordpress.org"},
        {"https://wordpress.org@evil.example/", "evil.example"},
        {"https://[::1]:8443/x", "::1"},
        {"http://wordpress.org/latest.tar.gz", std::nullopt},
        {"HTTPS://wordpress.org/latest.tar.gz", std::nullopt},
        {"ftp://wordpress.org/", std::nullopt},
        {"wordpress.org/latest.tar.gz", std::nullopt},
        {"https:///latest.tar.gz", std::nullopt},
        {"https://wordpress.org:44x/", std::nullopt},
        {"https://[::1/", std::nullopt},
        {"https://word press.org/", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WordPressStarter::httpsHost(c.address), c.host) << c.address;
    }
}

TEST(WordPressStarterValues, ProbeAndReleaseAddress) {
    const std::string& probe = WordPressStarter::phpProbe();
    // The exact length catches any edit to the program, even one that keeps the fragments checked
    // below.
    EXPECT_EQ(probe.size(), 152u);
    // The probe holds a real line break inside its quoted PHP string, not a backslash followed by
    // n.
    EXPECT_NE(probe.find("\"WordPress requires the mysqli extension in the selected PHP.\n\");"), std::string::npos);
    EXPECT_TRUE(probe.ends_with("echo PHP_VERSION;"));
    // Only the default values are read and no command is run, so paths that do not exist are
    // enough. Leaving out the second argument selects the default hosts.
    const WordPressStarter starter{CommandRunner("/nonexistent", PlatformPaths::linux("/nonexistent"))};
    EXPECT_EQ(starter.releaseAddress(), "https://wordpress.org/latest.tar.gz");
    EXPECT_EQ(starter.hosts.download, "downloads.wordpress.org");
}

} // namespace
} // namespace fenmarl
