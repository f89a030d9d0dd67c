// The listener rewrite of a fresh Nginx main file as text rules, the freshness test of the file, and the
// refusals of `apply` that come before Nginx or any write.

#include "FenmarlCore/NginxInstallDefaults.hpp"

#include "FenmarlCore/Configuration/NginxContext.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::messageOf;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// Expected for 0, -1 and 65536, the values just outside the range and a negative one; 65535 is
// accepted by a rewrite case.
constexpr const char* portSentence = "Enter an HTTP port from 1 to 65535.";
constexpr const char* serverSentence =
    "Review the installed Nginx server block in Config before changing its listeners.";
constexpr const char* listenSentence =
    "Review Nginx’s installed listen directive in Config before changing its address.";

// The shape of a fresh main file around the given lines of its server block.
std::string fresh(const std::string& serverLines, const std::string& httpLines = "") {
    // serverLines become the first lines inside the server block, ahead of its location, while
    // httpLines stand beside the server inside http. Both are inserted as they are, so callers
    // supply the indentation and the closing newline.
    return "worker_processes  1;\n"
           "events {\n"
           "    worker_connections  1024;\n"
           "}\n"
           "http {\n"
           "    include       mime.types;\n" +
           httpLines + "    server {\n" + serverLines +
           "        location / {\n"
           "            root   html;\n"
           "        }\n"
           "    }\n"
           "    include servers/*;\n"
           "}\n";
}

// The server name a default file has to carry exactly once, directly in its server block. Without
// it the text is refused even if the listener is right.
const std::string localhost = "        server_name  localhost;\n";

