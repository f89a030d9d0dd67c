// The registration checks, the generated server block and the quoting of words written into it.

#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"

#include "FenmarlCore/Configuration/ServerBlock.hpp"
#include "FenmarlCore/NginxSyntax/NginxSyntax.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::messageOf;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// Each test builds a project and, where files are involved, a temporary folder, passes them to the
// checks or the block generator, and compares the outcome with a fixed text. Checks report by
// throwing, so table cases reduce both outcomes to one string: the sentence thrown, or "(no
// error)" when nothing was. Generated text is also read back through the Nginx tokenizer, which
// ties the quoting to the reading: what one writes, the other must return unchanged. No server
// runs here.
constexpr const char* identitySentence =
    "Enter a name, a lowercase .test hostname, and a loopback port from 1 to 65535.";
constexpr const char* folderSentence = "The document root must be an existing directory inside the project directory.";
constexpr const char* quotingSentence = "A configuration path contains unsupported characters.";
constexpr const char* endpointSentence = "The site’s configured PHP-FPM endpoint could not be verified.";
// The text messageOf yields when the call throws nothing, so that accepted and refused cases can
// share one table and one comparison.
constexpr const char* accepted = "(no error)";

// Both paths contain spaces, double quotes and a backslash, so a block generated from this site
// exercises the quoting as well. The folders need not exist: the identity check and block
// generation accept the site as it stands, while ProjectConfiguration::validate would refuse it. A
// test of the folder checks therefore has to put real paths in first.
Project fixtureSite() {
    Project project = Project::make("Shop", "/nonexistent-kestrow-sites/shop \"beta\" \\ 2",
                                    "/nonexistent-kestrow-sites/shop \"beta\" \\ 2/public", "shop.test", 18080,
                                    "homebrew:php", "homebrew:nginx");
    // A fixed identifier keeps the generated block the same from run to run, which the comparison
    // with the golden file depends on. The dereference relies on the literal being a well-formed
    // UUID.
    project.id = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    project.aliases = {"www.shop.test", "admin.shop.test"};
    return project;
}

// The state folder and the runner's paths lie under the test's own temporary folder, so nothing is
// shared between tests. The folder is taken by reference and stays the caller's, who keeps it
// alive for as long as the service is used.
ProjectConfiguration configuration(const TemporaryDirectory& folder) {
    return ProjectConfiguration(CommandRunner(folder.path(), PlatformPaths::linux(folder.path())),
                                StateStore(folder / "state"));
}

// The statement whose first word is `name`; fails the test when there is none.
NginxSyntax::Statement statementNamed(const std::vector<NginxSyntax::Statement>& statements, const std::string& name) {
    // Returns the first match in the order of the text and ignores depth. A directive that occurs
    // in several blocks yields its earliest occurrence. The call to front() relies on a statement
    // having at least one word.
    for (const NginxSyntax::Statement& statement : statements) {
        if (statement.words.front() == name) {
            return statement;
        }
    }
    ADD_FAILURE() << "no " << name << " statement";
    return {};
}

TEST(ProjectConfigurationBlock, MatchesTheGoldenFileByteForByte) {
    TemporaryDirectory folder;
    // The comparison covers indentation, blank lines and the final line break too. An intended
    // change to the generated block therefore needs the same change in shop.conf.
    const std::string block = configuration(folder).serverBlock(fixtureSite(), "127.0.0.1:9000");
    EXPECT_EQ(block, readFile(std::string(FENMARL_TEST_FIXTURES) + "/ServerBlocks/shop.conf"));
}

TEST(ProjectConfigurationBlock, ReadsBackThroughTheTokenizerWithTheSameRootAndEndpoint) {
    TemporaryDirectory folder;
    const Project site = fixtureSite();
    // One endpoint for each accepted form: IPv4, bracketed IPv6 and a socket. The socket path,
    // unix:/tmp/php "fpm"\x.sock once the C++ escapes are read, needs both kinds of escaping in
    // the block.
    for (const std::string endpoint : {"127.0.0.1:9000", "[::1]:9074", "unix:/tmp/php \"fpm\"\\x.sock"}) {
        SCOPED_TRACE(endpoint);
        const std::string block = configuration(folder).serverBlock(site, endpoint);
        const std::vector<NginxSyntax::Statement> statements = NginxSyntax::statements(block);
        // Stops the test before front() is called on an empty list.
        ASSERT_FALSE(statements.empty());
        EXPECT_EQ(statements.front().words, std::vector<std::string>({"server"}));
        EXPECT_EQ(statements.front().depth, 0);
        EXPECT_EQ(statementNamed(statements, "root").words[1], site.documentRoot);
        EXPECT_EQ(statementNamed(statements, "fastcgi_pass").words[1], endpoint);
        // Depth counts the enclosing blocks: the server statement itself stands at 0, and
        // fastcgi_pass at 2 because it lies in a block nested inside the server.
        EXPECT_EQ(statementNamed(statements, "fastcgi_pass").depth, 2);
        // The reader used on existing blocks must find the same endpoint the generator wrote,
        // including the socket path with its quotes and backslash.
        EXPECT_EQ(configuredFastCGIEndpoint(block), endpoint);
    }
}

