// The browser address against Debian's nginx serving generated server blocks, when the resolver
// cannot be asked at all (no dscacheutil under the platform root): the failed query counts as a name
// not mapped, so the loopback address is opened when Nginx gives it this site, and refused with the
// "Open Site could not match …" sentence when another block takes the port's nameless requests. The
// resolver's real answers are in HostnameStatusRootTests.cpp.

#include "FenmarlCore/Configuration/HostnameStatus.hpp"

#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "Support/CallRecorder.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/NginxServer.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SiteNginx.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::CallRecorder;
using testing::messageOf;
using testing::NginxServer;
using testing::TemporaryDirectory;

class BrowserURLUnderNginx : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::installed()) {
            GTEST_SKIP() << "Debian's nginx is needed.";
        }
        nginx = std::make_unique<NginxServer>();
    }

    // A site on `port` served by its generated block in the file `file` once Nginx is reloaded.
    Project addSite(const std::string& name, int port, const std::string& file) const {
        fs::create_directories(folder / name + "/public");
        Project project = Project::make(name, folder / name, folder / name + "/public", name + ".test", port,
                                        "homebrew:php", "homebrew:nginx");
        nginx->writeServer(file, configuration().serverBlock(project, "127.0.0.1:9000"));
        return project;
    }

    ProjectConfiguration configuration() const { return ProjectConfiguration(runner, StateStore(folder / "state")); }

    static std::string mismatch(const std::string& hostname, const std::string& loopback) {
        return "Open Site could not match " + hostname + " to " + loopback +
               ". Use Verify Site to check the project. A shared port or a site that requires its hostname needs " +
               hostname + " mapped to 127.0.0.1 on this computer.";
    }

    TemporaryDirectory folder;
    CommandRunner plain{folder.path(), PlatformPaths::linux(folder.path())};
    CallRecorder calls;
    CommandRunner runner = calls.attach(plain);
    std::unique_ptr<NginxServer> nginx;
};

TEST_F(BrowserURLUnderNginx, AnUnansweredQueryFallsBackToTheLoopbackAddressOnlyWhereNginxServesTheSite) {
    ASSERT_NE(::access(plain.paths().dscacheutil.c_str(), F_OK), 0);
    const int port = testing::freeLoopbackPort();
    const Project alone = addSite("alone", port, "alone.conf");
    // The fixture's own server comes first on its port and answers every nameless request there.
    const Project behind = addSite("behind", nginx->port(), "zz-behind.conf");
    testing::reloadAndSettle(*nginx);
    ASSERT_TRUE(configuration().routesProject(behind, nginx->port())); // served by its name
    calls.clear();

    for (const bool preferPort80 : {false, true}) {
        EXPECT_EQ(configuration().browserURL(alone, preferPort80), "http://127.0.0.1:" + std::to_string(port) + "/");
        const std::string loopback = "http://127.0.0.1:" + std::to_string(nginx->port()) + "/";
        EXPECT_EQ(messageOf([&] { configuration().browserURL(behind, preferPort80); }),
                  mismatch("behind.test", loopback));
    }

    // Each time: the failed query, then one health request at the loopback address without the name.
    const std::vector<CommandCall> made = calls.calls();
    ASSERT_EQ(made.size(), 8U);
    for (std::size_t index = 0; index < made.size(); index += 2) {
        EXPECT_EQ(made[index].executable, plain.paths().dscacheutil);
        EXPECT_EQ(made[index + 1].executable, plain.paths().curl);
        EXPECT_EQ(made[index + 1].arguments.back().rfind("http://127.0.0.1:", 0), 0U)
            << testing::describe(made[index + 1]);
        for (const std::string& argument : made[index + 1].arguments) {
            EXPECT_NE(argument, "--resolve");
        }
    }
}

} // namespace
} // namespace fenmarl
