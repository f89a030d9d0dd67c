// The structural check of a candidate block, the staged main file's text, the reading of Nginx's
// collision messages and the configuration journal on disk.

#include "FenmarlCore/Configuration/CandidateValidation.hpp"
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"

#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Persistence/JSONCoding.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::messageOf;
using testing::readFile;
using testing::TemporaryDirectory;

// Compares exact texts: error sentences, rewritten configuration and journal files. The candidate
// tests take the block that ProjectConfiguration generates for one fixed site, edit it by text
// replacement and expect either no error or one particular sentence, so a refusal for the wrong
// reason fails too. The tests of the main file and of the collision messages pass short literal
// texts straight to the functions. The journal tests save entries below a temporary folder, then
// look at the files themselves and at what is read back.
constexpr const char* accepted = "(no error)";
constexpr const char* structureSentence =
    "The project file must contain one server with its selected loopback listeners and no additional includes.";
// The apostrophe here is the typographic one, not the ASCII one. The comparison is byte for byte,
// so this text and the thrown one have to change together.
constexpr const char* tlsSentence =
    "Keep the project’s generated TLS certificate, key, and supported protocol directives.";
constexpr const char* identitySentence =
    "Keep the selected hostname, PHP-FPM endpoint, and generated reload check in the project configuration.";
constexpr const char* includeSentence =
    "The active Nginx configuration must contain exactly one direct servers/* or servers/*.conf include.";
constexpr const char* endpoint = "127.0.0.1:9000";
// Holds the fixture site's id in lower case, so it has to follow the id set in fixtureSite;
// otherwise the case that removes this location finds nothing to replace.
constexpr const char* health = "location = /__fenmarl_works_health_e621e1f8-c36c-495a-93fc-0c247a3e6e5f {";

// The id is set to a fixed value because the health location, the TLS folder and several edits
// spell it out. The port 18080 and the order of the two aliases are likewise repeated in the cases
// below, so a change here has to be carried through to them.
Project fixtureSite() {
    Project project = Project::make("Shop", "/nonexistent-kestrow-sites/shop", "/nonexistent-kestrow-sites/shop/public",
                                    "shop.test", 18080, "homebrew:php", "homebrew:nginx");
    project.id = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    project.aliases = {"www.shop.test", "admin.shop.test"};
    return project;
}

// The last path component is the site's id. CertificateOfAnotherSite depends on it, since it looks
// for the id followed by /site.pem in the block.
const LocalTLSMaterial material{"/state/TLS/E621E1F8-C36C-495A-93FC-0C247A3E6E5F"};

// The runner and the store need a folder to be built with, but just for this one call: the result
// is plain text, so the folder can go when the function returns.
std::string generated(const Project& project) {
    const TemporaryDirectory folder;
    return ProjectConfiguration(CommandRunner(folder.path(), PlatformPaths::linux(folder.path())),
                                StateStore(folder / "state"))
        .serverBlock(project, endpoint);
}

// The generated block as a site with HTTPS has it.
std::string withTLS(const std::string& block) {
    return ProjectConfiguration::addingTLS(block, material);
}

// Changes the first occurrence and no later one. If the text to be replaced is missing, the test
// is marked as failed and the text comes back unedited; without that check, a case whose edit no
// longer matches the generated block would be judged on an unchanged block, and calling replace at
// npos would throw.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Puts the lines in front of the first occurrence and keeps the occurrence itself. Callers pass an
// anchor that starts with its indentation and lines that end in a line feed, so that the added
// text forms lines of its own.
std::string inserted(const std::string& text, const std::string& before, const std::string& lines) {
    return replaced(text, before, lines + before);
}

// The block with comment lines (each well under Nginx's limit for one word) added before its
// `location /` until it is exactly `size` bytes long.
std::string paddedTo(std::string block, std::size_t size) {
    std::string padding;
    // The number of bytes to add. It is unsigned, so the block must be shorter than the wanted
    // size.
    const std::size_t room = size - block.size();
    // A full line is 6 + 73 + 1 = 80 bytes. The comparison is strict so that something is left
    // over for the closing line: a room of 160 gets one full line here and leaves 80, not 0.
    while (room - padding.size() > 80) {
        padding += "    # " + std::string(73, 'x') + "\n";
    }
    // Fills the remainder exactly: 5 bytes before the filler, the filler, and the line feed. With
    // 20 bytes left the filler is 14 long, and 5 + 14 + 1 = 20. The remainder must be at least 6,
    // because the subtraction is unsigned.
    padding += "    #" + std::string(room - padding.size() - 6, 'x') + "\n";
    return block.insert(block.find("    location / {"), padding);
}