TEST(ProjectConfigurationBlock, NamesTheHostnameAloneWithoutAliases) {
    TemporaryDirectory folder;
    Project site = fixtureSite();
    site.aliases = {};
    const std::string block = configuration(folder).serverBlock(site, "127.0.0.1:9000");
    // The line breaks, the indentation and the semicolon are part of the searched text. An extra
    // name, or a space left before the semicolon by an empty alias list, would make the search
    // fail.
    EXPECT_NE(block.find("\n    server_name shop.test;\n"), std::string::npos) << block;
}

TEST(ProjectConfigurationBlock, WritesTheDocumentRootWithItsLinksResolved) {
    TemporaryDirectory folder;
    fs::create_directories(folder / "site/releases/7/public");
    // The link's target is relative, so it resolves against folder/site, where the link lies, and
    // current leads to site/releases/7. The document root site/current/public is thus
    // site/releases/7/public.
    fs::create_directory_symlink("releases/7", folder / "site/current");
    Project site = fixtureSite();
    site.directory = folder / "site";
    site.documentRoot = folder / "site/current/public";
    const std::string block = configuration(folder).serverBlock(site, "127.0.0.1:9000");
    // The expected path is resolved as well, since the temporary folder may itself be reached
    // through a link and would then differ from its plain spelling.
    const std::string real = fs::canonical(folder / "site/releases/7/public").string();
    EXPECT_EQ(statementNamed(NginxSyntax::statements(block), "root").words[1], real);
}

// A change to the fixture site and to the endpoint "127.0.0.1:9000" it is generated for.
struct RegistrationCase {
    const char* what;
    // Receives a fresh site and a fresh endpoint by reference and may alter either, so a case
    // states just its difference from the accepted fixture.
    std::function<void(Project&, std::string&)> change;
    const char* expected;
};

