// The listener audit over real `nginx -T -q` dumps: of a server started by the fixture, of the
// checked-in configuration folders (one per problem), and of Debian's own configuration.

#include "FenmarlCore/Configuration/NginxContext.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/NginxServer.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace fenmarl {
namespace {

using testing::messageOf;
using testing::NginxServer;
using testing::TemporaryDirectory;

// The macro must expand to a string literal, since it is joined to "/Nginx" at compile time.
const std::string fixtures = FENMARL_TEST_FIXTURES "/Nginx";

// The audit's complete refusal for a listener that is not local. Tests compare the whole text, so
// a change of wording in the audit has to be repeated here.
std::string listenSentence(const std::string& address, const std::string& path) {
    return "For local-only startup, change listen " + address + " in " + path +
           " to an explicit loopback address. For example, use listen 127.0.0.1:8080; or listen [::1]:8080;.";
}

// Shares the scratch folder, command runner and Homebrew description that a context needs. The
// parameterised fixture below derives from it and so inherits the skip as well.
class NginxAuditOfDebian : public ::testing::Test {
protected:
    // Skipping in SetUp also keeps the test body from running, so no test starts a server or runs
    // nginx where it is not installed.
    void SetUp() override {
        if (!NginxServer::installed()) {
            GTEST_SKIP() << "Debian's nginx is not installed on this machine.";
        }
    }

    // The context of a service that runs `binary` with `arguments` after it.
    NginxContext contextOf(const std::string& binary, std::vector<std::string> arguments) const {
        // The vector is a by-value copy, so putting the binary in front does not change the
        // caller's list. The result has the shape of a full command line, with the program first.
        arguments.insert(arguments.begin(), binary);
        return nginxContext(runner, binary, brew, arguments);
    }

    // The context of the fixture's running server, from its own service arguments.
    NginxContext contextOf(const NginxServer& server) const {
        return nginxContext(runner, NginxServer::program, brew, server.arguments());
    }

    // This must stay the first member: members are initialised in declaration order, and both the
    // runner and the Homebrew description take paths from it.
    TemporaryDirectory folder;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    Brew brew{folder / "homebrew/bin/brew", folder / "homebrew", "arm64"};
};

TEST_F(NginxAuditOfDebian, JudgesTheListenersOfARunningServerAndItsIncludedFiles) {
    const NginxServer server;
    // The context is built once and reused while the files change. The three different outcomes
    // below show that verification takes a new look at the configuration on each call.
    const NginxContext context = contextOf(server);
    EXPECT_EQ(messageOf([&] { context.verifyLocalListeners(runner, std::nullopt); }), "(no error)");

    const std::string wide = server.writeServer("wide.conf", "server {\n    listen 8080;\n    return 204;\n}\n");
    EXPECT_EQ(messageOf([&] { context.verifyLocalListeners(runner, std::nullopt); }), listenSentence("8080", wide));

    // Writing under the same name replaces the wide listener, so the audit can pass again. A
    // second file would leave the refused one in place.
    server.writeServer("wide.conf", "server {\n    listen [::1]:" + std::to_string(testing::freeLoopbackPort()) +
                                        " ipv6only=on;\n    return 204;\n}\n");
    EXPECT_EQ(messageOf([&] { context.verifyLocalListeners(runner, std::nullopt); }), "(no error)");
}

TEST_F(NginxAuditOfDebian, ReportsAConfigurationNginxRejectsWithTheRunsLabel) {
    const NginxServer server;
    const NginxContext context = contextOf(server);
    // The listen address is loopback, so the unknown directive is the only thing wrong and the
    // failure must come from nginx itself, before addresses are judged.
    server.writeServer("broken.conf", "server {\n    listen 127.0.0.1:1;\n    no_such_directive on;\n}\n");

    const std::string message = messageOf([&] { context.verifyLocalListeners(runner, std::nullopt); });

    // Only the label and the exit status at the start are fixed by this code. The rest is nginx's
    // own output, so the next check merely looks for the directive's name in it.
    EXPECT_TRUE(message.starts_with("Inspect Nginx listener configuration exited with status 1. ")) << message;
    EXPECT_NE(message.find("no_such_directive"), std::string::npos) << message;
}

TEST_F(NginxAuditOfDebian, RefusesDebiansOwnConfigurationForItsDefaultSiteOnPort80) {
    if (!testing::privateNamespacesAvailable()) {
        GTEST_SKIP() << "This machine does not let an ordinary user create private namespaces.";
    }
    // Debian's configuration needs root for its pid file, its logs and port 80; in private namespaces
    // nginx reads the real files as an ordinary user and changes nothing outside them.
    const std::string isolated = testing::isolatedNginx(folder / "isolated");
    // The isolated program stands in for nginx, both as the binary to run and as the first service
    // argument, while "-c" points at the real configuration.
    const NginxContext context = contextOf(isolated, {"-c", "/etc/nginx/nginx.conf"});

    EXPECT_EQ(messageOf([&] { context.verifyLocalListeners(runner, std::nullopt); }),
              listenSentence("80", "/etc/nginx/sites-enabled/default"));
}

// A fixture configuration with the exact message expected from it; "(no error)" stands for a
// configuration that passes.
struct FolderCase {
    const char* name;
    std::string configuration; // below the fixture folders
    std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the short name in place
// of the raw bytes of the struct.
void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.name;
}

// The parameter interface is added separately because the base fixture derives from
// ::testing::Test, which carries no parameter.
class NginxAuditOfFixtureFolders : public NginxAuditOfDebian, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(NginxAuditOfFixtureFolders, FollowTheIncludeTreeNginxReports) {
    // nginx checks the checked-in files, but its test-mode pid file and folders go to the scratch prefix.
    const NginxContext context{NginxServer::program,
                               fixtures + "/" + GetParam().configuration,
                               folder.path(),
                               std::nullopt,
                               folder / "error.log",
                               brew.prefix + "/etc",
                               {}};
    // The context above is filled in directly, not derived from service arguments, so the
    // configuration path comes straight from the test parameter.
    EXPECT_EQ(messageOf([&] { context.verifyLocalListeners(runner, std::nullopt); }), GetParam().expected);
}

// The limits are tested from both sides: 63 files below the main file pass and the 64th is named
// as not followed; 50,000 statements pass and one more is refused. A glob that matches nothing is
// no error, while a wide listener reached through a glob is reported under the file that holds it.
INSTANTIATE_TEST_SUITE_P(
    Audit, NginxAuditOfFixtureFolders,
    ::testing::Values(FolderCase{"globReachesEveryServerFileInOrder", "glob-include/nginx.conf",
                                 listenSentence("*:8080", fixtures + "/glob-include/servers/20-wide.conf")},
                      FolderCase{"globsMatchingNothingAreSkipped", "glob-include/local.conf", "(no error)"},
                      FolderCase{"chainOf63FilesBelowTheMainFile", "include-depth/nginx.conf", "(no error)"},
                      FolderCase{"chainOf64FilesBelowTheMainFile", "include-depth/nginx-deeper.conf",
                                 "Nginx listener inspection could not follow the configuration at " + fixtures +
                                     "/include-depth/level-64.conf."},
                      FolderCase{"exactly50000Statements", "statement-limit/nginx.conf", "(no error)"},
                      FolderCase{"oneStatementMore", "statement-limit/nginx-over.conf",
                                 "The Nginx configuration is too large to verify local listeners."}));

} // namespace
} // namespace fenmarl
