// A port held by another account, as the site's own account meets it: inside the root stage's private
// namespaces a child of this test becomes `nobody` and listens on 127.0.0.1:<port>, then the test
// itself becomes a standard account of the private /etc and runs Debian's nginx and lsof as that
// account. lsof then lists nothing for the port, as it does on a user's machine for a listener of root
// or of another user, so only the address itself can tell that the port is taken. The same holds
// while the running Nginx is root's: its listeners are as hidden as the stranger's, so they prove
// nothing about the port.

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Configuration/SiteFiles.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/HostChecks.hpp"
#include "Support/NginxServer.hpp"
#include "Support/PidFile.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SiteNginx.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestAccounts.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::messageOf;
using testing::NginxServer;
using testing::TemporaryDirectory;

constexpr const char* lsofProgram = "/usr/bin/lsof";

std::string portTaken(int port) {
    return "TCP port " + std::to_string(port) +
           " is already in use on loopback or a wildcard address. Choose a different project port.";
}

// Gives up root for good: supplementary groups, then group, then user.
void become(uid_t uid, gid_t gid) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
        throw std::runtime_error("cannot become uid " + std::to_string(uid));
    }
}

// Acts as `account` until it goes, keeping root as the saved user so that the test's fixtures end as
// root again. Acting so, the test has the account's rights alone (no capability is effective).
class ActingAs {
public:
    explicit ActingAs(const testing::TestAccount& account) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(account.gid, account.gid, 0) != 0 ||
            ::setresuid(account.uid, account.uid, 0) != 0) {
            throw std::runtime_error("cannot act as " + account.name);
        }
    }
    ~ActingAs() {
        if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0) {
            std::abort();
        }
    }
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;
};

// A child that becomes `uid` and listens on 127.0.0.1:`port` until the test ends (its end of a pipe
// closes). Construction returns once the child listens; throws when it cannot.
class ForeignListener {
public:
    ForeignListener(uid_t uid, gid_t gid, int port) {
        int ready[2];
        int hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipes for the listener");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            listenAs(uid, gid, port, ready[1], hold[0]);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        holdOpen_ = hold[1];
        char byte = 0;
        const bool listening = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!listening) {
            throw std::runtime_error("the other account's listener did not start");
        }
    }
    ~ForeignListener() {
        ::close(holdOpen_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

private:
    // In the child: only calls that are safe after fork, and an exit without the parent's handlers.
    [[noreturn]] static void listenAs(uid_t uid, gid_t gid, int port, int ready, int hold) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            ::_exit(2);
        }
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (socket < 0 || ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket, 4) != 0) {
            ::_exit(3);
        }
        const char byte = 1;
        if (::write(ready, &byte, 1) != 1) {
            ::_exit(4);
        }
        char ignored = 0;
        while (::read(hold, &ignored, 1) > 0) {
        }
        ::_exit(0);
    }

    pid_t pid_ = -1;
    int holdOpen_ = -1;
};