// Each site goes through the identity check and then block generation, which checks the identity
// again (host names stand unquoted in the block) and quotes the document root and the endpoint.
TEST(ProjectConfigurationRegistration, AcceptsUsableSitesAndRefusesTheRestWithTheirSentences) {
    // A DNS label may have at most 63 bytes. This one is accepted as it is, and the case that adds
    // one more "a" is refused.
    const std::string label63(63, 'a');
    // 4 labels of 61 letters with their periods (248 bytes) and "test": 252 bytes; one more letter makes 253.
    const std::string name252 = std::string(61, 'a') + "." + std::string(61, 'b') + "." + std::string(61, 'c') + "." +
                                std::string(61, 'd') + ".test";
    // The added letters lengthen the first label from 61 to 62 and then 63 letters, which is still
    // an allowed label. The 254-byte name can thus be refused for its total length alone.
    const std::string name253 = "e" + name252;
    const std::string name254 = "ee" + name252;
    // Guards the arithmetic above: with a miscounted name the two length cases would no longer sit
    // on either side of the limit.
    ASSERT_EQ(name253.size(), 253U);

    // The cases come in groups: identities that pass, identities refused with the identity
    // sentence, and then roots and endpoints, where the identity is valid and any refusal must
    // come from the quoting. Lambdas that use the long names capture the locals above by
    // reference, so the table must not outlive this test.
    const std::vector<RegistrationCase> cases = {
        {"the fixture site", [](Project&, std::string&) {}, accepted},
        {"port 1", [](Project& p, std::string&) { p.httpPort = 1; }, accepted},
        {"port 65535", [](Project& p, std::string&) { p.httpPort = 65535; }, accepted},
        {"digits and inner hyphens", [](Project& p, std::string&) { p.hostname = "my-site.2.test"; }, accepted},
        {"a 63-letter label", [&](Project& p, std::string&) { p.hostname = label63 + ".test"; }, accepted},
        {"a 253-byte alias",
         [&](Project& p, std::string&) {
             // The first alias is valid, so the outcome rests on the second. This shows that
             // checking goes on past the first alias.
             p.aliases = {"a.test", name253};
         },
         accepted},
        {"a name with spaces around it", [](Project& p, std::string&) { p.name = "  Shop \n"; }, accepted},

        {"a name of spaces", [](Project& p, std::string&) { p.name = "   "; }, identitySentence},
        {"a name of tabs and line breaks", [](Project& p, std::string&) { p.name = "\t\n\r\u2028"; }, identitySentence},
        {"an empty name", [](Project& p, std::string&) { p.name = ""; }, identitySentence},
        {"port 0", [](Project& p, std::string&) { p.httpPort = 0; }, identitySentence},
        {"port 65536", [](Project& p, std::string&) { p.httpPort = 65536; }, identitySentence},
        {"port -80", [](Project& p, std::string&) { p.httpPort = -80; }, identitySentence},
        {"upper case", [](Project& p, std::string&) { p.hostname = "Site.test"; }, identitySentence},
        {"upper-case top-level name", [](Project& p, std::string&) { p.hostname = "site.TEST"; }, identitySentence},
        {"a trailing period", [](Project& p, std::string&) { p.hostname = "site.test."; }, identitySentence},
        {"another top-level name", [](Project& p, std::string&) { p.hostname = "site.dev"; }, identitySentence},
        {"test alone", [](Project& p, std::string&) { p.hostname = "test"; }, identitySentence},
        {"an empty label", [](Project& p, std::string&) { p.hostname = "shop..test"; }, identitySentence},
        {"a leading period", [](Project& p, std::string&) { p.hostname = ".shop.test"; }, identitySentence},
        {"a label beginning with a hyphen", [](Project& p, std::string&) { p.hostname = "-shop.test"; },
         identitySentence},
        {"a label ending with a hyphen", [](Project& p, std::string&) { p.hostname = "shop-.test"; }, identitySentence},
        {"a 64-letter label", [&](Project& p, std::string&) { p.hostname = label63 + "a.test"; }, identitySentence},
        {"an underscore", [](Project& p, std::string&) { p.hostname = "my_shop.test"; }, identitySentence},
        {"a non-ASCII letter", [](Project& p, std::string&) { p.hostname = "caf\u00e9.test"; }, identitySentence},
        {"text after the name", [](Project& p, std::string&) { p.hostname = "shop.test\n"; }, identitySentence},
        {"a 254-byte alias",
         [&](Project& p, std::string&) {
             p.aliases = {"a.test", name254};
         },
         identitySentence},
        {"a bad second alias",
         [](Project& p, std::string&) {
             p.aliases = {"a.test", "B.test"};
         },
         identitySentence},
        {"an empty alias", [](Project& p, std::string&) { p.aliases = {""}; }, identitySentence},
        {"a hostname carrying directives",
         [](Project& p, std::string&) { p.hostname = "a.test; include /etc/x; #.test"; }, identitySentence},

        {"a quote and a backslash in the root", [](Project& p, std::string&) { p.documentRoot = "/srv/\"a\" \\b"; },
         accepted},
        {"a socket endpoint", [](Project&, std::string& e) { e = "unix:/tmp/php-fpm.sock"; }, accepted},
        {"a variable in the root", [](Project& p, std::string&) { p.documentRoot = "/srv/$host/public"; },
         quotingSentence},
        {"a line feed in the root", [](Project& p, std::string&) { p.documentRoot = "/srv/a\nb"; }, quotingSentence},
        {"U+2028 in the root", [](Project& p, std::string&) { p.documentRoot = "/srv/a\u2028b"; }, quotingSentence},
        {"a line feed in the endpoint", [](Project&, std::string& e) { e = "127.0.0.1:9000;\n}"; }, quotingSentence},
    };
    TemporaryDirectory folder;
    const ProjectConfiguration service = configuration(folder);
    for (const RegistrationCase& item : cases) {
        // A new copy for each case keeps one case's change from leaking into the next.
        Project site = fixtureSite();
        std::string endpoint = "127.0.0.1:9000";
        item.change(site, endpoint);
        // Either call may throw, and messageOf keeps the sentence. For a bad identity the first
        // call ends the case. For a bad root or endpoint the first call passes and block
        // generation throws. The fixture's missing folders raise no error in either call.
        EXPECT_EQ(messageOf([&] {
                      ProjectConfiguration::validateIdentity(site);
                      service.serverBlock(site, endpoint);
                  }),
                  item.expected)
            << item.what;
    }
    // Block generation does not lean on an earlier identity check.
    Project unchecked = fixtureSite();
    // The text ends in ".test", so a look at the ending alone would let it through. Written
    // unquoted after server_name, its first semicolon would end that directive, the include would
    // stand as a directive of its own, and the "#" would turn the rest of the line into a comment.
    unchecked.hostname = "shop.test; include /etc/x; #.test";
    EXPECT_EQ(messageOf([&] { service.serverBlock(unchecked, "127.0.0.1:9000"); }), identitySentence);
}

