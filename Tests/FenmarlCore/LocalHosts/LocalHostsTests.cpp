// The local hostname rule and the text of a hosts file with one mapping appended.

#include "FenmarlCore/LocalHosts/LocalHosts.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

// The exact line that candidate appends for shop.test. The tests compare whole texts byte for
// byte, so its spacing, its trailing comment and its final line feed are all part of what they
// hold fixed.
constexpr const char* mapping = "127.0.0.1 shop.test # Fenmarl Works\n";
// The sentence carries the hostname, so this constant fits only refusals of shop.test.
constexpr const char* conflict =
    "shop.test already has a conflicting entry in /etc/hosts. Review that entry before adding a local mapping.";

TEST(LocalHostsRule, AcceptsOnlyLowerCaseTestNamesOfAtMost253Bytes) {
    // The longest label accepted; a label of 64 characters is among the refused names below, so
    // the limit is tested from both sides.
    const std::string label63(63, 'a');
    // Labels of 62, 61, 61 and 61 characters with their periods, then "test": 253 bytes.
    const std::string name253 = std::string(62, 'a') + "." + std::string(61, 'b') + "." + std::string(61, 'c') + "." +
                                std::string(61, 'd') + ".test";
    // 62 + 3 × 61 characters, three periods and ".test" make 245 + 3 + 5 = 253. Were the name
    // shorter, the case below that puts one more character in front of it would no longer cross
    // the limit.
    ASSERT_EQ(name253.size(), 253u);

    for (const std::string& good : {std::string("a.test"), std::string("shop.test"), std::string("api.shop-1.test"),
                                    std::string("0.9z.test"), label63 + ".test", name253}) {
        EXPECT_TRUE(LocalHosts::validHostname(good)) << good;
    }
    // Two rows depend on their lengths. The string with a zero byte is given its length of 11,
    // since without it the text would end at that byte and be the valid shop.test. In the last row
    // the first label grows only to 63, which is still allowed, so the total of 254 is the sole
    // reason to refuse it.
    for (const std::string& bad : {
             std::string(""),
             std::string("test"),
             std::string(".test"),
             std::string("Shop.test"),
             std::string("shop.TEST"),
             std::string("shop.test."),
             std::string("-shop.test"),
             std::string("shop-.test"),
             std::string("shop..test"),
             std::string("shop.local"),
             std::string("shop.testing"),
             std::string("shop_1.test"),
             std::string("sh op.test"),
             std::string("shop.test\n"),
             std::string("shop.test\0x", 11),
             std::string("\xc3\xa9t\xc3\xa9.test"), // "été.test"
             std::string(64, 'a') + ".test",
             "e" + name253,
         }) {
        EXPECT_FALSE(LocalHosts::validHostname(bad)) << bad;
    }
}

// One row of the table below. The hostname comes last and has a default, so a row names it only
// when it is not shop.test.
struct CandidateCase {
    const char* title;
    std::string original;
    std::optional<std::string> expected; // none: already mapped, nothing to write
    const char* hostname = "shop.test";
};

// A name is found line by line, before any comment, among white-space separated fields, without
// case and one trailing period; only an exact "127.0.0.1" counts as this mapping.
TEST(LocalHostsCandidate, AppendsOnlyWhereNoLineNamesTheHost) {
    const std::string localhost = "127.0.0.1 localhost\n::1 localhost\n";
    // The first rows show how the line is joined on: an empty text gets no leading line feed, and
    // a text without a final one gets it first. A closing carriage return does not count as that
    // line feed, so "\r" becomes "\r\n" before the mapping. In the row with two periods, taking
    // one off "shop.test.." leaves "shop.test.", which is still another name.
    const CandidateCase cases[] = {
        {"empty file", "", std::string(mapping)},
        {"last line ends", localhost, localhost + mapping},
        {"last line without line feed", "127.0.0.1 localhost", std::string("127.0.0.1 localhost\n") + mapping},
        {"last line ends in a carriage return", "127.0.0.1 localhost\r",
         std::string("127.0.0.1 localhost\r\n") + mapping},
        {"commented-out line", "# 10.0.0.1 shop.test\n", std::string("# 10.0.0.1 shop.test\n") + mapping},
        {"name inside a comment", "10.0.0.1 other.test #shop.test\n",
         std::string("10.0.0.1 other.test #shop.test\n") + mapping},
        {"only one trailing period goes", "10.0.0.1 shop.test..\n", std::string("10.0.0.1 shop.test..\n") + mapping},
        {"a longer name", "10.0.0.1 www.shop.test shop.tester\n",
         std::string("10.0.0.1 www.shop.test shop.tester\n") + mapping},
        {"the name as an address", "shop.test 10.0.0.1\n", std::string("shop.test 10.0.0.1\n") + mapping},
        {"already mapped", "127.0.0.1 shop.test\n", std::nullopt},
        {"mapped among other names", "127.0.0.1\tlocalhost  SHOP.TEST. other.test # mine\n", std::nullopt},
        {"mapped twice", "127.0.0.1 shop.test\n127.0.0.1 Shop.Test\n", std::nullopt},
        {"mapped after no-break space", "127.0.0.1\u00a0shop.test", std::nullopt},
        {"mapped after ideographic space", "127.0.0.1\u3000shop.test\u2003# note", std::nullopt},
        {"mapped by a name that lower-cases to it", "127.0.0.1 \u212aa.test\n", std::nullopt, "ka.test"}, // Kelvin sign
    };
    for (const CandidateCase& item : cases) {
        // An empty optional equals only an empty optional, so handing back the unchanged text for
        // a host already mapped would fail here.
        EXPECT_EQ(LocalHosts::candidate(item.hostname, item.original), item.expected) << item.title;
    }
}

