#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Command/Redaction.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace fenmarl {
namespace {

struct RedactionCase {
    const char* input;
    const char* expected;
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