TEST(ProjectConfigurationFolders, RequireAnExistingDocumentRootInsideTheSiteFolder) {
    TemporaryDirectory folder;
    fs::create_directories(folder / "site/public");
    // Its path begins with the same characters as the path of "site", so a plain comparison of
    // text prefixes would wrongly count it as lying inside.
    fs::create_directories(folder / "site2/public");
    fs::create_directories(folder / "elsewhere");
    fs::create_directories(folder / "real/site/public");
    writeFile(folder / "site/index.html", "");
    // Three kinds of link: one inside the site that leads out, one inside that stays in, and one
    // that stands for the site folder itself.
    fs::create_directory_symlink(folder / "elsewhere", folder / "site/linked-out");
    fs::create_directory_symlink("public", folder / "site/linked-in");
    fs::create_directory_symlink(folder / "real/site", folder / "site-link");

    struct FolderCase {
        const char* what;
        std::string directory;
        std::string documentRoot;
        const char* expected;
    };
    // Containment is decided by where the paths really lead. The linked site folder with its real
    // root is accepted although the spellings differ, while site/linked-out is refused although
    // its spelling lies inside. In the NUL case the string is "site/public", a zero byte and "x":
    // an interface that stops at the zero byte would see the existing public folder, yet the case
    // must be refused.
    const std::vector<FolderCase> cases = {
        {"a public folder", folder / "site", folder / "site/public", accepted},
        {"the site folder itself", folder / "site", folder / "site", accepted},
        {"a link to a folder inside", folder / "site", folder / "site/linked-in", accepted},
        {"a linked site folder, its real root", folder / "site-link", folder / "real/site/public", accepted},
        {"a path through ..", folder / "site", folder / "site/public/../public", accepted},

        {"a link to a folder outside", folder / "site", folder / "site/linked-out", folderSentence},
        {"a sibling sharing the prefix", folder / "site", folder / "site2/public", folderSentence},
        {"the parent folder", folder / "site", folder.path(), folderSentence},
        {"a .. out of the folder", folder / "site", folder / "site/../elsewhere", folderSentence},
        {"a missing document root", folder / "site", folder / "site/missing", folderSentence},
        {"a file as document root", folder / "site", folder / "site/index.html", folderSentence},
        {"a missing site folder", folder / "gone", folder / "gone", folderSentence},
        {"a relative site folder", "site", folder / "site/public", folderSentence},
        {"a relative document root", folder / "site", "public", folderSentence},
        {"empty paths", "", "", folderSentence},
        {"a NUL cutting the root short", folder / "site", folder / "site/public" + std::string("\0x", 2),
         folderSentence},
    };
    for (const FolderCase& item : cases) {
        Project site = fixtureSite();
        site.directory = item.directory;
        site.documentRoot = item.documentRoot;
        EXPECT_EQ(messageOf([&] { ProjectConfiguration::validate(site); }), item.expected) << item.what;
    }

    // The identity is checked first, with its own sentence.
    Project both = fixtureSite();
    // This site fails both checks, since its folders do not exist either, so the sentence thrown
    // tells which check ran first.
    both.httpPort = 0;
    EXPECT_EQ(messageOf([&] { ProjectConfiguration::validate(both); }), identitySentence);
}