TEST(PortChangeAcrossAccounts, APortHeldByAnotherAccountIsRefusedBeforeTheSiteFileOrRegistrationChanges) {
    if (::geteuid() != 0 || !testing::etcIsPrivateCopy()) {
        GTEST_SKIP() << "Runs as root inside the private namespaces of the root stage.";
    }
    if (!NginxServer::installed() || !testing::installed(lsofProgram)) {
        GTEST_SKIP() << "Debian's nginx and lsof are needed.";
    }
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const testing::TestAccount owner = testing::makeTestAccount("kestrow-port-owner", false);
    // The namespace's network is this test's own, so any port serves; the other account holds it first.
    const int held = testing::freeLoopbackPort();
    const ForeignListener listener(nobody->pw_uid, nobody->pw_gid, held);
    become(owner.uid, owner.gid);

    TemporaryDirectory folder;
    const CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    // What the checking account's lsof shows of the held port: nothing, and no complaint either.
    const CommandResult seen = runner.run(lsofProgram, {"-nP", "-iTCP:" + std::to_string(held), "-sTCP:LISTEN", "-Fpn"},
                                          {}, std::nullopt, 10, 100'000, nullptr, std::nullopt);
    ASSERT_EQ(seen.code, 1);
    ASSERT_EQ(seen.stdout + seen.stderr, "");

    const NginxServer nginx;
    const int nginxPID = testing::pidFromFile(nginx.prefix() + "/nginx.pid");
    const ProjectConfiguration configuration{runner, StateStore(canonical(folder.path()) + "/state")};
    fs::create_directories(folder / "shop/public");
    const Project site = Project::make("Shop", canonical(folder / "shop"), canonical(folder / "shop/public"),
                                       "shop.test", testing::freeLoopbackPort(), "homebrew:php", "homebrew:nginx");
    const std::string sitePath = nginx.serversDirectory() + "/" + siteFileName(site);
    const std::string block = testing::withVersion(configuration.serverBlock(site, "127.0.0.1:9000"), "previous");
    const NginxContext context = testing::contextOf(nginx);
    const auto reload = [&] { testing::reloadAndSettle(nginx); };

    const struct {
        const char* name;
        std::optional<std::string> file;
    } cases[] = {
        {"a site with its block", block},
        {"a site without a block", std::nullopt},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        if (item.file) {
            FileImage::write(*item.file, sitePath, FileImage::read(sitePath), 0644);
        } else {
            fs::remove(sitePath);
        }
        reload();
        int saves = 0;

        EXPECT_EQ(messageOf([&] { configuration.changePort(site, held, context, nginxPID, reload, [&] { ++saves; }); }),
                  portTaken(held));

        EXPECT_EQ(saves, 0);
        if (item.file) {
            EXPECT_EQ(testing::readFile(sitePath), *item.file);
        } else {
            EXPECT_FALSE(fs::exists(sitePath));
        }
        EXPECT_TRUE(testing::journalEntries(configuration.store.directory + "/Configuration Journal").empty());
        const std::string backups = configuration.store.directory + "/Backups";
        EXPECT_TRUE(!fs::exists(backups) || fs::is_empty(backups));
    }
}

// A Nginx run by root holds its listeners where the site's account cannot look, so the port check may
// not take a refused bind for that Nginx's own: a stranger's listener is refused all the same.
TEST(PortChangeAcrossAccounts, APortHeldByAnotherAccountIsRefusedWhileTheRunningNginxIsRoots) {
    if (::geteuid() != 0 || !testing::etcIsPrivateCopy()) {
        GTEST_SKIP() << "Runs as root inside the private namespaces of the root stage.";
    }
    if (!NginxServer::installed() || !testing::installed(lsofProgram)) {
        GTEST_SKIP() << "Debian's nginx and lsof are needed.";
    }
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const testing::TestAccount owner = testing::makeTestAccount("kestrow-port-owner", false);
    const int held = testing::freeLoopbackPort();
    const ForeignListener listener(nobody->pw_uid, nobody->pw_gid, held);

    // Root's Nginx, whose files the site's account may read but not change.
    const NginxServer nginx;
    const int nginxPID = testing::pidFromFile(nginx.prefix() + "/nginx.pid");
    fs::permissions(nginx.prefix(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    TemporaryDirectory folder;
    fs::create_directories(folder / "shop/public");
    fs::create_directories(folder / "blog/public");
    const CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    const ProjectConfiguration configuration{runner, StateStore(canonical(folder.path()) + "/state")};
    const Project withBlock = Project::make("Shop", canonical(folder / "shop"), canonical(folder / "shop/public"),
                                            "shop.test", testing::freeLoopbackPort(), "homebrew:php", "homebrew:nginx");
    const Project withoutBlock = Project::make("Blog", canonical(folder / "blog"), canonical(folder / "blog/public"),
                                               "blog.test", testing::freeLoopbackPort(), "homebrew:php",
                                               "homebrew:nginx");
    const std::string blockPath = nginx.serversDirectory() + "/" + siteFileName(withBlock);
    const std::string block = configuration.serverBlock(withBlock, "127.0.0.1:9000");
    FileImage::write(block, blockPath, std::nullopt, 0644);
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
        ASSERT_EQ(::lchown(entry.path().c_str(), owner.uid, owner.gid), 0) << entry.path();
    }
    ASSERT_EQ(::chown(folder.path().c_str(), owner.uid, owner.gid), 0);
    const NginxContext context = testing::contextOf(nginx);

    const ActingAs acting(owner);
    ASSERT_NE(::kill(nginxPID, 0), 0) << "the site's account can reach root's Nginx";
    const struct {
        const char* name;
        const Project& site;
    } cases[] = {
        {"a site with its block", withBlock},
        {"a site without a block", withoutBlock},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        int saves = 0;

        EXPECT_EQ(messageOf([&] {
                      configuration.changePort(item.site, held, context, nginxPID, [] {}, [&] { ++saves; });
                  }),
                  portTaken(held));

        EXPECT_EQ(saves, 0);
    }
    EXPECT_EQ(testing::readFile(blockPath), block);
    EXPECT_EQ(testing::folderFiles(nginx.serversDirectory()).size(), 2U) << "only the fixture's server and the block";
    EXPECT_TRUE(testing::journalEntries(configuration.store.directory + "/Configuration Journal").empty());
}

} // namespace
} // namespace fenmarl
