// The staged proof under Debian's nginx: a candidate is checked in a staged copy of the main file
// beside the live one, with the servers include replaced by the neighbours and the candidate, and
// the live files are never touched.

#include "FenmarlCore/Configuration/CandidateValidation.hpp"

#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/NginxServer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::messageOf;
using testing::NginxServer;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

constexpr const char* accepted = "(no error)";
constexpr const char* liveInclude = "    include servers/*;";

std::string server(const std::string& names, int port) {
    return "server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    server_name " + names +
           ";\n    return 204;\n}\n";
}

// The block with comment lines (each well under Nginx's limit for one word) added before its
// `location /` until it is exactly `size` bytes long.
std::string paddedTo(std::string block, std::size_t size) {
    std::string padding;
    const std::size_t room = size - block.size();
    while (room - padding.size() > 80) {
        padding += "    # " + std::string(73, 'x') + "\n";
    }
    padding += "    #" + std::string(room - padding.size() - 6, 'x') + "\n";
    return block.insert(block.find("    location / {"), padding);
}

class StagedCandidate : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::installed()) {
            GTEST_SKIP() << "Debian's nginx is needed.";
        }
        nginxServer = std::make_unique<NginxServer>();
        site = Project::make("Shop", folder / "shop", folder / "shop/public", "shop.test", nginxServer->port(),
                             "homebrew:php", "homebrew:nginx");
        site.aliases = {"www.shop.test"};
        fs::create_directories(folder / "shop/public");
        neighbors = {nginxServer->serversDirectory() + "/default.conf",
                     nginxServer->writeServer("other.conf", server("other.test", nginxServer->port()))};
        // Outside the servers folder, so that its path sorts after every neighbour's.
        fs::create_directories(folder / "staged");
        candidate = writeFile(folder / "staged/candidate.conf", configuration().serverBlock(site, "127.0.0.1:9000"));
    }

    ProjectConfiguration configuration() const { return ProjectConfiguration(runner, StateStore(folder / "state")); }

    NginxContext context() const {
        return NginxContext{NginxServer::program,
                            nginxServer->configuration(),
                            nginxServer->prefix(),
                            "daemon off;",
                            nginxServer->errorLog(),
                            nginxServer->prefix(),
                            {}};
    }

    // Every file of the configuration folder but the logs, by path, with its bytes.
    std::map<std::string, std::string> liveFiles() const {
        std::map<std::string, std::string> files;
        for (const fs::directory_entry& item : fs::recursive_directory_iterator(nginxServer->prefix())) {
            if (item.is_regular_file() && item.path().parent_path() != nginxServer->prefix() + "/logs") {
                files[item.path().string()] = readFile(item.path().string());
            }
        }
        return files;
    }

    std::string check(const std::optional<std::string>& staged, const std::optional<Project>& checked) const {
        const std::optional<FileImage> root = FileImage::read(nginxServer->configuration());
        return messageOf([&] {
            validateStagedConfiguration(runner, context(), nginxServer->configuration(), *root, liveInclude, neighbors,
                                        staged, checked);
        });
    }

    TemporaryDirectory folder;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    std::unique_ptr<NginxServer> nginxServer;
    Project site;
    std::vector<std::string> neighbors;
    std::string candidate;
};

TEST_F(StagedCandidate, ProvesAGoodCandidateAndLeavesTheLiveFilesAsTheyWere) {
    const std::map<std::string, std::string> before = liveFiles();
    EXPECT_EQ(check(candidate, site), accepted);
    EXPECT_EQ(check(std::nullopt, std::nullopt), accepted);
    EXPECT_EQ(liveFiles(), before);
}

TEST_F(StagedCandidate, RefusesABadCandidateWithNginxsOwnMessageAndLeavesNoStagedFile) {
    writeFile(candidate, readFile(candidate) + "bogus_directive on;\n");
    const std::map<std::string, std::string> before = liveFiles();
    const std::string message = check(candidate, site);
    EXPECT_EQ(message.rfind("Validate assembled Nginx configuration exited with status 1. ", 0), 0U) << message;
    EXPECT_NE(message.find("unknown directive \"bogus_directive\" in " + candidate), std::string::npos) << message;
    EXPECT_EQ(liveFiles(), before);
}

// Nginx reads an include path with "*", "?" or "[" as a pattern; the staged proof still takes each such
// neighbour, and only it.
TEST_F(StagedCandidate, RefusesABadNeighbourWhoseNameHoldsPatternCharacters) {
    for (const std::string name : {"a[1].conf", "b*.conf", "c?.conf", "d\\[x].conf"}) {
        SCOPED_TRACE(name);
        const std::string bad = nginxServer->writeServer(name, "bogus_directive on;\n");
        neighbors.push_back(bad);
        const std::string message = check(candidate, site);
        EXPECT_EQ(message.rfind("Validate assembled Nginx configuration exited with status 1. ", 0), 0U) << message;
        EXPECT_NE(message.find("unknown directive \"bogus_directive\" in " + bad), std::string::npos) << message;
        neighbors.pop_back();
        nginxServer->removeServer(name);
    }
    // A neighbour with such a name that is good is taken once, like any other.
    neighbors.push_back(nginxServer->writeServer("e[1].conf", server("e.test", nginxServer->port())));
    EXPECT_EQ(check(candidate, site), accepted);
}

TEST_F(StagedCandidate, RefusesANameAnotherServerHasOnTheSamePort) {
    nginxServer->writeServer("other.conf", server("other.test www.shop.test", nginxServer->port()));
    EXPECT_EQ(check(candidate, site),
              "Nginx already has a server named www.shop.test on port " + std::to_string(site.httpPort) + ".");
    // Nginx only warns, so without a site to check the configuration passes.
    EXPECT_EQ(check(candidate, std::nullopt), accepted);
    // The same name on another port is no collision.
    nginxServer->writeServer("other.conf", server("www.shop.test", nginxServer->port() + 1));
    EXPECT_EQ(check(candidate, site), accepted);
}

TEST_F(StagedCandidate, LeavesACommentedOutCopyOfTheIncludeAlone) {
    // Were the commented copy replaced too, every include after its first line would be loaded twice
    // and the candidate would collide with itself.
    const std::string main = readFile(nginxServer->configuration());
    const std::size_t at = main.find(liveInclude);
    writeFile(nginxServer->configuration(), main.substr(0, at) + "    #" + liveInclude + "\n" + main.substr(at));
    const std::map<std::string, std::string> before = liveFiles();
    EXPECT_EQ(check(candidate, site), accepted);
    EXPECT_EQ(liveFiles(), before);
}

TEST_F(StagedCandidate, ProvesACandidateOfFiveHundredThousandBytes) {
    const std::string text = paddedTo(readFile(candidate), 500'000);
    ASSERT_EQ(text.size(), 500'000U);
    writeFile(candidate, text);
    EXPECT_EQ(check(candidate, site), accepted);
}

TEST_F(StagedCandidate, LiveCheckNamesTheCollisionOnTheHTTPPortForATLSClash) {
    // A live main file, checked directly: the clash is reported on 8443 only, the sentence names the
    // site's HTTP port all the same.
    const int tlsPort = 8443;
    site.https = true;
    nginxServer->writeServer("tls-a.conf", server("shop.test", tlsPort));
    nginxServer->writeServer("tls-b.conf", server("shop.test", tlsPort));
    EXPECT_EQ(messageOf([&] { validateNginxConfiguration(runner, context(), nginxServer->configuration(), site); }),
              "Nginx already has a server named shop.test on port " + std::to_string(site.httpPort) + ".");
}

} // namespace
} // namespace fenmarl