TEST(LocalHostsCandidate, EveryLineBreakEndsALine) {
    // Were the break only white space, shop.test would be a name of 10.0.0.1 and so a conflict.
    for (const char* separator : {"\n", "\v", "\f", "\r", "\r\n", "\u0085", "\u2028", "\u2029"}) {
        const std::string original = std::string("10.0.0.1") + separator + "shop.test\n";
        EXPECT_EQ(LocalHosts::candidate("shop.test", original), original + mapping)
            << "separator of " << std::string(separator).size() << " bytes";
    }
}

TEST(LocalHostsCandidate, RefusesAHostMappedAnywhereElse) {
    // The correct mapping stands before the conflicting line in one row and after it in another,
    // so a search that stopped at the first line naming the host would fail one of them.
    for (const std::string original : {
             "::1 shop.test\n",
             "127.0.0.2 shop.test\n",
             "0.0.0.0 shop.test\n",
             "127.0.0.1. shop.test\n", // the address keeps its period
             "127.0.0.1 shop.test\n10.0.0.1 localhost shop.test.\n",
             "10.0.0.1 Shop.Test\n127.0.0.1 shop.test\n",
             "10.0.0.1 #\u0301 shop.test\n", // "#" with a combining mark starts no comment
             "  10.0.0.1   shop.test  ",
         }) {
        // The result is dropped because only the thrown sentence matters; a call that throws
        // nothing gives a different text and fails the comparison.
        EXPECT_EQ(messageOf([&] { LocalHosts::candidate("shop.test", original); }), conflict) << original;
    }
}

TEST(LocalHostsCandidate, RefusesBadNamesFirstThenTextThatIsNotUTF8) {
    // Both arguments are bad here, so the sentence about the name shows that the name is checked
    // before the text.
    EXPECT_EQ(messageOf([] { LocalHosts::candidate("Shop.test", "\xff"); }), "Enter a lowercase .test hostname.");
    EXPECT_EQ(messageOf([] { LocalHosts::candidate("shop.test.", ""); }), "Enter a lowercase .test hostname.");
    // In turn: a byte that UTF-8 never uses, after a good line; a three-byte sequence cut off
    // after two; an overlong form; and an encoded surrogate.
    for (const std::string original : {"127.0.0.1 localhost\n\xff\n", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80"}) {
        EXPECT_EQ(messageOf([&] { LocalHosts::candidate("shop.test", original); }),
                  "The hosts file must be readable UTF-8 for an automatic edit.");
    }
    // U+FFFD written out is valid text.
    EXPECT_EQ(LocalHosts::candidate("shop.test", "\xef\xbf\xbd\n"), std::string("\xef\xbf\xbd\n") + mapping);
}

TEST(LocalHostsSystemMapping, RefusesEveryoneButRootBeforeReadingTheFile) {
    // Root would get past the refusal that this test is about.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "runs only as an ordinary user (the root stage covers root)";
    }
    // A second link would make the read fail with a sentence of its own; the refusal comes first.
    TemporaryDirectory folder;
    // Only the hosts file's path is replaced, which keeps the test on a file of its own instead of
    // the system's.
    PlatformPaths paths = PlatformPaths::linux(folder.path());
    paths.hostsFile = writeFile(folder / "hosts", "127.0.0.1 localhost\n");
    // An assertion, because without the second link the test could not tell a refusal before the
    // read from one after it.
    ASSERT_EQ(::link(paths.hostsFile.c_str(), (folder / "hosts.link").c_str()), 0);

    EXPECT_EQ(messageOf([&] { LocalHosts::addSystemMapping("shop.test", paths); }),
              "The system hosts file could not be verified for a privileged edit.");
    EXPECT_EQ(readFile(paths.hostsFile), "127.0.0.1 localhost\n");
}

} // namespace
} // namespace fenmarl::testing
