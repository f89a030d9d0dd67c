#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Command/Redaction.hpp"

#include "FenmarlCore/Unicode/Regex.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <filesystem>
#include <gtest/gtest.h>

namespace fenmarl {
namespace {

struct RedactionCase {
    std::string input;
    std::string expected;
};

TEST(Redaction, MasksSecretsAndLeavesTheRest) {
    const RedactionCase cases[] = {
        // URL user information; scheme, host and path stay.
        {"clone https://alice:s3cret@example.com/repo.git done", "clone https://[redacted]@example.com/repo.git done"},
        {"see https://example.com/a@b", "see https://example.com/a@b"},
        // Whole lines, any case; the neighbouring lines and the line breaks stay.
        {"line one\nheader BEARER abc123\nline three", "line one\n[redacted]\nline three"},
        {"x\nAuthorization: Basic Zm9v\ny", "x\n[redacted]\ny"},
        {"-----BEGIN PRIVATE KEY-----\nMIIE\n", "[redacted]\nMIIE\n"},
        {"A temporary password is generated for root@localhost: Xy7!", "[redacted]"},
        // Values after keywords, up to a blank, comma or semicolon.
        {"password=hunter2 next", "password=[redacted] next"},
        {"password = a,b", "password = [redacted],b"},
        {"TOKEN: abc;rest", "TOKEN: [redacted];rest"},
        {"api-key=k1 api_key:k2 APIKEY k3", "api-key=[redacted] api_key:[redacted] APIKEY [redacted]"},
        {"secret sauce", "secret [redacted]"},
        {"passwords: visible", "passwords: visible"},
        // Password options with the blank before them.
        {"mysql -u root -psecret", "mysql -u root [redacted]"},
        {"mysql -p mydb", "mysql -p mydb"},
        {"mysql --port=3306", "mysql --port=3306"},
        {"mysql -P3306 -h localhost", "mysql [redacted] -h localhost"},
        {"mysql --password=abc -h x", "mysql [redacted] -h x"},
        {"-psecret rest", " [redacted] rest"},
        {"first\n-psecret", "first [redacted]"},
        {"plain output\nsecond line\n", "plain output\nsecond line\n"},
        {"", ""},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(Redaction::clean(entry.input), entry.expected) << "input: " << entry.input;
    }
}

// Texts that make a backtracking matcher slow, and the corners where a hand-written scanner could drift
// from the expressions' matches: every URL start inside a scheme run, line ends other than LF, blanks that
// swallow lines after "bearer", case folding beyond ASCII and word boundaries next to combining marks.
TEST(Redaction, MasksTheSameInTheCornersAndOnLongRuns) {
    const std::string letters(20000, 'a');
    const std::string hostish = [] {
        std::string text;
        while (text.size() < 20000) {
            text += "ab1.cd2-";
        }
        return text;
    }();
    const RedactionCase cases[] = {
        // URL user information.
        {"https://" + letters, "https://" + letters},
        {"https://" + hostish + "@x", "https://[redacted]@x"},
        {hostish + "://u:p@h", hostish + "://[redacted]@h"},
        {letters + "://" + letters + "/" + letters + "@", letters + "://" + letters + "/" + letters + "@"},
        {"git://deploy:pw@host.example/x and ftp://a@b", "git://[redacted]@host.example/x and ftp://[redacted]@b"},
        {"xhttps://u:p@h/ a://b://c@d", "xhttps://[redacted]@h/ a://b://[redacted]@d"},
        {"svn+ssh://user@host:22/path?q=a@b", "svn+ssh://[redacted]@host:22/path?q=a@b"},
        {"https://u@", "https://[redacted]@"},
        {"1https://u@h", "1https://[redacted]@h"},
        {"https://u p@h 9://x@y", "https://u p@h 9://x@y"},
        // Whole lines: CR LF, the other line ends, and "bearer" whose blanks run over line breaks.
        {"authorization: Basic x\r\nnext\r\n", "[redacted]\r\nnext\r\n"},
        {"ok\r\nx-Authorization: y\r\nz", "ok\r\n[redacted]\r\nz"},
        {"token bearer\n\n  next line\nkept", "[redacted]\nkept"},
        {"BEARER\tabc\vafter", "[redacted]\vafter"},
        {"line\u0085private key\u0085after", "line\u0085[redacted]\u0085after"},
        {"bearer" + letters + "\nx", "bearer" + letters + "\nx"},
        {"private key " + letters + "\nx", "[redacted]\nx"},
        // Keyword values: folding, boundaries, and separators without a value.
        {"pa\u00DFword=hunter2", "pa\u00DFword=[redacted]"},
        {"\u017Fecret: s", "\u017Fecret: [redacted]"},
        {"private \u212Aey here", "[redacted]"},
        {"api_key=1 api-key: 2 apikey 3 api__key=4",
         "api_key=[redacted] api-key: [redacted] apikey [redacted] api__key=4"},
        {"mypassword=x password2=y _token=z token= ,", "mypassword=x password2=y _token=z token= ,"},
        {"password = ,", "password [redacted] ,"},
        {"password :;", "password [redacted];"},
        {"e\u0301password=x", "e\u0301password=x"},
        {"\u0301password=x", "\u0301password=[redacted]"},
        {"password\u0301=x", "password\u0301=x"},
        {"passwd\t\tvalue,rest", "passwd\t\t[redacted],rest"},
        {"password=" + letters + " next", "password=[redacted] next"},
        {"password" + std::string(20000, ' ') + ",", "password" + std::string(20000, ' ') + ","},
        {"\xff password=\xfe\xfd", "\uFFFD password=[redacted]"},
        // Password options.
        {"-p -P -p- -pa-b\t-Pxyz", "-p -P -p- [redacted] [redacted]"},
        {"mysql\n-psecret --password=a --password= x", "mysql [redacted] [redacted] --password= [redacted]"},
        {"--PASSWORD=Secret", " [redacted]"},
        {"a\u00A0-psecret", "a [redacted]"},
        {"-\u212Apx", "-\u212Apx"},
        {" -p" + letters, " [redacted]"},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(Redaction::clean(entry.input), entry.expected) << "input: " << entry.input.substr(0, 60);
    }
}

// The four expressions the scanners stand for, in ICU's dialect: on short texts a backtracking matcher is
// quick, so generated texts are compared against it.
std::string cleanByExpressions(const std::string& text) {
    const std::pair<const char*, const char*> steps[] = {
        {R"((?i)([a-z][a-z0-9+.-]*://)[^/\s@]+@)", "$1[redacted]@"},
        {R"((?im)^.*(?:authorization:|private key|temporary password|bearer\s+).*$)", "[redacted]"},
        {R"((?i)(\b(?:password|passwd|secret|token|api[_-]?key)\b\s*(?:[:=]\s*|\s+))[^\s,;]+)", "$1[redacted]"},
        {R"((?i)(?:^|\s)(?:-p[^\s-][^\s]*|--password=[^\s]+))", " [redacted]"},
    };
    std::string result = text;
    for (const auto& [pattern, replacement] : steps) {
        result = Regex::compile(pattern)->replaceAll(result, replacement);
    }
    return result;
}

TEST(Redaction, AgreesWithTheExpressionsOnGeneratedTexts) {
    const std::vector<std::string> pieces{"a",           "x",
                                          "s",           "P",
                                          "1",           ".",
                                          "+",           "-",
                                          "--",          "_",
                                          ":",           "/",
                                          "@",           "=",
                                          ",",           ";",
                                          " ",           "\t",
                                          "\n",          "\r\n",
                                          "\v",          "\u0085",
                                          "\u2028",      "\u00A0",
                                          "://",         "https://",
                                          "password",    "PASSWD",
                                          "secret",      "token",
                                          "api",         "key",
                                          "-key",        "authorization:",
                                          "private key", "temporary password",
                                          "bearer",      "-p",
                                          "--password=", "\u00DF",
                                          "\u017F",      "\u212A",
                                          "\u0301",      "\u00AD",
                                          "\u200D",      "\u00E9",
                                          "\u4E2D",      "\u1E9E",
                                          "\xff"};
    std::mt19937 random(20240611);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        for (int count = static_cast<int>(random() % 16); count > 0; --count) {
            text += pieces[random() % pieces.size()];
        }
        ASSERT_EQ(Redaction::clean(text), cleanByExpressions(text)) << "input: " << text;
    }
}

// Masking runs on every output line as it is read, so its cost must grow with the text and no faster.
// Forty times the text costs about forty times the work, and up to 150 times as the larger text and
// its masked copy leave the processor's caches for memory; a scanner that goes back over what it has
// read costs 1,600 times as much. The work is this thread's own processor time, but it still counts
// the waits for memory, which other busy processes lengthen for the large text most: beside three
// other test suites it reached 453 times. The bound lies halfway to the rescanning scanner.
TEST(Redaction, TakesTimeProportionalToTheText) {
    const auto adversarial = [](std::size_t size) {
        std::string text;
        while (text.size() < size) {
            text += "see https://";
            for (int run = 0; run < 1500; ++run) {
                text += "ab1.cd2.";
            }
            text += " password=" + std::string(12000, 'x') + " -p" + std::string(12000, '9') + "\n";
        }
        text.resize(size);
        return text;
    };
    const auto work = [](const std::string& text) {
        timespec start{};
        timespec end{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        const std::string masked = Redaction::clean(text);
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        EXPECT_EQ(masked.find("xxxx"), std::string::npos);
        return static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    };
    const auto oneRun = [](std::size_t size) { return "x://" + std::string(size - 4, 'a'); };
    using Maker = std::function<std::string(std::size_t)>;
    for (const Maker& makeText : {Maker(adversarial), Maker(oneRun)}) {
        const std::string smallText = makeText(200000);
        const std::string largeText = makeText(8000000);
        // The least of several rounds, which leaves out what caches and interruptions add.
        double small = 1e9;
        double large = 1e9;
        for (int round = 0; round < 7; ++round) {
            small = std::min(small, work(smallText));
            large = std::min(large, work(largeText));
        }
        EXPECT_LT(large, 800 * small + 0.001) << "200,000 bytes: " << small << " s, 8,000,000 bytes: " << large << " s";
    }
}

TEST(Canonical, ResolvesLinksAndNormalisesWhatDoesNotExist) {
    const testing::TemporaryDirectory directory;
    const std::string base = canonical(directory.path());
    std::filesystem::create_directory(directory / "real");
    std::filesystem::create_directory_symlink(directory / "real", directory / "link");

    EXPECT_EQ(canonical(directory / "link"), base + "/real");
    EXPECT_EQ(canonical(directory / "link/../link/./"), base + "/real");
    EXPECT_EQ(canonical(directory / "missing/./a/../b/"), directory.path() + "/missing/b");
    EXPECT_EQ(canonical("/no-such-kestrow-folder/.."), "/");
    EXPECT_EQ(canonical("no-such-kestrow-folder/x/.."),
              std::filesystem::current_path().string() + "/no-such-kestrow-folder");
}

TEST(FirstMatch, GivesGroupOneOnlyWhenItTookPart) {
    EXPECT_EQ(firstMatch(R"(version: nginx/([0-9.]+))", "nginx version: nginx/1.27.4\n"), "1.27.4");
    EXPECT_EQ(firstMatch("a()", "xa"), "");
    EXPECT_EQ(firstMatch("x(y)?", "x"), std::nullopt);
    EXPECT_EQ(firstMatch("abc", "abc"), std::nullopt);
    EXPECT_EQ(firstMatch("(", "("), std::nullopt);
    EXPECT_EQ(firstMatch("(q)", "abc"), std::nullopt);
}

TEST(CaptureGroups, ListsEveryMatchWithAllItsGroups) {
    using Groups = std::vector<std::vector<std::string>>;
    EXPECT_EQ(captureGroups(R"((\w)=(\d))", "a=1 b=2, c=3"),
              (Groups{{"a=1", "a", "1"}, {"b=2", "b", "2"}, {"c=3", "c", "3"}}));
    EXPECT_EQ(captureGroups("(a)|(b)", "ba"), (Groups{{"b", "", "b"}, {"a", "a", ""}}));
    EXPECT_TRUE(captureGroups("(", "(").empty());
    EXPECT_TRUE(captureGroups("z", "abc").empty());
}

} // namespace
} // namespace fenmarl
