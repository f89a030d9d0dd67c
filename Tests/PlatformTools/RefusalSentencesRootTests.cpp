// A root service that turns a request away says why, and the clients show its sentence as it is:
// the authorization client (behind the Login Items window and the hostname flow) and launchctl.

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/HostnameHelperProtocol/HostnameAuthorization.hpp"
#include "Platform/Authorization.hpp"
#include "Platform/AuthorizationProtocol.hpp"
#include "Platform/PlatformPaths.hpp"
#include "Platform/ServiceSocket.hpp"
#include "Support/AdministratorAnswer.hpp"
#include "Support/HostChecks.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/SubordinateIds.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestAccounts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* waitSentence = "Earlier password checks of this account are still under way. Try again in a "
                                     "moment.";

bool inPrivateNamespaces() {
    return ::geteuid() == 0 && etcIsPrivateCopy();
}

// An authorization service in the helpers' run folder (a private /run) that refuses every request
// with `sentence`, as the real one does when the asking account is over its share.
class RefusingAuthorizationService {
public:
    explicit RefusingAuthorizationService(std::string sentence)
        : sentence_(std::move(sentence)), listener_(openListener()) {
        serving_ = std::thread([this] {
            listener_->serve([](const PeerProcess&) { return true; },
                             [this](const PeerProcess&, std::vector<std::string>&) {
                                 return std::optional(ServiceSocket::refusal(sentence_));
                             });
        });
    }
    ~RefusingAuthorizationService() {
        listener_->stop();
        serving_.join();
    }
    RefusingAuthorizationService(const RefusingAuthorizationService&) = delete;
    RefusingAuthorizationService& operator=(const RefusingAuthorizationService&) = delete;

private:
    static std::optional<ServiceListener> openListener() {
        int error = 0;
        auto listener = ServiceListener::open(PlatformPaths::current().helperRunDirectory, authorizationServiceName,
                                              AccountOfPeer(), error);
        if (!listener) {
            throw std::runtime_error("cannot listen: " + std::to_string(error));
        }
        return listener;
    }

    std::string sentence_;
    std::optional<ServiceListener> listener_;
    std::thread serving_;
};

TEST(RefusalSentences, TheAuthorizationServicesRefusalReachesTheLoginItemsWindowAndTheHostnameFlow) {
    if (!inPrivateNamespaces()) {
        GTEST_SKIP() << "runs only as root in private namespaces (the root stage of scripts/test)";
    }
    ASSERT_EQ(::mount("kestrow-run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0);
    const RefusingAuthorizationService service(waitSentence);
    const std::string runDirectory = PlatformPaths::current().helperRunDirectory;

    // What the Login Items window asks through: the status and the service's own sentence.
    auto reference = AuthorizationReference::create();
    ASSERT_TRUE(reference.has_value());
    AdministratorAnswer typed("someone", "a password");
    EXPECT_EQ(
        reference->obtainAdministratorRight(AuthorizationRight::mapping("site.test"), "Allow it.", typed, runDirectory),
        AuthorizationStatus::refused);
    EXPECT_EQ(reference->refusal(), waitSentence);
    EXPECT_FALSE(reference->externalForm().has_value());

    // The hostname flow's sentence is the service's.
    AdministratorAnswer again("someone", "a password");
    try {
        HostnameAuthorization::request("site.test", again, PlatformPaths::current());
        ADD_FAILURE() << "a refused request grants nothing";
    } catch (const FenmarlError& error) {
        EXPECT_EQ(std::string(error.what()), waitSentence);
    }
}

TEST(RefusalSentences, LaunchctlShowsWhyTheSupervisorTurnedItsConnectionAway) {
    if (!inPrivateNamespaces() || !fs::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "runs only as root in private namespaces (the root stage of scripts/test)";
    }
    const TestAccount account = existingAccount("kestrow-test");
    LaunchdFixture launchd(LaunchdOptions{1, 1});
    fs::permissions(launchd.base(), fs::perms(0711));
    const std::string shared = launchd.base() + "/shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chown(shared.c_str(), account.uid, account.gid), 0);
    // 200 of the account's subordinate ids each hold a silent connection and take another as soon as
    // the supervisor hangs up on one: the account's share is always full.
    const std::string output = shared + "/holder.out";
    const auto holder = underSubordinateIds(account, {"hold", launchd.root() + "/var/run/launchd.sock", "200"}, output);
    holder->waitUntil([&] { return connectionsHeld(output) == 200; }, "the 200 connections",
                      [&] { return readFileOrEmpty(output); }, std::chrono::seconds(60));

    std::vector<std::string> line = asAccount(account);
    line.insert(line.end(), {launchd.paths().launchctl, "print", "system/test.absent"});
    int refusals = 0;
    for (int attempt = 0; attempt < 20 && refusals < 3; ++attempt) {
        const auto result = launchd.runner().run(line.front(), std::vector<std::string>(line.begin() + 1, line.end()),
                                                 {}, std::nullopt, 30, 100000, nullptr, std::nullopt);
        // Now and then the account's own request finds a place freed that instant, and is answered.
        if (result.code == 113) {
            continue;
        }
        EXPECT_EQ(result.code, 75) << result.stderr;
        EXPECT_EQ(result.stderr, std::string(ServiceSocket::accountBusy) + "\n");
        ++refusals;
    }
    EXPECT_EQ(refusals, 3) << "the account's share stays full";
    EXPECT_EQ(launchd.stop(), 0) << launchd.log();
}

} // namespace
} // namespace fenmarl::testing