// One row of the table: how to spoil or vary the generated block, how to change the registered
// site, and the message that must result.
struct StructureCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Decides two things together: whether the block gets the TLS lines and whether the check is
    // given the TLS material.
    bool tls;
    std::function<std::string(const std::string&)> edit;
    // Applied to the site after the block was generated from it, which makes the block and the
    // registration disagree. Null leaves the site as it is.
    std::function<void(Project&)> registration;
    const char* sentence;
};

// GoogleTest prints a parameter through this operator when a case fails; without it the report
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& stream, const StructureCase& item) {
    return stream << item.name;
}

class CandidateStructure : public ::testing::TestWithParam<StructureCase> {};

TEST_P(CandidateStructure, AcceptsOnlyBlocksThatKeepWhatTheSystemReliesOn) {
    const StructureCase& item = GetParam();
    Project project = fixtureSite();
    const std::string block = item.tls ? withTLS(generated(project)) : generated(project);
    // Has to come after the block is generated. In RegisteredPortMoved the block then still
    // listens on 18080 while the site says 18081; changed earlier, the two would agree and there
    // would be nothing to refuse.
    if (item.registration) {
        item.registration(project);
    }
    const std::string candidate = item.edit ? item.edit(block) : block;
    const std::optional<LocalTLSMaterial> tls = item.tls ? std::optional(material) : std::nullopt;
    EXPECT_EQ(messageOf([&] { validateCandidateStructure(candidate, project, endpoint, tls); }), item.sentence);
}

const auto identity = [](const std::string& block) { return block; };

