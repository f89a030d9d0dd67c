// Debian's nginx accepts a generated block after the rewrites, with a real key and certificate made by
// openssl in a folder whose path needs quoting.

#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"

#include "Support/NginxServer.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::freeLoopbackPort;
using testing::NginxServer;
using testing::TemporaryDirectory;

constexpr std::size_t outputLimit = 1'000'000;
// An absolute path, so the binary that SetUp looks for is the one that run starts.
constexpr const char* openssl = "/usr/bin/openssl";

// Each test gets a fresh fixture object and with it an empty folder of its own. A skip in SetUp
// also keeps the test body from running, so the body can take both programs for granted.
class ServerBlockRewritesUnderNginx : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::installed() || !fs::exists(openssl)) {
            GTEST_SKIP() << "Debian's nginx and openssl are needed.";
        }
    }

    // Hands back the exit code without judging it: the openssl call adds require, while the nginx
    // checks read the code themselves because one of them expects a failure.
    CommandResult run(const std::string& program, const std::vector<std::string>& arguments) const {
        return runner.run(program, arguments, {}, std::nullopt, 60, outputLimit, nullptr, std::nullopt);
    }

    // `nginx -t` of the fixture server's configuration, which includes every file in its servers folder.
    CommandResult check(const NginxServer& server) const {
        std::vector<std::string> arguments = server.arguments();
        // run takes the program separately, so the first element of the server's command line is
        // dropped before -t is appended.
        arguments.erase(arguments.begin());
        arguments.push_back("-t");
        return run(NginxServer::program, arguments);
    }

    // Must stay declared before runner: members are initialised in declaration order, and runner's
    // initialiser reads folder.path().
    TemporaryDirectory folder;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
};

TEST_F(ServerBlockRewritesUnderNginx, AcceptsTheBlockWithTLSAndAMovedListener) {
    const std::string siteFolder = folder / "sites/shop";
    fs::create_directories(siteFolder + "/public");
    const LocalTLSMaterial material{folder / "state/TLS/E621E1F8 \"C36C\" \\ 495A"};
    fs::create_directories(material.directory);
    // -x509 makes the certificate self-signed, and -nodes leaves the key without a passphrase,
    // which nginx would otherwise need in order to load it.
    run(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=shop.test", "-addext",
                  "subjectAltName=DNS:shop.test,DNS:www.shop.test", "-keyout", material.serverKey(), "-out",
                  material.serverCertificate()})
        .require("Make the test certificate");
    fs::permissions(material.serverKey(), fs::perms::owner_read | fs::perms::owner_write);

    Project site = Project::make("Shop", siteFolder, siteFolder + "/public", "shop.test", freeLoopbackPort(),
                                 "homebrew:php", "homebrew:nginx");
    site.aliases = {"www.shop.test"};
    const ProjectConfiguration configuration(runner, StateStore(folder / "state"));
    const std::string generated = configuration.serverBlock(site, "127.0.0.1:9000");
    const std::string withTLS = ProjectConfiguration::addingTLS(generated, material);
    const std::string moved = ProjectConfiguration::replacingListenPort(withTLS, site.httpPort, freeLoopbackPort());
    // Stops here if the port change did nothing, since the second pass below would then only check
    // the first text again.
    ASSERT_NE(moved, withTLS);

    NginxServer server;
    const std::string file = site.id.lowercaseText() + ".conf";
    // Both passes use the same file name, so that the blocks are checked one at a time and not as
    // two servers side by side.
    for (const std::string& block : {withTLS, moved}) {
        server.writeServer(file, block);
        const CommandResult result = check(server);
        EXPECT_EQ(result.code, 0) << result.stderr << "\n" << block;
        // nginx writes the verdict of -t to stderr, even when it is a success.
        EXPECT_NE(result.stderr.find("test is successful"), std::string::npos) << result.stderr;
    }

    // The check does read the certificate: without its key the same block is refused.
    fs::remove(material.serverKey());
    // The moved block from the last pass is still in place and was accepted a moment ago, so the
    // missing key is the only difference. Looking for its file name ties the refusal to that
    // cause.
    const CommandResult missing = check(server);
    EXPECT_NE(missing.code, 0);
    EXPECT_NE(missing.stderr.find("site.key"), std::string::npos) << missing.stderr;
}

} // namespace
} // namespace fenmarl