TEST(ProjectConfigurationQuoting, EscapesBackslashesAndQuotesAndReadsBackUnchanged) {
    struct QuoteCase {
        std::string text;
        std::string expected;
    };
    // The last case holds characters that end or open statements outside quotes, and U+2027, the
    // code point just before the refused U+2028. They pass unescaped, as just the backslash and
    // the double quote get a backslash in front.
    const std::vector<QuoteCase> cases = {
        {"/Users/dana/Sites/shop/public", R"("/Users/dana/Sites/shop/public")"},
        {"", R"("")"},
        {R"(/a "b"/c)", R"("/a \"b\"/c")"},
        {R"(/a\b)", R"("/a\\b")"},
        {R"(\")", R"("\\\"")"}, // the backslash is doubled before the quote gets its own
        {"/with space;{}#'/\t/caf\u00e9/\u2027", "\"/with space;{}#'/\t/caf\u00e9/\u2027\""},
    };
    for (const QuoteCase& item : cases) {
        const std::string word = ProjectConfiguration::quoted(item.text);
        EXPECT_EQ(word, item.expected);
        const std::vector<NginxSyntax::Statement> statements = NginxSyntax::statements("root " + word + ";");
        // One statement means that the semicolons, braces and "#" inside the quoted word were not
        // taken as syntax. The assertion also guards the index on the next line.
        ASSERT_EQ(statements.size(), 1U) << item.text;
        EXPECT_EQ(statements[0].words, std::vector<std::string>({"root", item.text}));
    }
}

TEST(ProjectConfigurationQuoting, RefusesVariablesNulAndEveryLineBreak) {
    // Nginx expands "$" inside double quotes too, so escaping would not help and the text is
    // refused. The NUL case passes its length of 4, because built from the bare literal the string
    // would stop at "/a" and be accepted. The last entry spells out the UTF-8 bytes of U+2028,
    // here as the whole text.
    const std::vector<std::string> refused = {
        "/srv/$host",
        "$",
        std::string("/a\0b", 4),
        "/a\nb",
        "/a\vb",
        "/a\fb",
        "/a\rb",
        "/a\r\nb",
        "/a\u0085b",
        "/a\u2028b",
        "/a\u2029b",
        "/a$\u0301b", // "$" starting a character with a combining mark
        "\n",
        "\xE2\x80\xA8",
    };
    for (const std::string& text : refused) {
        EXPECT_EQ(messageOf([&] { ProjectConfiguration::quoted(text); }), quotingSentence) << text;
    }
}

TEST(ProjectConfigurationEndpoint, TakesTheFirstTwoWordTargetOnlyInItsNormalForm) {
    struct EndpointCase {
        const char* what;
        std::string block;
        std::string expected; // the endpoint returned, or the sentence thrown
    };
    const std::vector<EndpointCase> cases = {
        {"a socket", "location ~ \\.php$ { fastcgi_pass unix:/tmp/php-fpm.sock; }", "unix:/tmp/php-fpm.sock"},
        {"a quoted port", "fastcgi_pass \"127.0.0.1:9000\";", "127.0.0.1:9000"},
        {"IPv6 loopback", "fastcgi_pass [::1]:9074;", "[::1]:9074"},
        {"other word counts skipped", "fastcgi_pass; fastcgi_pass a b;\nfastcgi_pass 127.0.0.1:9001;",
         "127.0.0.1:9001"},
        {"the first one decides", "fastcgi_pass 127.0.0.1:9001; fastcgi_pass 127.0.0.1:9002;", "127.0.0.1:9001"},
        {"in a comment only", "# fastcgi_pass 127.0.0.1:9000;\nroot /srv;", endpointSentence},
        {"localhost", "fastcgi_pass localhost:9000;", endpointSentence},
        {"a port alone", "fastcgi_pass 9000;", endpointSentence},
        {"leading zeros", "fastcgi_pass 127.0.0.1:09000;", endpointSentence},
        {"a remote host", "fastcgi_pass 10.0.0.2:9000;", endpointSentence},
        {"a relative socket", "fastcgi_pass unix:php.sock;", endpointSentence},
        {"a socket without its prefix", "fastcgi_pass /tmp/php-fpm.sock;", endpointSentence},
        {"a bad first, a good second", "fastcgi_pass localhost:9000; fastcgi_pass 127.0.0.1:9000;", endpointSentence},
        {"no target", "server { listen 127.0.0.1:80; }", endpointSentence},
        {"a tokenizer error", "server { fastcgi_pass 127.0.0.1:9000;",
         "The project configuration ends inside a directive or block."},
    };
    for (const EndpointCase& item : cases) {
        // Holds the endpoint or the thrown sentence, whichever comes, so one comparison covers
        // both. Another type of exception is not caught here and fails the test.
        std::string outcome;
        try {
            outcome = configuredFastCGIEndpoint(item.block);
        } catch (const FenmarlError& error) {
            outcome = error.message();
        }
        EXPECT_EQ(outcome, item.expected) << item.what;
    }
}

} // namespace
} // namespace fenmarl
