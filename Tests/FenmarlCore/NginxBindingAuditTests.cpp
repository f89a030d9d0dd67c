/*
 * Checks the listener audit on configuration dumps written as text, so no nginx has to run.
 * Helpers build a dump from path and content pairs, run the audit and turn its result into either
 * the error message or "(passes)", which is then compared as a whole. The parameter tables cover
 * addresses, server blocks, includes and dump sections; separate tests cover cycles and the limits
 * on depth and size. The last fixture reads real temporary files to check the endpoints listed
 * from a main configuration.
 */
#include "FenmarlCore/NginxBindingAudit.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace fenmarl {
namespace {

const std::string mainFile = "/opt/homebrew/etc/nginx/nginx.conf";
const std::string siteFile = "/opt/homebrew/etc/nginx/servers/site.conf";

// A dump as `nginx -T` prints it: each file behind its header line, followed by an empty line.
std::string dumpOf(const std::vector<std::pair<std::string, std::string>>& files) {
    // This line stands before the first header and so belongs to no file; the audit has to pass
    // over it.
    std::string dump = "nginx: the configuration file is fine\n";
    for (const auto& [path, text] : files) {
        // The header line is what separates files, so its wording must match what the audit looks
        // for. The extra newline gives the empty line after texts that already end in one.
        dump += "# configuration file " + path + ":\n" + text + "\n";
    }
    return dump;
}

// A main file whose http block includes `servers/*`, and the one server file.
std::string withSite(const std::string& site) {
    // The main file has two blocks and no server or listen of its own, so the outcome depends on
    // the site text alone.
    return dumpOf({{mainFile, "events {}\nhttp {\n    include servers/*;\n}\n"}, {siteFile, site}});
}

// Turns the audit's result into text, so that passing and failing cases fit in one table. Only
// FenmarlError is caught; another exception escapes and fails the test.
std::string auditOf(const std::string& dump, const std::string& configuration = mainFile) {
    try {
        NginxBindingAudit::requireLocalBindings(dump, configuration);
    } catch (const FenmarlError& error) {
        return error.message();
    }
    return "(passes)";
}

std::string listenSentence(const std::string& address, const std::string& path) {
    return "For local-only startup, change listen " + address + " in " + path +
           " to an explicit loopback address. For example, use listen 127.0.0.1:8080; or listen [::1]:8080;.";
}

// Expected when a server block has no listen directive of its own: nginx would then choose an
// address by default, and there is no written address to quote.
std::string defaultListenerSentence(const std::string& path) {
    return "A server block in " + path +
           " uses the default listener. Add an explicit loopback listen directive to bind it locally.";
}

// One message for several causes: a missing main file, a named include that the dump lacks, a
// cycle, and a chain that is too deep. The path tells where the walk stopped.
std::string notFollowed(const std::string& path) {
    return "Nginx listener inspection could not follow the configuration at " + path + ".";
}

// Expected when the dump holds a file that no include leads to. The message names the main
// configuration and not the stray file.
std::string unassociated(const std::string& configuration = mainFile) {
    return "Some Nginx configuration files could not be associated with an include. Review " + configuration + ".";
}

// A complete dump with the one message expected from it, or "(passes)".
struct AuditCase {
    const char* name;
    std::string dump;
    std::string expected;
};

void PrintTo(const AuditCase& c, std::ostream* out) {
    *out << c.name;
}

class Audits : public ::testing::TestWithParam<AuditCase> {};

// The audit stops at its first problem, so a case with two faults also pins the order in which
// they are found.
TEST_P(Audits, ReportTheFirstProblemInWalkOrder) {
    EXPECT_EQ(auditOf(GetParam().dump), GetParam().expected);
}

// Only the listen address decides; everything else about the server is fine.
AuditCase address(const char* name, const std::string& value, bool local) {
    // The value is used twice, in the dump and in the expected sentence, so the audit must quote
    // it as written: "8080" has to come back as "8080", not as an expanded address.
    return {name, withSite("server {\n    listen " + value + ";\n}\n"),
            local ? "(passes)" : listenSentence(value, siteFile)};
}

INSTANTIATE_TEST_SUITE_P(
    ListenAddresses, Audits,
    ::testing::Values(
        address("loopbackWithPort", "127.0.0.1:8080", true), address("loopbackRange", "127.0.0.5:80", true),
        address("loopbackWithoutPort", "127.0.0.1", true), address("ipv6Loopback", "[::1]:8443", true),
        address("ipv6LoopbackLongForm", "[0:0:0:0:0:0:0:1]:80", true),
        address("unixSocket", "unix:/tmp/site.sock", true), address("barePort", "8080", false),
        address("asterisk", "*:80", false), address("anyIPv4", "0.0.0.0:80", false),
        address("anyIPv6", "[::]:80", false), address("ipv4MappedLoopback", "[::ffff:127.0.0.1]:80", false),
        address("hostName", "localhost:8080", false), address("relativeUnixSocket", "unix:site.sock", false),
        address("unixPrefixAlone", "unix:/", false), address("unclosedBracket", "[::1", false),
        address("lanAddress", "10.0.0.1:80", false), address("shortIPv4", "127.1:80", false)));

// Two rules act together: a listen address is checked wherever it stands, but it counts for a
// server only when it is directly in that block. So a loopback listen inside "location" leaves its
// server without one, and "listen 80" outside a server is still refused. Extra words after the
// address are ignored. An upstream "server" line opens no block and needs no listen. A
// configuration with no server block fails, since nothing could be verified.
INSTANTIATE_TEST_SUITE_P(
    ServerBlocks, Audits,
    ::testing::Values(
        AuditCase{"extraParametersAfterALocalAddress",
                  withSite("server {\n    listen 127.0.0.1:8080 default_server reuseport;\n}\n"), "(passes)"},
        AuditCase{"serverWithoutListen", withSite("server {\n    root /srv;\n}\n"), defaultListenerSentence(siteFile)},
        AuditCase{"emptyServerAtTheEnd", withSite("server {\n    listen 127.0.0.1:80;\n}\nserver {\n}\n"),
                  defaultListenerSentence(siteFile)},
        AuditCase{"listenWithoutAddress", withSite("server {\n    listen;\n}\n"),
                  listenSentence("(missing address)", siteFile)},
        AuditCase{"listenNestedDeeperIsNotTheServersOwn",
                  withSite("server {\n    location / {\n        listen 127.0.0.1:80;\n    }\n}\n"),
                  defaultListenerSentence(siteFile)},
        AuditCase{"eachServerNeedsItsOwnListen",
                  withSite("server {\n    listen 127.0.0.1:80;\n}\nserver {\n    server_name b.test;\n}\n"
                           "server {\n    listen 127.0.0.1:81;\n}\n"),
                  defaultListenerSentence(siteFile)},
        AuditCase{"listenOutsideAServerIsCheckedButCountsForNothing", withSite("listen 127.0.0.1:80;\nserver {\n}\n"),
                  defaultListenerSentence(siteFile)},
        AuditCase{"wideListenOutsideAServerIsRefused", withSite("listen 80;\nserver {\n    listen 127.0.0.1:80;\n}\n"),
                  listenSentence("80", siteFile)},
        AuditCase{"serverInsideAStreamBlock",
                  dumpOf({{mainFile, "events {}\nstream {\n    server {\n        listen 3306;\n    }\n}\n"}}),
                  listenSentence("3306", mainFile)},
        AuditCase{"noServerAtAll", dumpOf({{mainFile, "events {}\nhttp {\n}\n"}}),
                  "No Nginx server blocks could be verified in " + mainFile + "."},
        AuditCase{"firstProblemWins", withSite("server {\n    root /srv;\n}\nserver {\n    listen 8080;\n}\n"),
                  defaultListenerSentence(siteFile)},
        AuditCase{"upstreamServerLinesAreNotServerBlocks",
                  withSite("upstream app {\n    server 10.0.0.1:9000;\n}\nserver {\n    listen 127.0.0.1:80;\n}\n"),
                  "(passes)"}));

// An included file counts as if its text stood at the include, so a listen in it belongs to the
// surrounding server, once for each place that includes it. A named file missing from the dump is
// an error; a glob without matches is not. Matches are walked in sorted order: b.conf comes first
// in the dump, yet a.conf with port 80 is reported. "*" matches neither a subfolder nor a leading
// dot, so such files are left over as unassociated. An include with two patterns is not followed.
INSTANTIATE_TEST_SUITE_P(
    Includes, Audits,
    ::testing::Values(
        AuditCase{"listenInAFileIncludedInsideTheServer",
                  dumpOf({{mainFile, "http {\n    server {\n        include listen.conf;\n    }\n}\n"},
                          {"/opt/homebrew/etc/nginx/listen.conf", "listen 127.0.0.1:8080;\n"}}),
                  "(passes)"},
        AuditCase{"fileIncludedFromSeveralPlacesIsExpandedAtEach",
                  dumpOf({{mainFile, "http {\n    server {\n        include listen.conf;\n    }\n"
                                     "    server {\n        include listen.conf;\n    }\n}\n"},
                          {"/opt/homebrew/etc/nginx/listen.conf", "listen 127.0.0.1:8080;\n"}}),
                  "(passes)"},
        AuditCase{"absoluteIncludeOfAFileTheDumpLacks",
                  dumpOf({{mainFile, "http {\n    include /opt/homebrew/etc/nginx/gone.conf;\n}\n"}}),
                  notFollowed("/opt/homebrew/etc/nginx/gone.conf")},
        AuditCase{"relativeIncludeResolvesAgainstTheMainFolder",
                  dumpOf({{mainFile, "http {\n    include extra/gone.conf;\n}\n"}}),
                  notFollowed("/opt/homebrew/etc/nginx/extra/gone.conf")},
        AuditCase{"globMatchingNothingIsSkipped",
                  dumpOf({{mainFile, "http {\n    include none/*.conf;\n    server {\n        listen [::1]:80;\n"
                                     "    }\n}\n"}}),
                  "(passes)"},
        AuditCase{"includedFilesAreWalkedInSortedOrder",
                  dumpOf({{mainFile, "http {\n    include servers/*.conf;\n}\n"},
                          {"/opt/homebrew/etc/nginx/servers/b.conf", "server {\n    listen 81;\n}\n"},
                          {"/opt/homebrew/etc/nginx/servers/a.conf", "server {\n    listen 80;\n}\n"}}),
                  listenSentence("80", "/opt/homebrew/etc/nginx/servers/a.conf")},
        AuditCase{
            "globDoesNotCrossFolders",
            dumpOf({{mainFile, "http {\n    include servers/*;\n}\n"},
                    {siteFile, "server {\n    listen 127.0.0.1:80;\n}\n"},
                    {"/opt/homebrew/etc/nginx/servers/old/site.conf", "server {\n    listen 127.0.0.1:81;\n}\n"}}),
            unassociated()},
        AuditCase{"globDoesNotMatchALeadingDot",
                  dumpOf({{mainFile, "http {\n    include servers/*;\n}\n"},
                          {siteFile, "server {\n    listen 127.0.0.1:80;\n}\n"},
                          {"/opt/homebrew/etc/nginx/servers/.site.conf", "server {\n    listen 127.0.0.1:81;\n}\n"}}),
                  unassociated()},
        AuditCase{"reportedFileNoIncludeReaches",
                  dumpOf({{mainFile, "http {\n    server {\n        listen 127.0.0.1:80;\n    }\n}\n"},
                          {"/opt/homebrew/etc/nginx/orphan.conf", "server {\n    listen 127.0.0.1:81;\n}\n"}}),
                  unassociated()},
        AuditCase{"includeWithTwoPatternsIsAnOrdinaryStatement",
                  dumpOf({{mainFile, "http {\n    include a.conf b.conf;\n    server {\n        listen 127.0.0.1:80;\n"
                                     "    }\n}\n"}}),
                  "(passes)"}));

// All sections are read before the walk begins. In the last case the main file has "listen 80",
// which the walk would refuse, yet the empty directive in the site file is reported, although no
// include leads there. A file reported twice is refused, since it would be unclear which text
// applies. A comment shaped like a header does start a new section; here that section has no
// include and the audit fails.
INSTANTIATE_TEST_SUITE_P(
    DumpSections, Audits,
    ::testing::Values(
        AuditCase{"mainFileMissingFromTheDump", dumpOf({{siteFile, "server {\n    listen 127.0.0.1:80;\n}\n"}}),
                  notFollowed(mainFile)},
        AuditCase{"sameFileReportedTwice",
                  dumpOf({{mainFile, "http {\n}\n"}, {siteFile, "server {\n}\n"}, {siteFile, "server {\n}\n"}}),
                  "Nginx reported multiple configuration sections for " + siteFile + "."},
        AuditCase{"commentLikeAHeaderStartsASection",
                  dumpOf({{mainFile, "http {\n    server {\n        listen 127.0.0.1:80;\n    }\n}\n"
                                     "# configuration file /opt/homebrew/etc/nginx/note.conf:\n"}}),
                  unassociated()},
        AuditCase{"sectionTheReaderRefuses", withSite("server {\n    listen 127.0.0.1:80;\n"),
                  "Could not read listener directives in " + siteFile +
                      ". The project configuration ends inside a directive or block."},
        AuditCase{"readerErrorsComeBeforeTheWalk",
                  dumpOf({{mainFile, "http {\n    listen 80;\n}\n"}, {siteFile, "listen ;;\n"}}),
                  "Could not read listener directives in " + siteFile + ". A project directive is empty."}));

// Files that include each other would keep the walk going without end; it has to stop with a
// message that names the file where it gave up.
TEST(NginxBindingAudit, RefusesAnIncludeCycle) {
    const std::string dump = testing::readFile(FENMARL_TEST_FIXTURES "/Nginx/include-cycle/dump.txt");
    EXPECT_EQ(auditOf(dump), notFollowed("/opt/homebrew/etc/nginx/servers/a.conf"));
}

// A chain of `count` files below the main file, the last one holding the server.
std::string chainDump(int count) {
    // The main file is not part of the count: chainDump(2) gives the main file, level-1 including
    // level-2, and level-2 with the server.
    std::vector<std::pair<std::string, std::string>> files{{mainFile, "http {\n    include level-1.conf;\n}\n"}};
    for (int level = 1; level <= count; ++level) {
        // Only the last level holds a server, so the audit can pass only by following the chain to
        // its end.
        const std::string next = level < count ? "include level-" + std::to_string(level + 1) + ".conf;\n"
                                               : "server {\n    listen 127.0.0.1:80;\n}\n";
        files.emplace_back("/opt/homebrew/etc/nginx/level-" + std::to_string(level) + ".conf", next);
    }
    return dumpOf(files);
}

// Tests both sides of the limit. With 64 levels the message names level-64, the first file beyond
// it, so the 63 before it were followed.
TEST(NginxBindingAudit, FollowsIncludeChainsOfAtMost63FilesBelowTheMainFile) {
    EXPECT_EQ(auditOf(chainDump(62)), "(passes)");
    EXPECT_EQ(auditOf(chainDump(63)), "(passes)");
    EXPECT_EQ(auditOf(chainDump(64)), notFollowed("/opt/homebrew/etc/nginx/level-64.conf"));
}

// A server that includes a file of `filler` statements `repeats` times and has `extra` statements of
// its own after http, server and listen.
std::string sizedDump(int repeats, int filler, int extra) {
    // These three lines hold the three fixed statements: http, server and listen. The loopback
    // address keeps size as the only possible reason for a refusal.
    std::string main = "http {\n    server {\n        listen 127.0.0.1:80;\n";
    for (int index = 0; index < repeats; ++index) {
        main += "        include filler.conf;\n";
    }
    for (int index = 0; index < extra; ++index) {
        main += "        set $extra 1;\n";
    }
    main += "    }\n}\n";
    std::string fill;
    for (int index = 0; index < filler; ++index) {
        // The filler file is written to the dump once but walked at each include, so a small dump
        // can stand for a large configuration.
        fill += "set $filler 1;\n";
    }
    return dumpOf({{mainFile, main}, {"/opt/homebrew/etc/nginx/filler.conf", fill}});
}

TEST(NginxBindingAudit, ExaminesAtMost50000StatementsOverAllRepetitions) {
    // 3 statements of the main file, 49 includes of 1,000 statements each: 49,052; plus the extra ones.
    const std::string tooLarge = "The Nginx configuration is too large to verify local listeners.";
    // The include lines count too: 3 + 49 + 49 × 1,000 = 49,052. Adding 947, 948 and 949 gives
    // 49,999, 50,000 and 50,001, so only the last goes over the limit.
    EXPECT_EQ(auditOf(sizedDump(49, 1000, 947)), "(passes)");
    EXPECT_EQ(auditOf(sizedDump(49, 1000, 948)), "(passes)");
    EXPECT_EQ(auditOf(sizedDump(49, 1000, 949)), tooLarge);
}

TEST(NginxBindingAudit, MainFileAtTheRootResolvesRelativeIncludesThere) {
    const std::string dump = dumpOf({{"/nginx.conf", "http {\n    include servers/*;\n}\n"},
                                     {"/servers/site.conf", "server {\n    listen 80;\n}\n"}});
    EXPECT_EQ(auditOf(dump, "/nginx.conf"), listenSentence("80", "/servers/site.conf"));
}

// Unlike the audit tests above, these read a file from disk, because the endpoints come from the
// configuration path and not from a dump.
class ConfiguredEndpoints : public ::testing::Test {
protected:
    NginxContext contextFor(const std::string& text) {
        // The text goes to the same file name on each call, so a second context in one test would
        // replace the first one's content.
        const std::string path = testing::writeFile(folder / "nginx.conf", text);
        return NginxContext{"/usr/sbin/nginx", path, std::nullopt, std::nullopt, std::nullopt, folder.path(), {}};
    }

