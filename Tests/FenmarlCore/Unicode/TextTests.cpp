/*
 * Pins down how the regex wrapper and the text helpers treat Unicode, using small literals with
 * known answers. Patterns are compiled first and then matched or used for replacing, while the
 * text helpers are plain calls without shared state.
 */
#include "FenmarlCore/Unicode/Regex.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <gtest/gtest.h>

namespace fenmarl {
namespace {

TEST(Regex, SpeaksTheICUDialect) {
    EXPECT_TRUE(regexMatches(R"(^php(?:@[0-9]+\.[0-9]+)?\z)", "php@8.3"));
    // \z matches at the very end only, whereas $ would also accept the position before a final
    // line break.
    EXPECT_FALSE(regexMatches(R"(^php(?:@[0-9]+\.[0-9]+)?\z)", "php@8.3\n"));
    EXPECT_TRUE(regexMatches(R"(^[\p{L}\p{N}_. $-]{1,128}\z)", "Åsa 2"));
    EXPECT_TRUE(regexMatches(R"((?im)^bearer\s+x$)", "a\nBEARER x\nb"));
    EXPECT_FALSE(Regex::compile("(").has_value());
}

TEST(Regex, GroupsThatDidNotTakePartAreAbsent) {
    const auto regex = Regex::compile("(a)(b)?");
    ASSERT_TRUE(regex);
    const auto matches = regex->allMatches("a ab");
    ASSERT_EQ(matches.size(), 2U);
    EXPECT_EQ(matches[0].groups, (std::vector<std::optional<std::string>>{"a", "a", std::nullopt}));
    EXPECT_EQ(matches[1].groups, (std::vector<std::optional<std::string>>{"ab", "a", "b"}));
    // An absent group is replaced by nothing, so the first match becomes "[]".
    EXPECT_EQ(regex->replaceAll("a ab", "[$2]"), "[] [b]");
}

TEST(Text, CountsGraphemesAndNormalises) {
    EXPECT_EQ(text::graphemeCount("e\u0301x"), 2U);
    EXPECT_EQ(text::codePointCount("e\u0301x"), 3U);
    EXPECT_EQ(text::lastGraphemes("abe\u0301", 1), "e\u0301");
    EXPECT_EQ(text::lastGraphemes("ab", 5), "ab");
    EXPECT_TRUE(text::canonicallyEqual("\u00e9", "e\u0301"));
    // Split so that the b is not read as a third hex digit.
    EXPECT_EQ(text::decodeUTF8(std::string("a\xff" "b")), "a\uFFFDb");
}

TEST(Text, TrimsBlanksButNotLineBreaks) {
    EXPECT_EQ(text::trimBlanks("\t\u00a0 x y \u3000"), "x y");
    EXPECT_EQ(text::trimBlanks(" x\n"), "x\n");
    EXPECT_EQ(text::trimBlanksAndNewlines(" \r\nx\n\t"), "x");
    EXPECT_TRUE(text::containsControl("a\tb"));
    // A zero-width space is invisible but counts as a control here.
    EXPECT_TRUE(text::containsControl("a\u200bb"));
    EXPECT_FALSE(text::containsControl("a b"));
}

} // namespace
} // namespace fenmarl
