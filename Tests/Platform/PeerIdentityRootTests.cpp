// Who a root helper serves, as the connection proves it: a listener that admits only the signed
// client (the application's identifier and the test team), and the ways an unprivileged account tries
// to get a request past it: writing the request before executing the signed client, sharing the
// connection with a process of its own, loader variables, a debugger, and libraries it could write.
// The signed client is a root-owned copy of service-client; its copy in the build tree, owned by the
// user who built it, is an unsigned program.

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "Platform/CodeIdentity.hpp"
#include "Platform/ServiceSocket.hpp"
#include "Support/Eventually.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::readFileOrEmpty;
using testing::ServerProcess;
using testing::writeFile;

constexpr uid_t user = 61003;
const std::string requirement = "anchor apple generic and identifier \"fenmarl.workspace.manager\" and "
                                "certificate leaf[subject.OU] = \"" FENMARL_TEST_TEAM "\"";

std::string child(const std::string& name) {
    return std::string(FENMARL_TEST_CHILDREN) + "/" + name;
}

// A shared library of the system that the client does not load by itself.
std::string systemLibrary() {
    for (const char* path :
         {"/usr/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/aarch64-linux-gnu/libz.so.1", "/lib/libz.so.1"}) {
        if (fs::exists(path)) {
            return fs::canonical(path).string();
        }
    }
    return {};
}

class PeerIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv") || systemLibrary().empty()) {
            GTEST_SKIP() << "runs only as root with setpriv and zlib (the root stage of scripts/test)";
        }
        ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
        signedClient = install(child("service-client"), folder / "service-client");
        ASSERT_EQ(::mkdir(userFolder.c_str(), 0755), 0);
        ASSERT_EQ(::chown(userFolder.c_str(), user, user), 0);

        int error = 0;
        auto opened = ServiceListener::open(folder / "run", "identity.service", AccountOfPeer(), error);
        ASSERT_TRUE(opened.has_value()) << std::strerror(error);
        listener.emplace(std::move(*opened));
        server = std::thread([this] {
            listener->serve(
                [this](const PeerProcess& peer) {
                    const bool admitted = peerSatisfiesRequirement(peer, requirement);
                    admissions += admitted ? 1 : 0;
                    return admitted;
                },
                [this](const PeerProcess&, std::vector<std::string>&) {
                    ++handled;
                    return std::optional(std::vector<std::string>{"ok"});
                });
        });
    }

    void TearDown() override {
        if (listener) {
            listener->stop();
            server.join();
        }
    }

    static std::string install(const std::string& source, const std::string& copy, uid_t owner = 0,
                               mode_t mode = 0755) {
        fs::copy_file(source, copy);
        EXPECT_EQ(::chown(copy.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(copy.c_str(), mode), 0);
        return copy;
    }

    // The command as the unprivileged account, with `environment` added to the runner's base one.
    std::vector<std::string> asUser(const std::vector<std::string>& command,
                                    const std::map<std::string, std::string>& environment = {}) const {
        std::vector<std::string> line{"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                      "--clear-groups", "--", "/usr/bin/env"};
        for (const auto& [name, value] : environment) {
            line.push_back(name + "=" + value);
        }
        line.insert(line.end(), command.begin(), command.end());
        return line;
    }

    // What the command prints, run as the unprivileged account.
    std::string run(const std::vector<std::string>& command,
                    const std::map<std::string, std::string>& environment = {}) const {
        const auto result = runner.run("/usr/bin/setpriv", asUser(command, environment), {}, std::nullopt, 60, 100'000,
                                       nullptr, std::nullopt);
        EXPECT_EQ(result.code, 0) << result.stderr;
        return result.stdout;
    }

    std::string socket() const { return listener->path(); }

    testing::TemporaryDirectory folder;
    std::string userFolder = folder / "user";
    std::string signedClient;
    std::optional<ServiceListener> listener;
    std::thread server;
    std::atomic<int> admissions{0};
    std::atomic<int> handled{0};
    CommandRunner runner{"/", PlatformPaths::current()};
};

TEST_F(PeerIdentity, AProgramThatExecutesTheSignedClientAfterWritingItsRequestIsNeverServed) {
    // The unsigned program writes a whole request, then executes the signed client, which keeps the
    // connection open without using it.
    for (int attempt = 0; attempt < 200; ++attempt) {
        run({child("service-client"), "race", socket(), signedClient, "linger", "50"});
    }
    // Or a process it forked keeps the connection, reads the nonce meant for the signed client and
    // answers with it.
    for (int attempt = 0; attempt < 50; ++attempt) {
        run({child("service-client"), "relay", socket(), signedClient, "linger", "300"});
    }
    EXPECT_EQ(handled.load(), 0) << admissions.load() << " connections were admitted as the signed client";
    // The signed client's own request is served.
    EXPECT_EQ(run({signedClient, "call", socket(), "ping"}), "replied ok\n");
    EXPECT_EQ(handled.load(), 1);
}

TEST_F(PeerIdentity, TheSignedClientIsServedOnlyWhileNoOneElsesCodeCanActInIt) {
    const std::string library = systemLibrary();
    const std::string name = fs::path(library).filename();
    // The system's library, copied where the account can write: the file itself, or its folder.
    const std::string usersLibrary = install(library, userFolder + "/" + name, user, 0644);
    const std::string rootsLibraryInUsersFolder = install(library, userFolder + "/root-" + name, 0, 0644);
    const std::string sharedFolder = folder / "shared";
    ASSERT_EQ(::mkdir(sharedFolder.c_str(), 0775), 0);
    ASSERT_EQ(::chmod(sharedFolder.c_str(), 0775), 0);
    const std::string libraryInSharedFolder = install(library, sharedFolder + "/" + name, 0, 0644);
    const std::string rootFolder = folder / "libraries";
    ASSERT_EQ(::mkdir(rootFolder.c_str(), 0755), 0);
    const std::string rootsLibrary = install(library, rootFolder + "/" + name, 0, 0644);
    const std::string groupWritableLibrary = install(library, rootFolder + "/writable-" + name, 0, 0664);
    const std::string usersData = writeFile(userFolder + "/data", std::string(8192, 'd'));
    ASSERT_EQ(::chown(usersData.c_str(), user, user), 0);

    const std::vector<std::string> call{signedClient, "call", socket(), "ping"};
    const auto callWith = [&](const std::vector<std::string>& options) {
        std::vector<std::string> line{signedClient, "call"};
        line.insert(line.end(), options.begin(), options.end());
        line.insert(line.end(), {socket(), "ping"});
        return line;
    };
    const struct {
        const char* name;
        std::vector<std::string> command;
        std::map<std::string, std::string> environment;
        std::string expected;
    } cases[] = {
        {"the signed client", call, {}, "replied ok\n"},
        {"the same program, not root's", {child("service-client"), "call", socket(), "ping"}, {}, "closed\n"},
        {"preloading the system's library", call, {{"LD_PRELOAD", library}}, "closed\n"},
        {"preloading the user's library", call, {{"LD_PRELOAD", usersLibrary}}, "closed\n"},
        {"a library path", call, {{"LD_LIBRARY_PATH", fs::path(library).parent_path()}}, "closed\n"},
        {"an audit library", call, {{"LD_AUDIT", library}}, "closed\n"},
        {"another loader variable", call, {{"LD_BIND_NOW", "1"}}, "closed\n"},
        {"loader tunables", call, {{"GLIBC_TUNABLES", "glibc.malloc.check=0"}}, "closed\n"},
        {"started by a debugger", {child("tracer"), "run", signedClient, "call", socket(), "ping"}, {}, "closed\n"},
        {"loading the user's library", callWith({"--load", usersLibrary}), {}, "closed\n"},
        {"loading root's library from the user's folder",
         callWith({"--load", rootsLibraryInUsersFolder}),
         {},
         "closed\n"},
        {"loading root's library from a group-writable folder",
         callWith({"--load", libraryInSharedFolder}),
         {},
         "closed\n"},
        {"loading a group-writable library", callWith({"--load", groupWritableLibrary}), {}, "closed\n"},
        {"loading root's library from root's folder", callWith({"--load", rootsLibrary}), {}, "replied ok\n"},
        // Data the account wrote is no code.
        {"reading the user's file through a mapping", callWith({"--map", usersData}), {}, "replied ok\n"},
    };
    int served = 0;
    for (const auto& c : cases) {
        const std::string outcome = run(c.command, c.environment);
        EXPECT_EQ(outcome, c.expected) << c.name;
        served += outcome == "replied ok\n" ? 1 : 0;
        EXPECT_EQ(handled.load(), served) << c.name;
    }
}

TEST_F(PeerIdentity, TheSignedClientsOwnAccountCannotAttachToIt) {
    const std::string output = folder / "client.log";
    ServerProcess client("/usr/bin/setpriv", asUser({signedClient, "linger", "20000"}), output);
    // Once it runs and has made itself undumpable, its /proc entries are root's.
    const auto runs = [](pid_t pid, const std::string& program) {
        std::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == program;
    };
    const std::string entry = "/proc/" + std::to_string(client.pid()) + "/environ";
    ASSERT_TRUE(eventually([&] {
        struct stat status {};
        return runs(client.pid(), signedClient) && ::stat(entry.c_str(), &status) == 0 && status.st_uid == 0;
    }));
    EXPECT_EQ(run({child("tracer"), "attach", std::to_string(client.pid())}), "refused: Operation not permitted\n");

    // A program of the account that stays dumpable can be attached.
    ServerProcess other("/usr/bin/setpriv", asUser({"/usr/bin/sleep", "20"}), folder / "other.log");
    ASSERT_TRUE(eventually([&] { return runs(other.pid(), "/usr/bin/sleep"); }));
    EXPECT_EQ(run({child("tracer"), "attach", std::to_string(other.pid())}), "attached\n");
}

} // namespace
} // namespace fenmarl
