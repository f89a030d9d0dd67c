// The site's file as Debian's nginx sees it: the path the draft locates through the servers include is
// the one nginx loads, next to the neighbours the snapshot holds, and a drafted block written there
// (with real certificate material for an HTTPS site) passes `nginx -t`.

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Configuration/SiteFiles.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/NginxServer.hpp"
#include "Support/SiteNginx.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::messageOf;
using testing::NginxServer;
using testing::TemporaryDirectory;

class SiteFilesUnderNginx : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::installed()) {
            GTEST_SKIP() << "Debian's nginx is needed.";
        }
    }

    // The running fixture server described as the service would describe a provider's Nginx.
    static NginxContext context(const NginxServer& server) { return testing::contextOf(server); }

    CommandResult run(const NginxContext& nginx, const std::string& option) const {
        std::vector<std::string> arguments = nginx.arguments(std::nullopt);
        arguments.insert(arguments.end(), {option, "-q"});
        return runner.run(nginx.binary, arguments, {}, std::nullopt, 15, 2'000'000, nullptr, std::nullopt);
    }

    Project site() const {
        fs::create_directories(folder / "shop/public");
        Project project = Project::make("Shop", canonical(folder / "shop"), canonical(folder / "shop/public"),
                                        "shop.test", 18080, "homebrew:php", "homebrew:nginx");
        project.aliases = {"www.shop.test"};
        return project;
    }

    TemporaryDirectory folder;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    ProjectConfiguration configuration{runner, StateStore(canonical(folder.path()) + "/state")};
};

TEST_F(SiteFilesUnderNginx, TheLocatedFileIsTheOneNginxLoadsBesideTheSnapshottedNeighbours) {
    NginxServer server;
    const NginxContext nginx = context(server);
    ASSERT_EQ(canonical(nginx.configuration), nginx.configuration) << "the fixture's prefix must be canonical";
    const Project project = site();

    const ConfigurationDraft draft = configuration.draft(project, nginx, "127.0.0.1:9000");
    EXPECT_EQ(draft.files.include, "    include servers/*;");
    EXPECT_EQ(draft.path(), server.serversDirectory() + "/" + siteFileName(project));
    std::vector<std::string> neighbors;
    for (const auto& [path, image] : draft.files.neighbors) {
        neighbors.push_back(path);
    }
    EXPECT_EQ(neighbors, std::vector<std::string>{server.serversDirectory() + "/default.conf"});

    FileImage::write(draft.generated, draft.path(), draft.files.original, 0644);
    const CommandResult dump = run(nginx, "-T");
    ASSERT_EQ(dump.code, 0) << dump.stderr;
    EXPECT_NE(dump.stdout.find("# configuration file " + draft.path() + ":\n" + draft.generated), std::string::npos)
        << dump.stdout;

    // The written file is now a change the snapshot does not know; the image of what was written is.
    EXPECT_EQ(messageOf([&] { assertSiteFilesCurrent(draft.files, nginx, draft.files.original); }),
              "The file changed outside Kestrow. Review it again at " + draft.path() + ".");
    EXPECT_EQ(messageOf([&] { assertSiteFilesCurrent(draft.files, nginx, FileImage::read(draft.path())); }),
              "(no error)");
    // A second draft finds the block as the site's own file, with the same neighbours.
    const ConfigurationDraft again = configuration.draft(project, nginx, "127.0.0.1:9000");
    EXPECT_EQ(again.previous, draft.generated);
    EXPECT_EQ(again.files.neighbors, draft.files.neighbors);
}

TEST_F(SiteFilesUnderNginx, AnHTTPSDraftWithRealCertificateMaterialPassesTheSyntaxCheck) {
    NginxServer server;
    const NginxContext nginx = context(server);
    Project project = site();
    project.https = true;
    const LocalTLSMaterial material = LocalTLS(runner, configuration.store).prepare(project);

    const ConfigurationDraft draft = configuration.draft(project, nginx, "127.0.0.1:9000");
    ASSERT_EQ(draft.tls, material);
    FileImage::write(draft.generated, draft.path(), draft.files.original, 0644);
    const CommandResult check = run(nginx, "-t");
    EXPECT_EQ(check.code, 0) << check.stderr << draft.generated;
    const CommandResult dump = run(nginx, "-T");
    EXPECT_NE(dump.stdout.find("ssl_certificate \"" + material.serverCertificate() + "\";"), std::string::npos);
}

} // namespace
} // namespace fenmarl
