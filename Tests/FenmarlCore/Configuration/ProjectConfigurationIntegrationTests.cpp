// The generated server block under Debian's nginx: `nginx -t` accepts a main file that includes it,
// and once loaded it answers the health location and hands PHP to a real PHP-FPM, on a TCP port and
// on a Unix socket, from a site folder whose path needs quoting.

#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"

#include "Support/Eventually.hpp"
#include "Support/NginxServer.hpp"
#include "Support/PhpFpmServer.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::eventually;
using testing::freeLoopbackPort;
using testing::NginxServer;
using testing::PhpFpmPool;
using testing::PhpFpmServer;
using testing::TemporaryDirectory;
using testing::writeFile;

constexpr std::size_t outputLimit = 1'000'000;

struct Endpoint {
    const char* name;
    bool socket;
};

std::ostream& operator<<(std::ostream& stream, const Endpoint& endpoint) {
    return stream << endpoint.name;
}

class ProjectConfigurationUnderNginx : public ::testing::TestWithParam<Endpoint> {
protected:
    void SetUp() override {
        if (!NginxServer::installed() || !PhpFpmServer::installed()) {
            GTEST_SKIP() << "Debian's nginx and php-fpm 8.2 are needed.";
        }
    }

    // nginx with the fixture server's own options and `extra` after them.
    CommandResult nginx(const NginxServer& server, const std::vector<std::string>& extra) const {
        std::vector<std::string> arguments = server.arguments();
        arguments.erase(arguments.begin());
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runner.run(NginxServer::program, arguments, {}, std::nullopt, 15, outputLimit, nullptr, std::nullopt);
    }

    // Status line, headers and body of a GET on the site's name and port, resolved to 127.0.0.1.
    std::string get(const Project& site, const std::string& path) const {
        const std::string port = std::to_string(site.httpPort);
        const CommandResult result =
            runner.run("/usr/bin/curl",
                       {"-sS", "-i", "--max-time", "5", "--resolve", site.hostname + ":" + port + ":127.0.0.1",
                        "http://" + site.hostname + ":" + port + path},
                       {}, std::nullopt, 10, outputLimit, nullptr, std::nullopt);
        return result.stdout;
    }

    TemporaryDirectory folder;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
};

TEST_P(ProjectConfigurationUnderNginx, IsAcceptedByNginxAndServesTheHealthLocationAndPHP) {
    const Endpoint endpoint = GetParam();
    const std::string siteFolder = folder / "sites/shop \"beta\" \\ 2";
    fs::create_directories(siteFolder + "/public");
    writeFile(siteFolder + "/public/index.php", "<?php echo 'served ', $_SERVER['SCRIPT_FILENAME'];");
    writeFile(siteFolder + "/public/.env", "SECRET=1\n");
    // Workers and pools run as other accounts when root runs the test; they must reach the files.
    fs::permissions(folder.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

    PhpFpmServer php({PhpFpmPool{"www", endpoint.socket ? "{prefix}/php-fpm.sock"
                                                        : "127.0.0.1:" + std::to_string(freeLoopbackPort())}});
    fs::permissions(php.prefix(), fs::perms::others_exec, fs::perm_options::add);
    php.start();
    const std::string listen = php.pools().front().listen;
    const std::string fastCGI = endpoint.socket ? "unix:" + listen : listen;
    if (endpoint.socket) {
        fs::permissions(listen, fs::perms::others_read | fs::perms::others_write, fs::perm_options::add);
    }

    Project site = Project::make("Shop", siteFolder, siteFolder + "/public", "shop.test", freeLoopbackPort(),
                                 "homebrew:php", "homebrew:nginx");
    site.aliases = {"www.shop.test"};
    ProjectConfiguration::validate(site);
    const ProjectConfiguration configuration(runner, StateStore(folder / "state"));

    NginxServer server;
    server.writeServer(site.id.lowercaseText() + ".conf", configuration.serverBlock(site, fastCGI));

    const CommandResult check = nginx(server, {"-t"});
    EXPECT_EQ(check.code, 0) << check.stderr;
    EXPECT_NE(check.stderr.find("test is successful"), std::string::npos) << check.stderr;

    nginx(server, {"-s", "reload"}).require("Reload nginx");
    const std::string health = "/__fenmarl_works_health_" + site.id.lowercaseText();
    ASSERT_TRUE(eventually([&] { return get(site, health).starts_with("HTTP/1.1 204"); })) << get(site, health);
    EXPECT_NE(get(site, health).find("X-Fenmarl-Works-Site: " + site.id.text() + "\r\n"), std::string::npos);

    EXPECT_TRUE(get(site, "/.env").starts_with("HTTP/1.1 403"));
    const std::string page = get(site, "/index.php?x=1");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page << testing::readFileOrEmpty(server.errorLog());
    EXPECT_NE(page.find("\r\n\r\nserved " + fs::canonical(siteFolder).string() + "/public/index.php"),
              std::string::npos)
        << page;
    // The front controller answers what is not a file.
    EXPECT_NE(get(site, "/shop/cart").find("served "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Endpoints, ProjectConfigurationUnderNginx,
                         ::testing::Values(Endpoint{"TCPPort", false}, Endpoint{"UnixSocket", true}),
                         [](const ::testing::TestParamInfo<Endpoint>& info) { return std::string(info.param.name); });

} // namespace
} // namespace fenmarl
