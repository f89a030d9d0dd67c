#include "FenmarlCore/NginxSyntax/NginxSyntax.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace fenmarl::NginxSyntax {

// Failures show the statements as text rather than bytes.
void PrintTo(const Statement& statement, std::ostream* out) {
    *out << "{depth " << statement.depth << (statement.block ? " block" : "");
    for (std::size_t i = 0; i < statement.words.size(); ++i) {
        *out << " \"" << statement.words[i] << "\"";
        if (i < statement.wordRanges.size()) {
            *out << "@" << statement.wordRanges[i].lowerBound << ".." << statement.wordRanges[i].upperBound;
        }
    }
    *out << "}";
}

} // namespace fenmarl::NginxSyntax

namespace fenmarl {
namespace {

using NginxSyntax::Range;
using NginxSyntax::Statement;

std::string sourceOf(std::string_view text, Range range) {
    return std::string(text.substr(range.lowerBound, range.upperBound - range.lowerBound));
}

std::string errorOf(std::string_view text) {
    try {
        NginxSyntax::statements(text);
    } catch (const FenmarlError& error) {
        return error.message();
    }
    return "(no error)";
}

struct ReadCase {
    const char* name;
    std::string text;
    std::vector<Statement> expected;
};

void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class Reads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reads, WordsRangesDepthAndBlocks) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(NginxSyntax::statements(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    NginxSyntax, Reads,
    ::testing::Values(
        ReadCase{
            "plainDirective", "listen 127.0.0.1:8080;", {{{"listen", "127.0.0.1:8080"}, {{0, 6}, {7, 21}}, 0, false}}},
        ReadCase{"block",
                 "server {\n    listen 80;\n}\n",
                 {{{"server"}, {{0, 6}}, 0, true}, {{"listen", "80"}, {{13, 19}, {20, 22}}, 1, false}}},
        ReadCase{"nestedBlocksWithoutSpaces",
                 "http{server{location /{root x;}}}events{}",
                 {{{"http"}, {{0, 4}}, 0, true},
                  {{"server"}, {{5, 11}}, 1, true},
                  {{"location", "/"}, {{12, 20}, {21, 22}}, 2, true},
                  {{"root", "x"}, {{23, 27}, {28, 29}}, 3, false},
                  {{"events"}, {{33, 39}}, 0, true}}},
        ReadCase{"quotedWordKeepsItsQuotesInTheRange",
                 "root \"/srv/my site\";",
                 {{{"root", "/srv/my site"}, {{0, 4}, {5, 19}}, 0, false}}},
        ReadCase{"quoteInsideAWordIsALetter", "a b\"c d\"e;", {{{"a", "b\"c", "d\"e"}, {{0, 1}, {2, 5}, {6, 9}}, 0, false}}},
        ReadCase{"semicolonAndHashInsideQuotes",
                 "add_header X 'a;b#c';",
                 {{{"add_header", "X", "a;b#c"}, {{0, 10}, {11, 12}, {13, 20}}, 0, false}}},
        ReadCase{"otherQuoteInsideQuotes", "x 'say \"hi\"';", {{{"x", "say \"hi\""}, {{0, 1}, {2, 12}}, 0, false}}},
        ReadCase{"emptyQuotesAsLastWord",
                 "return 200 \"\";",
                 {{{"return", "200", ""}, {{0, 6}, {7, 10}, {11, 13}}, 0, false}}},
        ReadCase{"emptySingleQuotesAlone", "''{}", {{{""}, {{0, 2}}, 0, true}}},
        ReadCase{"escapedQuoteOutsideQuotes", "set \\\"x;", {{{"set", "\"x"}, {{0, 3}, {4, 7}}, 0, false}}},
        ReadCase{"escapedSpaceJoinsOneWordAndKeepsItsBackslash", "a\\ b;", {{{"a\\ b"}, {{0, 4}}, 0, false}}},
        ReadCase{"escapesAsNginxResolvesThem",
                 "a\\nb\\t \\; \"q\\\"q\" \\\\;",
                 {{{"a\nb\t", "\\;", "q\"q", "\\"}, {{0, 6}, {7, 9}, {10, 16}, {17, 19}}, 0, false}}},
        ReadCase{"escapedCRLeavesTheLineFeedASeparator",
                 "a\\\r\nb;",
                 {{{"a\\\r", "b"}, {{0, 3}, {4, 5}}, 0, false}}},
        ReadCase{"dollarBraceStaysInTheWordUpToASeparator",
                 "set ${a}b ${x y} 1;",
                 {{{"set", "${a}b", "${x", "y}", "1"}, {{0, 3}, {4, 9}, {10, 13}, {14, 16}, {17, 18}}, 0, false}}},
        ReadCase{"dollarBeforeSpaceThenBraceOpensABlock",
                 "location ~ \\.php$ {}",
                 {{{"location", "~", "\\.php$"}, {{0, 8}, {9, 10}, {11, 17}}, 0, true}}},
        ReadCase{"escapedDollarIsNoVariable", "\\${}", {{{"\\$"}, {{0, 2}}, 0, true}}},
        ReadCase{"hashInsideAWordIsALetter", "a b#c;\nd;", {{{"a", "b#c"}, {{0, 1}, {2, 5}}, 0, false}, {{"d"}, {{7, 8}}, 0, false}}},
        ReadCase{"hashWhereAWordStartsBeginsAComment", "a #b;\nc;", {{{"a", "c"}, {{0, 1}, {6, 7}}, 0, false}}},
        ReadCase{
            "commentLineEndingInCRLF", "# note\r\nlisten 80;\r\n", {{{"listen", "80"}, {{8, 14}, {15, 17}}, 0, false}}},
        ReadCase{"onlyALineFeedEndsAComment", "#x\u2028a;\rb;\nc;", {{{"c"}, {{11, 12}}, 0, false}}},
        ReadCase{"onlyFourBytesSeparate", "a\u00a0b\u3000c\vd;", {{{"a\u00a0b\u3000c\vd"}, {{0, 10}}, 0, false}}},
        ReadCase{"closingBraceInsideAWordIsALetter", "a b};", {{{"a", "b}"}, {{0, 1}, {2, 4}}, 0, false}}},
        ReadCase{"closingParenthesisAfterAQuoteBeginsAWord",
                 "if ($x = \"a\") {}",
                 {{{"if", "($x", "=", "a", ")"}, {{0, 2}, {3, 6}, {7, 8}, {9, 12}, {12, 13}}, 0, true}}},
        // Positions are bytes: "e" with a combining accent is one character of three bytes.
        ReadCase{"rangesCountBytes",
                 "root /caf\u00e9/e\u0301;",
                 {{{"root", "/caf\u00e9/e\u0301"}, {{0, 4}, {5, 15}}, 0, false}}},
        ReadCase{"illFormedBytesStayAsTheyAre",
                 std::string("root /a\xff\xe2\x82;"),
                 {{{"root", std::string("/a\xff\xe2\x82")}, {{0, 4}, {5, 10}}, 0, false}}},
        ReadCase{"emptyText", "", {}}, ReadCase{"onlyCommentsAndWhitespace", " \t\n# one\n  # two", {}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

struct ErrorCase {
    std::string text;
    std::string sentence;
};

TEST(NginxSyntax, EachFaultHasItsSentence) {
    const std::string incomplete = "A quoted or escaped project directive is incomplete.";
    const std::string empty = "A project directive is empty.";
    const std::string unbalanced = "Unbalanced project configuration block.";
    const std::string endsInside = "The project configuration ends inside a directive or block.";
    const std::vector<ErrorCase> cases = {
        {"root \"/srv", incomplete},
        {"root 'a\\'", incomplete},
        {"root a\\", incomplete},
        {"a \"\u0301;", incomplete},
        {"return \"a\"b;", incomplete},
        {"server { return 'a'}", incomplete},
        {"return \"a\"#;", incomplete},
        // The unfinished quote is found at the end of the text, and wins over the earlier stray brace.
        {"} ; \"", incomplete},
        {";", empty},
        {"server { } ;", empty},
        {"{", empty},
        {"a; # c\n;", empty},
        {"}", unbalanced},
        {"server { listen 80 }", unbalanced},
        {"a; }", unbalanced},
        {"server {", endsInside},
        {"http { server { }", endsInside},
        {"listen 80", endsInside},
        {"listen 80 #;", endsInside},
        // The first fault in the text decides.
        {"; }", empty},
        {"} ;", unbalanced},
    };
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(errorOf(c.text), c.sentence) << c.text;
    }
}

constexpr const char* kServerBlock = R"(# Site: shop.test
server {
    listen 127.0.0.1:8080;
    server_name shop.test www.shop.test;
    root "/Users/ana/Sites/shop/public";
    index index.php index.html;

    location / {
        try_files $uri $uri/ /index.php?$query_string;
    }

    location ~ \.php$ {
        fastcgi_pass unix:/opt/homebrew/var/run/php-fpm.sock; # local socket
        fastcgi_param SCRIPT_FILENAME ${document_root}$fastcgi_script_name;
        add_header X-Served-By 'php fpm';
    }
}
)";

TEST(NginxSyntax, RangesOfARealServerBlockCutTheirSources) {
    const std::string text = kServerBlock;
    const auto statements = NginxSyntax::statements(text);
    std::vector<std::string> sources;
    std::vector<int> depths;
    for (const Statement& statement : statements) {
        depths.push_back(statement.depth);
        for (const Range& range : statement.wordRanges) {
            sources.push_back(sourceOf(text, range));
        }
    }
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 1, 1, 1, 1, 2, 1, 2, 2, 2}));
    EXPECT_EQ(sources, (std::vector<std::string>{"server",
                                                 "listen",
                                                 "127.0.0.1:8080",
                                                 "server_name",
                                                 "shop.test",
                                                 "www.shop.test",
                                                 "root",
                                                 "\"/Users/ana/Sites/shop/public\"",
                                                 "index",
                                                 "index.php",
                                                 "index.html",
                                                 "location",
                                                 "/",
                                                 "try_files",
                                                 "$uri",
                                                 "$uri/",
                                                 "/index.php?$query_string",
                                                 "location",
                                                 "~",
                                                 "\\.php$",
                                                 "fastcgi_pass",
                                                 "unix:/opt/homebrew/var/run/php-fpm.sock",
                                                 "fastcgi_param",
                                                 "SCRIPT_FILENAME",
                                                 "${document_root}$fastcgi_script_name",
                                                 "add_header",
                                                 "X-Served-By",
                                                 "'php fpm'"}));
    EXPECT_EQ(statements[3].words[1], "/Users/ana/Sites/shop/public");
    EXPECT_EQ(statements[7].words[2], "\\.php$");
    EXPECT_EQ(statements[10].words[2], "php fpm");
}

TEST(NginxSyntax, ReplacingAWordRangeRewritesThatWordOnly) {
    const std::string original = kServerBlock;
    const auto before = NginxSyntax::statements(original);
    const Range port = before[1].wordRanges[1];
    std::string edited = original;
    edited.replace(port.lowerBound, port.upperBound - port.lowerBound, "127.0.0.1:9090");

    EXPECT_EQ(edited, std::string(kServerBlock).replace(original.find("8080"), 4, "9090"));
    auto after = NginxSyntax::statements(edited);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[1].words, (std::vector<std::string>{"listen", "127.0.0.1:9090"}));
    after[1].words = before[1].words;
    EXPECT_EQ(after, before);
}

} // namespace
} // namespace fenmarl