    // Must outlive the contexts made from it: they hold paths into this folder, and the file is
    // read only when the endpoints are asked for.
    testing::TemporaryDirectory folder;
};

TEST_F(ConfiguredEndpoints, ListsTheMainFilesListenValuesOnceAndSorted) {
    // The first address appears in both servers and is listed once. The tab before "listen" and
    // the "ssl" after the address make no difference, and the commented line is left out. "127…"
    // sorts before "[" by character code.
    const NginxContext context = contextFor("http {\n"
                                            "    server {\n        listen 127.0.0.1:8080;\n    }\n"
                                            "    server {\n\tlisten [::1]:8443 ssl;\n        listen 127.0.0.1:8080;\n"
                                            "        # listen 80;\n        include servers/*;\n    }\n"
                                            "}\n");
    EXPECT_EQ(context.configuredEndpoints(), (std::vector<std::string>{"127.0.0.1:8080", "[::1]:8443"}));
}

TEST_F(ConfiguredEndpoints, AreEmptyForAMissingFileOrInvalidUTF8) {
    // The byte FF cannot occur in UTF-8. One such byte makes the whole file unusable, so even the
    // readable "listen 80" before it is not listed.
    NginxContext context = contextFor("server {\n    listen 80;\n}\n\xff\n");
    EXPECT_TRUE(context.configuredEndpoints().empty());
    // The context is changed after it was built, which works because the path is looked up at the
    // time of the call.
    context.configuration = folder / "absent.conf";
    EXPECT_TRUE(context.configuredEndpoints().empty());
}

// A missing file means no endpoints, but a path that exists and cannot be read is an error the
// caller must handle, not an empty list.
TEST_F(ConfiguredEndpoints, PassReadErrorsThrough) {
    NginxContext context = contextFor("listen 80;\n");
    context.configuration = folder.path(); // a folder is not a file that can be read
    EXPECT_THROW(context.configuredEndpoints(), FenmarlError);
}

} // namespace
} // namespace fenmarl
