// The hostname status and the browser address through the resolver stand-in and the system resolver,
// with Debian's nginx and the real curl, inside the private namespaces of the root stage: the hosts
// file is the namespace's own copy of /etc/hosts, and ports 80 and 8080 belong to the namespace, so
// the port-80 forwarder (the relay the forwarder runs) and a site on port 80 take nobody's port.

#include "FenmarlCore/Configuration/HostnameStatus.hpp"

#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"
#include "Support/CallRecorder.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/HostChecks.hpp"
#include "Support/NginxServer.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SiteNginx.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace fenmarl {

static void PrintTo(const LocalHostnameStatus& status, std::ostream* out) {
    static const char* const names[] = {"conflict", "mapped", "unmapped"};
    *out << names[static_cast<int>(status.kind)] << ::testing::PrintToString(status.addresses);
}

namespace {

namespace fs = std::filesystem;

using testing::CallRecorder;
using testing::etcIsPrivateCopy;
using testing::messageOf;
using testing::NginxServer;
using testing::TemporaryDirectory;

// A listening socket on 127.0.0.1:port, as launchd hands one to a forwarder; -1 when it cannot be made.
int loopbackListener(int port) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (descriptor < 0 || ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(descriptor, 16) != 0) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        return -1;
    }
    return descriptor;
}

class HostnameStatusRootTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !etcIsPrivateCopy()) {
            GTEST_SKIP() << "Runs as root inside the private namespaces of the root stage.";
        }
        if (!NginxServer::installed()) {
            GTEST_SKIP() << "Debian's nginx is needed.";
        }
        fs::create_directories(fs::path(plain.paths().dscacheutil).parent_path());
        fs::copy_file(testing::platformTool("dscacheutil"), plain.paths().dscacheutil);
        fs::permissions(plain.paths().dscacheutil, fs::perms(0755));
        testing::writeFile("/etc/hosts", "127.0.0.1 localhost\n"
                                         "127.0.0.1 shop.test\n"
                                         "127.0.0.1 forwarded.test\n"
                                         "127.0.0.1 eighty.test\n"
                                         "10.0.0.5 other.test\n"
                                         "127.0.0.1 other.test\n"
                                         "::1 six.test\n"
                                         "127.0.0.1 six.test\n");
        nginx = std::make_unique<NginxServer>();
    }

    // A site on `port`; with a file name, also served by its generated block in that file once Nginx
    // is reloaded.
    Project site(const std::string& name, int port, const std::string& file = {}) const {
        fs::create_directories(folder / name + "/public");
        Project project = Project::make(name, folder / name, folder / name + "/public", name + ".test", port,
                                        "homebrew:php", "homebrew:nginx");
        if (!file.empty()) {
            nginx->writeServer(file, configuration().serverBlock(project, "127.0.0.1:9000"));
        }
        return project;
    }

    ProjectConfiguration configuration() const { return ProjectConfiguration(runner, StateStore(folder / "state")); }

    // The programs run since the last look, by file name.
    std::vector<std::string> programsRun() const {
        std::vector<std::string> names;
        for (const CommandCall& call : calls.calls()) {
            names.push_back(fs::path(call.executable).filename());
        }
        calls.clear();
        return names;
    }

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

TEST_F(HostnameStatusRootTests, TheStatusIsTheHostsFilesAnswerThroughTheResolver) {
    const struct {
        std::string name;
        LocalHostnameStatus status;
    } cases[] = {
        {"shop", LocalHostnameStatus::mapped()},
        {"other", LocalHostnameStatus::conflict({"10.0.0.5", "127.0.0.1"})},
        {"six", LocalHostnameStatus::conflict({"127.0.0.1", "::1"})},
        {"ghost", LocalHostnameStatus::unmapped()},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(configuration().hostnameStatus(site(item.name, 18080)), item.status) << item.name;
    }
}

TEST_F(HostnameStatusRootTests, AMappedSiteOpensByItsNameAndOnPort80OnlyThroughAWorkingForwarder) {
    const Project forwarded = site("forwarded", LocalHTTPPort::nginxDefault, "forwarded.conf");
    testing::reloadAndSettle(*nginx);

    {
        const int listener = loopbackListener(LoopbackHTTPRelay::publicPort);
        ASSERT_GE(listener, 0);
        // nginx runs as this test, so its listener is this account's.
        const auto relay = LoopbackHTTPRelay::start(listener, LoopbackHTTPRelay::upstreamPort, ::geteuid());
        EXPECT_EQ(configuration().browserURL(forwarded, true), "http://forwarded.test/");
        EXPECT_EQ(programsRun(), (std::vector<std::string>{"dscacheutil", "curl"}));
        // Not preferred: the site's own address, without a look at port 80.
        EXPECT_EQ(configuration().browserURL(forwarded, false), "http://forwarded.test:8080/");
        EXPECT_EQ(programsRun(), std::vector<std::string>{"dscacheutil"});
    }
    // The forwarder is gone: port 80 does not route the site, so its own address it is.
    EXPECT_EQ(configuration().browserURL(forwarded, true), "http://forwarded.test:8080/");
    EXPECT_EQ(programsRun(), (std::vector<std::string>{"dscacheutil", "curl"}));

    // Only a site on Nginx's default port can be forwarded; another is opened on its own port untried.
    EXPECT_EQ(configuration().browserURL(site("shop", LocalHTTPPort::siteDefault), true), "http://shop.test:18080/");
    EXPECT_EQ(programsRun(), std::vector<std::string>{"dscacheutil"});
}

TEST_F(HostnameStatusRootTests, ANameNotMappedToLoopbackOnlyIsOpenedAtTheLoopbackAddressWhenNginxGivesItTheSite) {
    // Two sites on port 80, which neither address names: the first block is the port's default server.
    const Project first = site("first", 80, "a-first.conf");
    const Project second = site("second", 80, "b-second.conf");
    // A conflicting name alone on its port, and one behind the fixture's own server on its port.
    const int port = testing::freeLoopbackPort();
    const Project other = site("other", port, "other.conf");
    const Project six = site("six", nginx->port(), "zz-six.conf");
    testing::reloadAndSettle(*nginx);

    EXPECT_EQ(configuration().browserURL(first, false), "http://127.0.0.1/");
    EXPECT_EQ(messageOf([&] { configuration().browserURL(second, false); }),
              mismatch("second.test", "http://127.0.0.1/"));
    EXPECT_EQ(configuration().browserURL(other, true), "http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(messageOf([&] { configuration().browserURL(six, true); }),
              mismatch("six.test", "http://127.0.0.1:" + std::to_string(nginx->port()) + "/"));

    // Mapped on port 80, the site's own address has no port either.
    EXPECT_EQ(configuration().browserURL(site("eighty", 80), true), "http://eighty.test/");
}

} // namespace
} // namespace fenmarl