// text goes in and expected is the complete text that has to come out, not just the changed line.
struct RewriteCase {
    const char* name;
    std::string text;
    int port;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RewriteCase. It makes a failure show the case name instead of the struct's raw bytes.
void PrintTo(const RewriteCase& c, std::ostream* out) {
    *out << c.name;
}

class LocalCandidateRewrites : public ::testing::TestWithParam<RewriteCase> {};

// localCandidate works from text to text, so no file or nginx is needed. Comparing complete texts
// catches a change to spacing, comments or line endings anywhere in the file.
TEST_P(LocalCandidateRewrites, ReplaceOnlyTheListenValue) {
    EXPECT_EQ(NginxInstallDefaults::localCandidate(GetParam().text, GetParam().port), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Defaults, LocalCandidateRewrites,
    ::testing::Values(
        RewriteCase{"keggedDefault", fresh("        listen       8080;\n" + localhost), 18080,
                    fresh("        listen       127.0.0.1:18080;\n" + localhost)},
        RewriteCase{"trailingCommentKept", fresh("\tlisten 8080 ;  # every address\n" + localhost), 18080,
                    fresh("\tlisten 127.0.0.1:18080 ;  # every address\n" + localhost)},
        RewriteCase{"loopbackDefaultMoved", fresh(localhost + "        listen 127.0.0.1:8080;\n"), 9000,
                    fresh(localhost + "        listen 127.0.0.1:9000;\n")},
        RewriteCase{"defaultPortBoundToLoopback", fresh("        listen 8080;\n" + localhost), 8080,
                    fresh("        listen 127.0.0.1:8080;\n" + localhost)},
        RewriteCase{"crlfLines",
                    "http {\r\n    server {\r\n        listen 8080;\r\n        server_name localhost;\r\n"
                    "    }\r\n}\r\n",
                    65535,
                    "http {\r\n    server {\r\n        listen 127.0.0.1:65535;\r\n        server_name localhost;\r\n"
                    "    }\r\n}\r\n"},
        RewriteCase{
            "commentedLinesPlayNoPart",
            fresh("        # listen 80;\n        listen 8080;\n        #server_name example.test;\n" + localhost,
                  "    #server {\n    #    listen 8080;\n    #}\n"),
            18080,
            fresh("        # listen 80;\n        listen 127.0.0.1:18080;\n        #server_name example.test;\n" +
                      localhost,
                  "    #server {\n    #    listen 8080;\n    #}\n")},
        RewriteCase{
            "upstreamServersAreNoServerBlocks",
            fresh("        listen 8080;\n" + localhost, "    upstream php { server 127.0.0.1:9000; }\n"), 18080,
            fresh("        listen 127.0.0.1:18080;\n" + localhost, "    upstream php { server 127.0.0.1:9000; }\n")},
        RewriteCase{"alreadyOnTheWantedListener", fresh("        listen 127.0.0.1:18080; # moved\n" + localhost), 18080,
                    fresh("        listen 127.0.0.1:18080; # moved\n" + localhost)},
        // Already where it belongs: the shape of the line no longer matters.
        RewriteCase{"alreadyThereOnSplitLines", fresh("        listen\n  127.0.0.1:18080;\n" + localhost), 18080,
                    fresh("        listen\n  127.0.0.1:18080;\n" + localhost)}),
    [](const auto& info) { return std::string(info.param.name); });

// sentence is the full message, so a case fails as well when the text is refused for a different
// reason than the intended one.
struct RefusalCase {
    const char* name;
    std::string text;
    int port;
    std::string sentence;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class LocalCandidateRefusals : public ::testing::TestWithParam<RefusalCase> {};

// GetParam is static, which is why the lambda needs no capture. The returned text is dropped, as
// only the message of the exception matters.
TEST_P(LocalCandidateRefusals, NameWhatToReview) {
    EXPECT_EQ(messageOf([] { NginxInstallDefaults::localCandidate(GetParam().text, GetParam().port); }),
              GetParam().sentence);
}

// The padded form of the default listener. Cases about something else use it, so that the listen
// line is not what causes their refusal.
const std::string defaultListen = "        listen       8080;\n";

// The groups follow the order of the checks: port, syntax, server block, then the listen line.
// portZero has an unclosed block and still gets the port sentence; malformedText would have a
// second server but gets the syntax sentence. In listenInSiblingBlockAtTheSameDepth the directive
// is nested as deeply as one in the server, yet belongs to `types`, so counting braces is not
// enough to place it.
INSTANTIATE_TEST_SUITE_P(
    Refusals, LocalCandidateRefusals,
    ::testing::Values(
        // The port comes first, whatever the text.
        RefusalCase{"portZero", "server {", 0, portSentence},
        RefusalCase{"portNegative", fresh(defaultListen + localhost), -1, portSentence},
        RefusalCase{"portAboveRange", fresh(defaultListen + localhost), 65536, portSentence},
        RefusalCase{"malformedText", fresh(defaultListen + localhost) + "server {\n", 18080,
                    "The project configuration ends inside a directive or block."},

        RefusalCase{"secondServer", fresh(defaultListen + localhost, "    server { return 204; }\n"), 18080,
                    serverSentence},
        RefusalCase{"noServer", "http {\n" + defaultListen + localhost + "}\n", 18080, serverSentence},
        RefusalCase{"secondListen", fresh(defaultListen + "        listen 8081;\n" + localhost), 18080, serverSentence},
        RefusalCase{"noListen", fresh(localhost), 18080, serverSentence},
        RefusalCase{"listenInsideLocation",
                    fresh(localhost + "        location /a {\n            listen 8080;\n        }\n"), 18080,
                    serverSentence},
        RefusalCase{"listenInSiblingBlockAtTheSameDepth",
                    fresh(localhost, "    types {\n        listen 8080;\n    }\n"), 18080, serverSentence},
        RefusalCase{"serverNameOutsideTheServer", fresh(defaultListen, "    server_name localhost;\n"), 18080,
                    serverSentence},
        RefusalCase{"otherServerName", fresh(defaultListen + "        server_name  example.test;\n"), 18080,
                    serverSentence},
        RefusalCase{"extraServerName", fresh(defaultListen + "        server_name  localhost example.test;\n"), 18080,
                    serverSentence},
        RefusalCase{"secondServerName", fresh(defaultListen + localhost + localhost), 18080, serverSentence},

        RefusalCase{"otherPort", fresh("        listen 80;\n" + localhost), 18080, listenSentence},
        RefusalCase{"everyAddressSpelledOut", fresh("        listen 0.0.0.0:8080;\n" + localhost), 18080,
                    listenSentence},
        RefusalCase{"extraParameter", fresh("        listen 8080 default_server;\n" + localhost), 18080,
                    listenSentence},
        RefusalCase{"quotedValue", fresh("        listen \"8080\";\n" + localhost), 18080, listenSentence},
        RefusalCase{"anotherDirectiveOnTheLine", fresh("        listen 8080; index a;\n" + localhost), 18080,
                    listenSentence},
        RefusalCase{"splitOverLines", fresh("        listen\n            8080;\n" + localhost), 18080, listenSentence},
        // A quoted value spanning lines holds a line of the default's shape: the pattern matches twice.
        RefusalCase{"patternMatchesTwice",
                    fresh(defaultListen + localhost + "        return 200 \"\nlisten 8080;\n\";\n"), 18080,
                    listenSentence},
        // The pattern matches once, but inside the quoted value: that line is not the directive.
        RefusalCase{
            "onlyMatchIsInsideAQuotedValue",
            fresh("        listen\n            8080;\n" + localhost + "        return 200 \"\nlisten 8080;\n\";\n"),
            18080, listenSentence}),
    [](const auto& info) { return std::string(info.param.name); });

// The steps build on one folder, from nothing at all to an existing file, so their order matters.
TEST(NginxInstallDefaultsFreshness, GivesThePathOnlyWhileTheMainFileDoesNotExist) {
    const TemporaryDirectory folder;
    // The second argument is the prefix, and the expected path is etc/nginx/nginx.conf below it.
    // No brew program is created in the folder, so the answer has to come from the file system
    // alone.
    const Brew brew{folder / "bin/brew", folder.path(), "arm64"};
    const std::string path = folder / "etc/nginx/nginx.conf";

    EXPECT_EQ(NginxInstallDefaults::freshConfiguration(brew), path) << "no etc folder at all";
    fs::create_directories(folder / "etc/nginx");
    EXPECT_EQ(NginxInstallDefaults::freshConfiguration(brew), path) << "empty configuration folder";

    // The target is never created. A check that follows links would find nothing and call the
    // configuration fresh, although the name is already taken.
    fs::create_symlink(folder / "elsewhere.conf", path);
    EXPECT_EQ(NginxInstallDefaults::freshConfiguration(brew), std::nullopt) << "a dangling link is a file";
    // Removes the link itself. Were it still there, the next write would go through it and create
    // elsewhere.conf instead of a regular file at path.
    fs::remove(path);
    writeFile(path, "");
    EXPECT_EQ(NginxInstallDefaults::freshConfiguration(brew), std::nullopt) << "an existing file";

    // Anything but "does not exist" keeps the configuration out of reach.
    fs::remove_all(folder / "etc/nginx");
    // With a plain file in place of the folder the lookup fails because a path component is not a
    // directory, which differs from a missing entry.
    writeFile(folder / "etc/nginx", "");
    EXPECT_EQ(NginxInstallDefaults::freshConfiguration(brew), std::nullopt) << "etc/nginx is a file";
}

// Refusals that come before Nginx runs: the context's Nginx does not exist, so a run would fail with
// the runner's sentence instead.
class NginxInstallDefaultsRefusals : public ::testing::Test {
protected:
    // Starts every test from a default file that would pass the text rules, so a refusal comes
    // from what the test itself changes.
    void SetUp() override {
        fs::create_directories(folder / "etc/nginx");
        writeFile(configuration, text);
    }

    // Only the configuration path varies. The folder's `etc` is passed as the writable root, which
    // the path tests below step outside of.
    NginxContext context(const std::string& path) const {
        return NginxContext{folder / "no-nginx", path, std::nullopt, "daemon off;", std::nullopt, folder / "etc", {}};
    }

    // The path and the context are separate arguments so that a test can make them disagree. The
    // default port is a valid one, which leaves the path or the text as the reason for a refusal.
    std::string refusal(const std::string& path, const NginxContext& nginx, int port = 18080) const {
        return messageOf([&] { defaults.apply(path, nginx, port); });
    }

    // One sentence serves all path and readability failures, so the tests tell them apart only by
    // the path and by the note after each check.
    static std::string unverified(const std::string& path) {
        return "The fresh Nginx configuration path could not be verified at " + path + ".";
    }

    // Declared first because the members below derive their paths from it, and destroyed last for
    // the same reason.
    TemporaryDirectory folder;
    const std::string configuration = folder / "etc/nginx/nginx.conf";
    const std::string text = fresh("        listen 8080;\n" + localhost);
    NginxInstallDefaults defaults{CommandRunner(folder.path(), PlatformPaths::linux(folder.path())),
                                  StateStore(folder / "state")};
};

TEST_F(NginxInstallDefaultsRefusals, RefuseAnUnusablePortBeforeTheFileIsRead) {
    // The file does not exist, so looking at it before the port would give the unverified sentence
    // instead.
    const std::string absent = folder / "etc/nginx/absent.conf";
    EXPECT_EQ(refusal(absent, context(absent), 0), portSentence);
    EXPECT_EQ(refusal(absent, context(absent), 65536), portSentence);
}

TEST_F(NginxInstallDefaultsRefusals, RefuseAPathTheyCannotVerify) {
    // Holds the same valid text as the real configuration, so only the mismatch with the context
    // can cause the refusal.
    const std::string other = writeFile(folder / "etc/nginx/other.conf", text);
    EXPECT_EQ(refusal(other, context(configuration)), unverified(other)) << "not the context's file";

    // Path and context agree here, which leaves the location as the reason: the file lies beside
    // `etc`, not below it.
    const std::string outside = writeFile(folder / "nginx.conf", text);
    EXPECT_EQ(refusal(outside, context(outside)), unverified(outside)) << "outside the writable root";

    // As a string this path starts with that of the root, since `etc-other.conf` begins with
    // `etc`. A plain prefix comparison would accept it; the root has to be followed by a
    // separator.
    const std::string sibling = writeFile(folder / "etc-other.conf", text);
    EXPECT_EQ(refusal(sibling, context(sibling)), unverified(sibling)) << "a name that only begins like the root";

    // The link leads to the real, valid file and its own path is below the root. It is still
    // refused, because resolving it gives a different path from the one passed in.
    fs::create_directory_symlink(folder / "etc/nginx", folder / "etc/linked");
    const std::string linked = folder / "etc/linked/nginx.conf";
    EXPECT_EQ(refusal(linked, context(linked)), unverified(linked)) << "through a symbolic link";

    // Names the very same file as `configuration` without any link. The spelling alone is enough
    // for a refusal.
    const std::string dotted = folder / "etc/nginx/../nginx/nginx.conf";
    EXPECT_EQ(refusal(dotted, context(dotted)), unverified(dotted)) << "not in its canonical form";

    const std::string absent = folder / "etc/nginx/absent.conf";
    EXPECT_EQ(refusal(absent, context(absent)), unverified(absent)) << "missing";

    // The byte 0xFF occurs nowhere in valid UTF-8. This overwrites the good configuration, so it
    // has to follow the checks above that rely on it, such as the one through the link.
    writeFile(configuration, "server_name \xff;\n");
    EXPECT_EQ(refusal(configuration, context(configuration)), unverified(configuration)) << "not UTF-8";
    EXPECT_EQ(readFile(configuration), "server_name \xff;\n");
    // Not even the backups folder may appear, which shows that the refusal comes before the store
    // is written to.
    EXPECT_FALSE(fs::exists(folder / "state/Backups"));
}

TEST_F(NginxInstallDefaultsRefusals, LeaveAFileThatIsNotTheDefaultAsItWas) {
    // The path is fine this time and the text is well formed; the second server block alone makes
    // it unfit for the rewrite.
    writeFile(configuration, fresh("        listen 8080;\n" + localhost, "    server { return 204; }\n"));
    EXPECT_EQ(refusal(configuration, context(configuration)), serverSentence);
    EXPECT_EQ(readFile(configuration), fresh("        listen 8080;\n" + localhost, "    server { return 204; }\n"));
    EXPECT_FALSE(fs::exists(folder / "state/Backups"));
    // Counts the entries of the folder. One means the main file alone, while a staged copy left
    // beside it would make two.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "etc/nginx"), fs::directory_iterator()), 1);
}

} // namespace
} // namespace fenmarl
