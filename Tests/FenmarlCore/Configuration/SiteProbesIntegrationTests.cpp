// The probes against Debian's nginx serving generated server blocks, with PHP pages from Debian's
// PHP-FPM, certificates made by the real openssl and listeners seen by the real lsof. Every curl run
// of a wait is counted at the runner and every pause recorded instead of slept.

#include "FenmarlCore/Configuration/SiteProbes.hpp"
#include "Platform/ListeningSockets.hpp"

#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"

#include "Support/CallRecorder.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/Eventually.hpp"
#include "Support/NginxServer.hpp"
#include "Support/PhpFpmServer.hpp"
#include "Support/PidFile.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fenmarl {

static void PrintTo(const SiteProbe& probe, std::ostream* out) {
    *out << probe.status << " " << ::testing::PrintToString(probe.body) << " "
         << ::testing::PrintToString(probe.contentType);
}

namespace {

namespace fs = std::filesystem;

using std::chrono::milliseconds;
using testing::CallRecorder;
using testing::messageOf;
using testing::NginxServer;
using testing::PhpFpmServer;
using testing::readFileOrEmpty;
using testing::TemporaryDirectory;
using testing::writeFile;

constexpr const char* lsofProgram = "/usr/bin/lsof";
constexpr const char* reloadMessage = "The reloaded Nginx did not return this project\u2019s expected response.";

std::set<int> childrenOf(int pid) {
    std::istringstream list(
        readFileOrEmpty("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::set<int> children;
    for (int child = 0; list >> child;) {
        children.insert(child);
    }
    return children;
}

bool alive(int pid) {
    return ::kill(pid, 0) == 0 &&
           readFileOrEmpty("/proc/" + std::to_string(pid) + "/stat").find(") Z ") == std::string::npos;
}

// A listening TCP socket of this test process on the IPv4 or IPv6 literal `address`.
class Listener {
public:
    Listener(const std::string& address, int port) {
        const bool six = address.find(':') != std::string::npos;
        descriptor_ = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (six) {
            ::setsockopt(descriptor_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
            length = sizeof *in6;
        } else {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET, address.c_str(), &in4->sin_addr);
            length = sizeof *in4;
        }
        listening_ = descriptor_ >= 0 && ::bind(descriptor_, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
                     ::listen(descriptor_, 4) == 0;
    }
    ~Listener() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool listening() const { return listening_; }

private:
    int descriptor_ = -1;
    bool listening_ = false;
};

class SiteProbesUnderNginx : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::installed() || !PhpFpmServer::installed()) {
            GTEST_SKIP() << "Debian's nginx and PHP-FPM are needed.";
        }
        // Run by root, nginx's workers and PHP-FPM's pools are nobody, who must reach the sites' folders.
        fs::permissions(folder.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        nginx = std::make_unique<NginxServer>();
        php = std::make_unique<PhpFpmServer>();
        php->start();
        site = addSite("shop", "<?php header('Content-Type: text/plain; charset=utf-8'); echo '<h1>Shop</h1>';");
        reload();
    }

    // A site on the fixture's port whose folder holds `page` as its index.php (none when empty), served
    // by its generated block once Nginx is reloaded.
    Project addSite(const std::string& name, const std::string& page) {
        fs::create_directories(folder / name + "/public");
        if (!page.empty()) {
            writeFile(folder / name + "/public/index.php", page);
        }
        Project project = Project::make(name, folder / name, folder / name + "/public", name + ".test", nginx->port(),
                                        "homebrew:php", "homebrew:nginx");
        nginx->writeServer(name + ".conf", configuration().serverBlock(project, php->pools().front().listen));
        return project;
    }

    // A hand-made server for `hostname` whose health location of `site` answers with the given lines.
    void addHealthServer(const std::string& hostname, const std::string& answer) const {
        nginx->writeServer(hostname + ".conf", "server {\n    listen 127.0.0.1:" + std::to_string(nginx->port()) +
                                                   ";\n    server_name " + hostname +
                                                   ";\n    location = /__fenmarl_works_health_" +
                                                   site.id.lowercaseText() + " {\n" + answer + "    }\n}\n");
    }

    // Makes nginx re-read its files and returns once only workers of the new configuration are left.
    void reload() const {
        const int master = testing::pidFromFile(nginx->prefix() + "/nginx.pid");
        const std::set<int> old = childrenOf(master);
        ASSERT_EQ(::kill(master, SIGHUP), 0);
        ASSERT_TRUE(testing::eventually([&] {
            const std::set<int> now = childrenOf(master);
            for (const int worker : old) {
                if (alive(worker)) {
                    return false;
                }
            }
            return !now.empty();
        })) << readFileOrEmpty(nginx->errorLog());
    }

    ProjectConfiguration configuration() const { return ProjectConfiguration(runner, StateStore(folder / "state")); }

    // Records every pause instead of sleeping it.
    Pause recording() {
        return [this](milliseconds duration) { pauses.push_back(duration); };
    }

    std::size_t curlRuns() const {
        std::size_t runs = 0;
        for (const CommandCall& call : calls.calls()) {
            runs += call.executable == runner.paths().curl ? 1 : 0;
        }
        return runs;
    }

    TemporaryDirectory folder;
    CommandRunner plain{folder.path(), PlatformPaths::linux(folder.path())};
    CallRecorder calls;
    CommandRunner runner = calls.attach(plain);
    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<PhpFpmServer> php;
    Project site;
    std::vector<milliseconds> pauses;
};

TEST_F(SiteProbesUnderNginx, HealthCheckMatchesOnlyA204WithTheUpperCaseIdentifier) {
    const std::string upper = site.id.text();
    const std::string lower = site.id.lowercaseText();
    addHealthServer("ok200.test",
                    "        add_header X-Fenmarl-Works-Site " + upper + " always;\n        return 200;\n");
    addHealthServer("lower.test",
                    "        add_header X-Fenmarl-Works-Site " + lower + " always;\n        return 204;\n");
    addHealthServer("bare.test", "        return 204;\n");
    addHealthServer("other.test", "        add_header X-Fenmarl-Works-Site " + Uuid::random().text() +
                                      " always;\n        return 204;\n");
    reload();

    const struct {
        std::string hostname;
        bool serves;
    } cases[] = {
        {"shop.test", true},   // the generated block
        {"ok200.test", false}, // the right header on another status
        {"lower.test", false}, // the identifier in lower case
        {"bare.test", false},  // no header at all
        {"other.test", false}, // another site's identifier
        {"ghost.test", false}, // no server of that name: the fixture's default answers 204 bare
    };
    for (const auto& item : cases) {
        Project named = site;
        named.hostname = item.hostname;
        EXPECT_EQ(servesNamed(runner, named), item.serves) << item.hostname;
    }

    // Through another loopback port the site answers only where Nginx serves it.
    Project elsewhere = site;
    elsewhere.httpPort = testing::freeLoopbackPort();
    EXPECT_FALSE(servesNamed(runner, elsewhere));
    EXPECT_TRUE(configuration().routesProject(elsewhere, nginx->port()));
    EXPECT_FALSE(configuration().routesProject(site, elsewhere.httpPort));
}

TEST_F(SiteProbesUnderNginx, ContentProbeReturnsWhatThePHPPageSent) {
    const Project marker = addSite("marker", "<?php header('Content-Type: text/plain'); "
                                             "echo \"before\\n__FENMARL_WORKS_PROBE__999\\nfake\\nafter\";");
    const Project bare = addSite("bare", "<?php ini_set('default_mimetype', ''); echo 'no type';");
    const Project missing = addSite("missing", "<?php http_response_code(404); echo 'No such page';");
    reload();

    EXPECT_EQ(configuration().probe(site), (SiteProbe{200, "<h1>Shop</h1>", "text/plain; charset=utf-8"}));
    // The page's own marker is part of its body; curl's comes last.
    EXPECT_EQ(probeSite(runner, marker),
              (SiteProbe{200, "before\n__FENMARL_WORKS_PROBE__999\nfake\nafter", "text/plain;charset=UTF-8"}));
    EXPECT_EQ(probeSite(runner, bare), (SiteProbe{200, "no type", ""}));
    // An error page is an answer, not a failure.
    EXPECT_EQ(probeSite(runner, missing), (SiteProbe{404, "No such page", "text/html; charset=UTF-8"}));
}

TEST_F(SiteProbesUnderNginx, ContentProbeFailsOnAnOversizedPageAndOnASilentPort) {
    const Project big = addSite("big", "");
    writeFile(folder / "big/public/index.html", std::string(70'000, 'x'));
    reload();
    const std::string oversized = messageOf([&] { probeSite(runner, big); });
    EXPECT_EQ(oversized.rfind("Check big.test exited with status 63. ", 0), 0U) << oversized;

    Project silent = site;
    silent.httpPort = testing::freeLoopbackPort();
    const std::string refused = messageOf([&] { probeSite(runner, silent); });
    EXPECT_EQ(refused.rfind("Check shop.test exited with status 7. ", 0), 0U) << refused;
}

TEST_F(SiteProbesUnderNginx, ReloadWaitReturnsAtTheFirstAnswerAndGivesUpAfterEightChecks) {
    waitForSiteReload(runner, site, recording());
    EXPECT_EQ(curlRuns(), 1U);
    EXPECT_TRUE(pauses.empty());

    calls.clear();
    Project ghost = site;
    ghost.hostname = "ghost.test";
    EXPECT_EQ(messageOf([&] { waitForSiteReload(runner, ghost, recording()); }), reloadMessage);
    EXPECT_EQ(curlRuns(), 8U);
    EXPECT_EQ(pauses, std::vector<milliseconds>(8, milliseconds(400)));
}

TEST_F(SiteProbesUnderNginx, ReloadWaitSeesASiteThatArrivesDuringAPause) {
    fs::create_directories(folder / "late/public");
    Project late = Project::make("Late", folder / "late", folder / "late/public", "late.test", nginx->port(),
                                 "homebrew:php", "homebrew:nginx");
    waitForSiteReload(runner, late, [&](milliseconds duration) {
        pauses.push_back(duration);
        if (pauses.size() == 2) {
            nginx->writeServer("late.conf", configuration().serverBlock(late, php->pools().front().listen));
            reload();
        }
    });
    EXPECT_EQ(curlRuns(), 3U);
    EXPECT_EQ(pauses.size(), 2U);
}

TEST_F(SiteProbesUnderNginx, RemovalWaitReturnsOnceTheSiteIsGoneAndNamesTheAddressWhileItStays) {
    EXPECT_EQ(messageOf([&] { waitForSiteRemoval(runner, site, recording()); }),
              "Nginx is still serving shop.test at port " + std::to_string(site.httpPort) + ".");
    EXPECT_EQ(curlRuns(), 8U);
    EXPECT_EQ(pauses, std::vector<milliseconds>(8, milliseconds(400)));

    nginx->removeServer("shop.conf");
    reload();
    calls.clear();
    pauses.clear();
    waitForSiteRemoval(runner, site, recording());
    EXPECT_EQ(curlRuns(), 1U);
    EXPECT_TRUE(pauses.empty());
}

TEST_F(SiteProbesUnderNginx, TLSChecksAcceptOnlyTheSitesOwnAuthority) {
    if (::access(plain.paths().openssl.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "Debian's openssl is needed.";
    }
    Project secure = addSite("secure", "<?php echo 'secure';");
    secure.https = true;
    const LocalTLS tls(plain, StateStore(folder / "state"));
    const LocalTLSMaterial material = tls.prepare(secure);
    // A stranger's authority, made the same way.
    fs::create_directories(folder / "stranger/public");
    const LocalTLSMaterial stranger =
        tls.prepare(Project::make("Stranger", folder / "stranger", folder / "stranger/public", "stranger.test", 18080,
                                  "homebrew:php", "homebrew:nginx"));

    // The generated TLS lines, on a free port in place of the shared TLS port.
    const int tlsPort = testing::freeLoopbackPort();
    std::string block =
        ProjectConfiguration::addingTLS(configuration().serverBlock(secure, php->pools().front().listen), material);
    const std::string listener = "127.0.0.1:" + std::to_string(LocalTLS::upstreamPort) + " ssl";
    ASSERT_NE(block.find(listener), std::string::npos) << block;
    block.replace(block.find(listener), listener.size(), "127.0.0.1:" + std::to_string(tlsPort) + " ssl");
    nginx->writeServer("secure.conf", block);
    reload();

    EXPECT_TRUE(servesTLSThrough(runner, secure, tlsPort, material));
    EXPECT_TRUE(configuration().routesHTTPS(secure, tlsPort));
    EXPECT_FALSE(servesTLSThrough(runner, secure, tlsPort, stranger));
    // Plain HTTP still answers on the site's own port.
    EXPECT_TRUE(servesNamed(runner, secure));

    calls.clear();
    waitForSiteTLS(runner, secure, material, recording(), tlsPort);
    EXPECT_EQ(curlRuns(), 1U);
    EXPECT_TRUE(pauses.empty());

    calls.clear();
    EXPECT_EQ(messageOf([&] { waitForSiteTLS(runner, secure, stranger, recording(), tlsPort); }),
              "The reloaded Nginx did not serve the site\u2019s TLS certificate and route on port " +
                  std::to_string(tlsPort) + ".");
    EXPECT_EQ(curlRuns(), 8U);
    EXPECT_EQ(pauses, std::vector<milliseconds>(8, milliseconds(300)));
}

TEST_F(SiteProbesUnderNginx, PortCheckLetsTheRunningNginxKeepItsPort) {
    if (::access(lsofProgram, X_OK) != 0) {
        GTEST_SKIP() << "Debian's lsof is needed.";
    }
    const int master = testing::pidFromFile(nginx->prefix() + "/nginx.pid");
    const std::string taken = "TCP port " + std::to_string(nginx->port()) +
                              " is already in use on loopback or a wildcard address. Choose a different project port.";
    EXPECT_EQ(messageOf([&] { checkTCPPort(runner, nginx->port(), master); }), "(no error)");
    EXPECT_EQ(messageOf([&] { checkTCPPort(runner, nginx->port(), std::nullopt); }), taken);
    // A worker holds the listener too, but only the running Nginx's own id is taken as the owner.
    EXPECT_EQ(messageOf([&] { checkTCPPort(runner, nginx->port(), master + 100000); }), taken);
}

class PortCheckUnderLsof : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(lsofProgram, X_OK) != 0) {
            GTEST_SKIP() << "Debian's lsof is needed.";
        }
    }

    std::string check(int port) const {
        return messageOf([&] { checkTCPPort(runner, port, std::nullopt); });
    }
    static std::string taken(int port) {
        return "TCP port " + std::to_string(port) +
               " is already in use on loopback or a wildcard address. Choose a different project port.";
    }

    TemporaryDirectory folder;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
};

TEST_F(PortCheckUnderLsof, OnlyLoopbackAndWildcardListenersTakeThePort) {
    const struct {
        std::string address;
        bool blocks;
    } cases[] = {
        {"127.0.0.1", true}, {"0.0.0.0", true}, {"::", true}, {"127.0.0.2", false}, {"::1", false},
    };
    for (const auto& item : cases) {
        const int port = testing::freeLoopbackPort();
        EXPECT_EQ(check(port), "(no error)") << item.address; // nobody listens yet
        const Listener listener(item.address, port);
        if (!listener.listening()) {
            // A machine without IPv6 has no such listener to show.
            EXPECT_NE(item.address.find(':'), std::string::npos) << "Cannot listen on " << item.address;
            continue;
        }
        EXPECT_EQ(check(port), item.blocks ? taken(port) : "(no error)") << item.address;
        // This process listens, so it is the owner lsof names.
        EXPECT_EQ(messageOf([&] { checkTCPPort(runner, port, static_cast<int>(::getpid())); }), "(no error)")
            << item.address;
    }
}

// lsof run by this account lists nothing of another account's processes: it answers a port held by one
// with status 1 and not a word, as the stand-in does. The address itself still tells that it is taken.
TEST_F(PortCheckUnderLsof, AListenerLsofCannotSeeStillTakesThePort) {
    PlatformPaths paths = PlatformPaths::linux(folder.path());
    paths.lsof = testing::writeScript(folder / "lsof", "exit 1\n");
    const CommandRunner blind(folder.path(), paths);
    for (const std::string address : {"127.0.0.1", "0.0.0.0"}) {
        const int port = testing::freeLoopbackPort();
        EXPECT_EQ(messageOf([&] { checkTCPPort(blind, port, std::nullopt); }), "(no error)") << address;
        const Listener listener(address, port);
        ASSERT_TRUE(listener.listening()) << address;
        EXPECT_EQ(messageOf([&] { checkTCPPort(blind, port, std::nullopt); }), taken(port)) << address;
        // This process is no stranger: an owner lsof cannot name is another account's only, and this
        // one's own descriptors show its listener.
        EXPECT_EQ(messageOf([&] { checkTCPPort(blind, port, static_cast<int>(::getpid())); }), "(no error)")
            << address;
    }
}

// The owner's own listener is found without lsof, and only on the addresses that take the port.
TEST_F(PortCheckUnderLsof, TheOwnersListenerIsReadFromItsOwnDescriptors) {
    const struct {
        std::string address;
        bool owns;
    } cases[] = {
        {"127.0.0.1", true}, {"0.0.0.0", true}, {"::", true}, {"127.0.0.2", false}, {"::1", false},
    };
    for (const auto& item : cases) {
        const int port = testing::freeLoopbackPort();
        const Listener listener(item.address, port);
        if (!listener.listening()) {
            EXPECT_NE(item.address.find(':'), std::string::npos) << "Cannot listen on " << item.address;
            continue;
        }
        EXPECT_EQ(listensOnLoopbackPort(::getpid(), port), item.owns) << item.address;
        EXPECT_FALSE(listensOnLoopbackPort(::getpid(), port == 65535 ? 65534 : port + 1)) << item.address;
        // Another process holds no such descriptor.
        EXPECT_FALSE(listensOnLoopbackPort(::getppid(), port)) << item.address;
    }
}

// lsof reads every process on the machine to name whoever listens, so it is asked only about a port the
// socket tables show a listener on at 127.0.0.1 or a wildcard address.
TEST_F(PortCheckUnderLsof, LsofIsAskedOnlyAboutAPortTheSocketTablesShowAListenerOn) {
    std::vector<CommandCall> calls;
    const CommandRunner recording = runner.withObserver([&](const CommandCall& call) { calls.push_back(call); });
    const struct {
        std::string address; // of the listener; none when empty
        bool asked;
    } cases[] = {{"", false}, {"127.0.0.2", false}, {"0.0.0.0", true}};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.address.empty() ? "nobody listens" : item.address);
        calls.clear();
        const int port = testing::freeLoopbackPort();
        std::optional<Listener> listener;
        if (!item.address.empty()) {
            listener.emplace(item.address, port);
            ASSERT_TRUE(listener->listening());
        }

        EXPECT_EQ(messageOf([&] { checkTCPPort(recording, port, std::nullopt); }),
                  item.asked ? taken(port) : "(no error)");

        if (!item.asked) {
            EXPECT_TRUE(calls.empty()) << calls.front().executable;
            continue;
        }
        ASSERT_EQ(calls.size(), 1U);
        EXPECT_EQ(calls[0].executable, runner.paths().lsof);
        EXPECT_EQ(calls[0].arguments,
                  (std::vector<std::string>{"-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN", "-Fpn"}));
        EXPECT_EQ(calls[0].timeout, 4.0);
        EXPECT_EQ(calls[0].limit, 32'000U);
    }
}

TEST_F(PortCheckUnderLsof, AnLsofThatComplainsIsReportedWithThePortsLabel) {
    // lsof refuses the port with status 1 and a message, which is not "nothing listens".
    const std::string message = check(-5);
    EXPECT_EQ(message.rfind("Check TCP port -5 exited with status 1. ", 0), 0U) << message;
}

} // namespace
} // namespace fenmarl