INSTANTIATE_TEST_SUITE_P(
    Cases, CandidateStructure,
    ::testing::Values(
        StructureCase{"Generated", false, identity, nullptr, accepted},
        StructureCase{"GeneratedWithTLS", true, identity, nullptr, accepted},
        StructureCase{"ListenersInEitherOrder", true,
                      [](const std::string& block) {
                          // Swaps the two listeners by way of a placeholder. The TLS listener
                          // becomes @, the plain one becomes the TLS one, and @ becomes the plain
                          // one. Without the placeholder both lines would read the same after the
                          // first step, and the second could not tell them apart.
                          return replaced(replaced(replaced(block, "listen 127.0.0.1:8443 ssl;", "@"),
                                                   "listen 127.0.0.1:18080;", "listen 127.0.0.1:8443 ssl;"),
                                          "@", "listen 127.0.0.1:18080;");
                      },
                      nullptr, accepted},
        StructureCase{"UserChangesOutsideTheCheckedParts", false,
                      [](const std::string& block) {
                          // A different status, a different index file and an additional location
                          // are a user's own business. The added location is balanced and brings
                          // no listen, include or server_name, so none of the checked parts is
                          // touched.
                          return inserted(replaced(replaced(block, "return 204;", "return 200;"), "index index.php",
                                                   "index app.php"),
                                          "    location / {", "    location /static { alias /srv/static; }\n");
                      },
                      nullptr, accepted},
        StructureCase{"SecondServer", false,
                      [](const std::string& block) {
                          return block + "server {\n    listen 127.0.0.1:18080;\n}\n";
                      },
                      nullptr, structureSentence},
        StructureCase{"TopLevelDirective", false,
                      [](const std::string& block) { return "worker_processes 1;\n" + block; }, nullptr,
                      structureSentence},
        StructureCase{"AddedInclude", false,
                      [](const std::string& block) { return inserted(block, "    index ", "    include mime.types;\n"); },
                      nullptr, structureSentence},
        StructureCase{"IncludeInsideALocation", false,
                      [](const std::string& block) {
                          // The include sits one level deeper than in the case above, so a check
                          // that looked just at the directives directly inside the server would
                          // miss it.
                          return inserted(block, "        try_files $uri =404;", "        include fastcgi_params;\n");
                      },
                      nullptr, structureSentence},
        StructureCase{"ListenInsideALocation", false,
                      [](const std::string& block) {
                          // The address is the right one; what is wrong is its place inside a
                          // location, in addition to the server's own listener.
                          return inserted(block, "        return 204;", "        listen 127.0.0.1:18080;\n");
                      },
                      nullptr, structureSentence},
        StructureCase{"SecondListenerOn8080", false,
                      [](const std::string& block) {
                          return inserted(block, "    server_name", "    listen 127.0.0.1:8080;\n");
                      },
                      nullptr, structureSentence},
        StructureCase{"DuplicatedListener", false,
                      [](const std::string& block) {
                          // Repeats an address that is expected anyway. Comparing the listeners as
                          // a set without counting them would let this through.
                          return inserted(block, "    server_name", "    listen 127.0.0.1:18080;\n");
                      },
                      nullptr, structureSentence},
        StructureCase{"DefaultServerFlag", false,
                      [](const std::string& block) {
                          // Address and port are still those of the site, so this shows that an
                          // extra parameter on the listener is enough for a refusal.
                          return replaced(block, "127.0.0.1:18080;", "127.0.0.1:18080 default_server;");
                      },
                      nullptr, structureSentence},
        StructureCase{"ListenerOnAllAddresses", false,
                      [](const std::string& block) { return replaced(block, "127.0.0.1:18080;", "18080;"); }, nullptr,
                      structureSentence},
        StructureCase{"RegisteredPortMoved", false, identity, [](Project& project) { project.httpPort = 18081; },
                      structureSentence},
        StructureCase{"TLSListenerMissing", true,
                      [](const std::string& block) { return replaced(block, "    listen 127.0.0.1:8443 ssl;\n", ""); },
                      nullptr, structureSentence},
        StructureCase{"TLSOnPlainPort8443", true,
                      [](const std::string& block) {
                          return replaced(block, "listen 127.0.0.1:18080;", "listen 127.0.0.1:8443;");
                      },
                      [](Project& project) { project.httpPort = 8443; }, structureSentence},
        StructureCase{"CertificateOfAnotherSite", true,
                      [](const std::string& block) {
                          // Changes the certificate's path and leaves the key line alone, so one
                          // foreign path is enough to be refused.
                          return replaced(block, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F/site.pem", "OTHER/site.pem");
                      },
                      nullptr, tlsSentence},
        StructureCase{"KeyLineMissing", true,
                      [](const std::string& block) { return replaced(block, "    ssl_certificate_key ", "    # "); },
                      nullptr, tlsSentence},
        StructureCase{"OlderProtocolAdded", true,
                      [](const std::string& block) { return replaced(block, "TLSv1.2 TLSv1.3", "TLSv1.1 TLSv1.2 TLSv1.3"); },
                      nullptr, tlsSentence},
        StructureCase{"CertificateLineInsideALocation", true,
                      [](const std::string& block) {
                          // The server's own ssl_protocols line stays and the copy has the same
                          // value, so the refusal comes from the additional line in a nested
                          // block, not from a wrong setting.
                          return inserted(block, "        return 204;",
                                          "        ssl_protocols TLSv1.2 TLSv1.3;\n");
                      },
                      nullptr, tlsSentence},
        StructureCase{"AliasesReordered", false,
                      [](const std::string& block) {
                          // The same names in another order are refused, so server_name has to
                          // list the aliases in the order the site holds them.
                          return replaced(block, "www.shop.test admin.shop.test", "admin.shop.test www.shop.test");
                      },
                      nullptr, identitySentence},
        StructureCase{"SecondServerName", false,
                      [](const std::string& block) {
                          return inserted(block, "    root ", "    server_name other.test;\n");
                      },
                      nullptr, identitySentence},
        StructureCase{"OtherEndpoint", false,
                      [](const std::string& block) { return replaced(block, "127.0.0.1:9000", "127.0.0.1:9001"); },
                      nullptr, identitySentence},
        StructureCase{"SecondPassElsewhere", false,
                      [](const std::string& block) {
                          // The generated fastcgi_pass remains in place. The check therefore has
                          // to look at other locations too and cannot stop at the first match.
                          return inserted(block, "        try_files $uri $uri/",
                                          "        fastcgi_pass unix:/tmp/other.sock;\n");
                      },
                      nullptr, identitySentence},
        StructureCase{"NoFastCGIPass", false,
                      [](const std::string& block) { return replaced(block, "fastcgi_pass \"127.0.0.1:9000\";", ""); },
                      nullptr, identitySentence},
        StructureCase{"HealthLocationRemoved", false,
                      [](const std::string& block) { return replaced(block, health, "location = /health {"); },
                      nullptr, identitySentence},
        StructureCase{"HealthLocationAsPrefixMatch", false,
                      [](const std::string& block) {
                          // Dropping the equals sign turns an exact match into a prefix match,
                          // while the path itself stays the same. Looking for the path alone would
                          // not notice.
                          return replaced(block, "location = /__fenmarl", "location /__fenmarl");
                      },
                      nullptr, identitySentence},
        StructureCase{"UnbalancedBlock", false, [](const std::string& block) { return block + "}\n"; }, nullptr,
                      "Unbalanced project configuration block."}),
    [](const ::testing::TestParamInfo<StructureCase>& info) { return std::string(info.param.name); });

TEST(LargeCandidateStructure, AcceptsACandidateOfExactlyFiveHundredThousandBytes) {
    // The size rule belongs to the transaction; the check itself must handle a block this large.
    const Project project = fixtureSite();
    const std::string candidate = paddedTo(generated(project), 500'000);
    // Stops the test here if the padding is off by even one byte, since a smaller block would not
    // show what the test is named for.
    ASSERT_EQ(candidate.size(), 500'000U);
    EXPECT_EQ(messageOf([&] { validateCandidateStructure(candidate, project, endpoint, std::nullopt); }), accepted);
}

TEST(CandidateStructureOfADraft, IsCheckedAgainstTheDraftsSiteEndpointAndMaterial) {
    const Project project = fixtureSite();
    ConfigurationDraft draft{project, std::nullopt, generated(project), endpoint, {}, std::nullopt};
    EXPECT_EQ(messageOf([&] { ProjectConfiguration::validateServerBlock(draft.generated, draft); }), accepted);
    // A block with the TLS lines needs a draft with the material, and the other way round.
    const std::string secure = withTLS(draft.generated);
    EXPECT_EQ(messageOf([&] { ProjectConfiguration::validateServerBlock(secure, draft); }), structureSentence);
    // From here on the draft has the TLS material, and both verdicts turn round: the block with
    // TLS passes and the plain one is refused for its missing listener.
    draft.tls = material;
    EXPECT_EQ(messageOf([&] { ProjectConfiguration::validateServerBlock(secure, draft); }), accepted);
    EXPECT_EQ(messageOf([&] { ProjectConfiguration::validateServerBlock(draft.generated, draft); }), structureSentence);
    draft.fastCGIEndpoint = "unix:/opt/homebrew/var/run/php-fpm.sock";
    EXPECT_EQ(messageOf([&] { ProjectConfiguration::validateServerBlock(secure, draft); }), identitySentence);
}

TEST(StagedMainConfiguration, ReplacesOnlyTheLocatedIncludeLine) {
    // Four lines contain the include's text without being that line: two are comments, one goes on
    // with a second include, and one quotes it in a note. A plain text search would hit the first
    // of them.
    const std::string main = "http {\n"
                             "    # include servers/*;\n"
                             "    #    include servers/*;\n"
                             "    include servers/*; include other/*;\n"
                             "    include servers/*;\n"
                             "    # note: \"    include servers/*;\" above is the one\n"
                             "}\n";
    // The paths are given in reverse to show that they come out sorted: /etc/a b/c.conf goes
    // before /etc/servers/b.conf. Each is put in quotes, without which the space would split the
    // first path into two arguments.
    EXPECT_EQ(stagedMainConfiguration(main, "    include servers/*;", {"/etc/servers/b.conf", "/etc/a b/c.conf"}),
              "http {\n"
              "    # include servers/*;\n"
              "    #    include servers/*;\n"
              "    include servers/*; include other/*;\n"
              "include \"/etc/a b/c.conf\";\n"
              "include \"/etc/servers/b.conf\";\n"
              "    # note: \"    include servers/*;\" above is the one\n"
              "}\n");
}

TEST(StagedMainConfiguration, HandlesTheEdgesOfTheText) {
    // The include as the first and the last line, a CR LF line end, and no paths at all.
    EXPECT_EQ(stagedMainConfiguration("include servers/*.conf; # sites", "include servers/*.conf; # sites", {"/s/a"}),
              "include \"/s/a\";");
    // The line is compared without its carriage return, and its line end is kept. With no paths to
    // write, an empty line that still ends in CR LF remains.
    EXPECT_EQ(stagedMainConfiguration("http {\r\n  include servers/*;\r\n}\r\n", "  include servers/*;", {}),
              "http {\r\n\r\n}\r\n");
    // A path Nginx would read as a glob pattern is escaped for glob; a backslash elsewhere is left alone.
    EXPECT_EQ(stagedMainConfiguration("include servers/*;", "include servers/*;", {"/s/a[1]*?.conf", "/s/b\\c[d"}),
              "include \"/s/a\\\\[1\\\\]\\\\*\\\\?.conf\";\n"
              "include \"/s/b\\\\\\\\c\\\\[d\";");
    // Without a pattern character the backslash is escaped once, for the quoted string, so one
    // becomes two. In /s/b\c[d above, the bracket makes the path a pattern: the backslash is
    // escaped for glob first and then for the quotes, so one becomes four.
    EXPECT_EQ(stagedMainConfiguration("include servers/*;", "include servers/*;", {"/s/b\\c"}),
              "include \"/s/b\\\\c\";");
}

// Two equal lines are refused just like none, because the staged copy would otherwise either keep
// a live include or load the listed files twice. A path with a dollar sign is refused instead of
// being written.
TEST(StagedMainConfiguration, RefusesATextWithoutExactlyOneSuchLineOrAnUnwritablePath) {
    EXPECT_EQ(messageOf([] { stagedMainConfiguration("# include servers/*;\n", "include servers/*;", {}); }),
              includeSentence);
    EXPECT_EQ(messageOf([] {
                  stagedMainConfiguration("include servers/*;\ninclude servers/*;\n", "include servers/*;", {});
              }),
              includeSentence);
    EXPECT_EQ(messageOf([] { stagedMainConfiguration("include servers/*;\n", "include servers/*;", {"/s/$x.conf"}); }),
              "A configuration path contains unsupported characters.");
}

TEST(ConflictingServerName, FindsTheSitesNamesOnItsPorts) {
    Project site = fixtureSite();
    // Leaves one alias, so the cases below that must not match differ from it in a single respect;
    // the hostname shop.test stays for the last case.
    site.aliases = {"a.test"};
    const std::string line = "nginx: [warn] conflicting server name \"a.test\" on 127.0.0.1:18080, ignored";
    // The matching message is on the second line, after an unrelated warning that ends in CR LF,
    // so the search has to cover the whole output.
    EXPECT_EQ(conflictingServerName("nginx: [warn] something else\r\n" + line + "\n", site), "a.test");
    // Another port, another name, a name that only begins the same, or no comma after the port.
    EXPECT_EQ(conflictingServerName(replaced(line, ":18080,", ":18081,"), site), std::nullopt);
    EXPECT_EQ(conflictingServerName(replaced(line, "\"a.test\"", "\"b.test\""), site), std::nullopt);
    // The closing quote must be part of the comparison, or a.test would be found at the start of
    // a.test.other.
    EXPECT_EQ(conflictingServerName(replaced(line, "\"a.test\"", "\"a.test.other\""), site), std::nullopt);
    // The comma marks the end of the port. Without it a site on port 1808 would match a message
    // about 18080.
    EXPECT_EQ(conflictingServerName(replaced(line, ":18080,", ":18080 ignored"), site), std::nullopt);
    // The TLS port counts only for a site with HTTPS.
    const std::string tlsLine = replaced(line, ":18080,", ":8443,");
    EXPECT_EQ(conflictingServerName(tlsLine, site), std::nullopt);
    site.https = true;
    EXPECT_EQ(conflictingServerName(tlsLine, site), "a.test");
    // The hostname is searched before the aliases, whatever the line order.
    EXPECT_EQ(conflictingServerName(line + "\n" + replaced(line, "\"a.test\"", "\"shop.test\""), site), "shop.test");
}

// A minimal entry with none of the optional fields set. Its id is parsed from lower case, while
// the file name and the JSON are expected in upper case, so the tests also cover the written form.
// The seconds convert as 1,609,459,200 - 978,307,200 = 631,152,000.
ConfigurationRecovery entry() {
    ConfigurationRecovery entry;
    entry.id = *Uuid::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    entry.path = "/etc/nginx/servers/fenmarl-works-e621e1f8-c36c-495a-93fc-0c247a3e6e5f.conf";
    entry.basePath = "/etc/nginx/nginx.conf";
    entry.description = "Apply the project-owned server block.";
    entry.state = "Prepared";
    // 2021-01-01 00:00:00 UTC, 631,152,000 seconds after 2001-01-01.
    entry.created = std::chrono::system_clock::time_point(std::chrono::seconds(1'609'459'200));
    return entry;
}

TEST(ConfigurationJournal, WritesOnePrivateFileWithSortedKeysAndReferenceDateSeconds) {
    const TemporaryDirectory folder;
    const StateStore store(folder / "state");
    const std::string path = saveConfigurationRecovery(store, entry());

    EXPECT_EQ(path, folder / "state/Configuration Journal/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so an
    // unexpected special bit would fail the test as well. The file is for its owner alone, and so
    // is the folder checked next.
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    ASSERT_EQ(::stat((folder / "state/Configuration Journal").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700U);
    // Absent optional fields are left out, not written as null.
    EXPECT_EQ(readFile(path), "{\n"
                              "  \"basePath\" : \"\\/etc\\/nginx\\/nginx.conf\",\n"
                              "  \"created\" : 631152000,\n"
                              "  \"description\" : \"Apply the project-owned server block.\",\n"
                              "  \"id\" : \"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\",\n"
                              "  \"path\" : \"\\/etc\\/nginx\\/servers\\/"
                              "fenmarl-works-e621e1f8-c36c-495a-93fc-0c247a3e6e5f.conf\",\n"
                              "  \"state\" : \"Prepared\"\n"
                              "}");
}

TEST(ConfigurationJournal, ASecondSaveReplacesTheEntryAndReadsBack) {
    const TemporaryDirectory folder;
    const StateStore store(folder / "state");
    ConfigurationRecovery later = entry();
    saveConfigurationRecovery(store, later);
    later.backup = folder / "state/Backups/X-fenmarl-works.conf";
    later.stagedPath = "/etc/nginx/servers/.fenmarl-works-aside";
    later.state = "Restored previous configuration";
    // Adds a fraction of a second, so that the saved number must be 631,152,001.5. A half is exact
    // in binary, which lets the test below compare it for equality.
    later.created += std::chrono::milliseconds(1500);
    const std::string path = saveConfigurationRecovery(store, later);

    std::vector<std::string> files;
    for (const fs::directory_entry& item : fs::directory_iterator(folder / "state/Configuration Journal")) {
        files.push_back(item.path().filename().string());
    }
    // The same id gives the same file name, so the second save takes the place of the first.
    // Listing the whole folder also shows that saving leaves no temporary file behind.
    EXPECT_EQ(files, std::vector<std::string>{"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json"});
    const nlohmann::json json = nlohmann::json::parse(readFile(path));
    EXPECT_EQ(json.at("created"), 631152001.5);
    EXPECT_EQ(json.get<ConfigurationRecovery>(), later);
}

TEST(ConfigurationJournal, RecordsWhatRecoveryNeedsAndStillReadsEntriesWithoutIt) {
    const TemporaryDirectory folder;
    const StateStore store(folder / "state");
    ConfigurationRecovery open = entry();
    open.change = JournalChange::portChange;
    open.project = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    open.port = 8081;
    open.https = true;
    open.candidateDigest = candidateDigest("server {}\n");
    open.open = true;
    // Looks at the written text before reading it back as an entry: a name or an id saved in
    // another form could survive the round trip and still break the format on disk.
    const nlohmann::json json = nlohmann::json::parse(readFile(saveConfigurationRecovery(store, open)));
    EXPECT_EQ(json.at("change"), "portChange");
    EXPECT_EQ(json.at("project"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(json.at("open"), true);
    EXPECT_EQ(json.get<ConfigurationRecovery>(), open);
    // Fixes the written form of the digest, 64 lower-case hexadecimal digits, and shows that an
    // empty candidate has one too.
    EXPECT_EQ(candidateDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // An entry written before these fields were recorded reads as closed, with none of them; a file
    // that is no entry is left out of the listing, and left where it is.
    testing::writeFile(folder / "state/Configuration Journal/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json",
              "{\"basePath\":\"/n.conf\",\"created\":0,\"description\":\"d\",\"id\":"
              "\"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\",\"path\":\"/s.conf\",\"state\":\"Prepared\"}");
    // Valid JSON, but the id is a number and the other fields are missing, so it cannot be read as
    // an entry.
    testing::writeFile(folder / "state/Configuration Journal/1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json", "{\"id\":1}");
    const std::vector<ConfigurationRecovery> entries = wholeConfigurationJournal(store).entries;
    // Must stop the test on failure, because the lines below call front(), which is undefined for
    // an empty vector.
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_FALSE(entries.front().open);
    EXPECT_FALSE(entries.front().change);
    EXPECT_FALSE(entries.front().project);
    EXPECT_EQ(entries.front().state, "Prepared");
    EXPECT_TRUE(fs::exists(folder / "state/Configuration Journal/1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json"));
}

} // namespace
} // namespace fenmarl
