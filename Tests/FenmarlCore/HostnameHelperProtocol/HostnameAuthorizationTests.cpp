// Obtaining the hostname authorization in the application and re-checking it in the helper against
// the kernel-verified peer of the connection the form came in on. This test program plays the
// helper; the application is either this program itself (the two ends of a socket pair) or a
// signed-peer child that obtains its own grant and sends the form over a real connection.

#include "FenmarlCore/HostnameHelperProtocol/HostnameAuthorization.hpp"
#include "Support/AdministratorAnswer.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/SignedPeer.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fenmarl {
namespace {

using namespace std::chrono_literals;
using testing::messageOf;

constexpr const char* invalid = "The helper received an invalid authorization.";
constexpr const char* unverifiable = "The helper could not verify macOS authorization.";
constexpr const char* declined = "Administrator authorization expired or was declined.";

using Answer = testing::AdministratorAnswer;
using testing::ownGroup;

std::uint64_t ownStartTime() {
    const int folder = ::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto startTime = processStartTime(folder);
    ::close(folder);
    return startTime.value_or(0);
}

// An external form written byte by byte in the documented layout.
std::string form(std::uint32_t pid, std::uint64_t startTime, std::uint32_t uid,
                 std::chrono::system_clock::time_point granted, std::uint32_t nonce = 0x5eed) {
    std::string bytes = "FWA1";
    const auto put = [&](std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    put(pid, 4);
    put(startTime, 8);
    put(uid, 4);
    put(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(granted.time_since_epoch()).count()),
        8);
    put(nonce, 4);
    return bytes;
}

class HostnameAuthorizationTest : public ::testing::Test {
protected:
    HostnameAuthorizationTest() {
        paths.administratorsGroup = ownGroup();
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    }
    ~HostnameAuthorizationTest() override {
        ::close(pair[0]);
        ::close(pair[1]);
    }

    // This process as the helper sees it on the pair: the peer that made its own forms.
    PeerProcess self() const { return PeerProcess::ofConnection(pair[0]).value(); }

    // The sentence of the helper's check, and whether the protected action ran.
    std::pair<std::string, bool> validate(std::string bytes, const PeerProcess& peer) {
        bool ran = false;
        const auto message = messageOf(
            [&] { HostnameAuthorization::withValidatedGrant(std::move(bytes), peer, paths, [&] { ran = true; }); });
        return {message, ran};
    }

    PlatformPaths paths = PlatformPaths::linux("/nonexistent-root");
    int pair[2] = {-1, -1};
};

TEST_F(HostnameAuthorizationTest, RequestAsksOnceForTheNamedHostAndGivesAFormOf32Bytes) {
    Answer yes(true);
    const auto authorization = HostnameAuthorization::request("shop.site.test", yes, paths);
    EXPECT_EQ(yes.prompts, std::vector<std::string>{"Allow Kestrow to map shop.site.test to 127.0.0.1."});
    const std::string bytes = authorization.externalForm();
    EXPECT_EQ(bytes.size(), 32U);
    EXPECT_EQ(validate(bytes, self()), std::make_pair(std::string("(no error)"), true));
}

TEST_F(HostnameAuthorizationTest, RequestRefusalsHaveTheirSentences) {
    for (const std::string name : {"Shop.test", "shop.example", "shop.test.", "test"}) {
        Answer yes(true);
        EXPECT_EQ(messageOf([&] { HostnameAuthorization::request(name, yes, paths); }),
                  "Enter a lowercase .test hostname.")
            << name;
        EXPECT_TRUE(yes.prompts.empty()) << "asked about " << name;
    }
    Answer no(false);
    EXPECT_EQ(messageOf([&] { HostnameAuthorization::request("shop.test", no, paths); }),
              "Hostname authorization was canceled.");
    Answer yes(true);
    paths.administratorsGroup = "kestrow-no-such-group";
    EXPECT_EQ(messageOf([&] { HostnameAuthorization::request("shop.test", yes, paths); }),
              "macOS declined administrator authorization for the hostname.");
}

TEST_F(HostnameAuthorizationTest, FormsOfAnotherLengthOrShapeNeverRunTheAction) {
    Answer yes(true);
    const std::string good = HostnameAuthorization::request("shop.test", yes, paths).externalForm();
    const struct {
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"", invalid},
        {good.substr(0, 31), invalid},
        {good + '\0', invalid},
        {good + good, invalid},
        {std::string(32, '\0'), unverifiable},
        {"FWA2" + good.substr(4), unverifiable},
        {good.substr(0, 20) + std::string(8, '\0') + good.substr(28), unverifiable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validate(c.bytes, self()), std::make_pair(std::string(c.expected), false)) << c.bytes.size();
    }
}

TEST_F(HostnameAuthorizationTest, StaleForeignAndNonAdministratorFormsAreDeclined) {
    const auto now = std::chrono::system_clock::now();
    const auto pid = static_cast<std::uint32_t>(::getpid());
    const auto uid = static_cast<std::uint32_t>(::getuid());
    const std::uint64_t start = ownStartTime();
    const struct {
        const char* name;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"fresh", form(pid, start, uid, now - 1s), true},
        {"nearly five minutes old", form(pid, start, uid, now - 4min - 50s), true},
        {"over five minutes old", form(pid, start, uid, now - 5min - 10s), false},
        {"granted in the future", form(pid, start, uid, now + 1min), false},
        {"an earlier process with this pid", form(pid, start - 1, uid, now), false},
        {"another process", form(pid == 1 ? 2 : 1, start, uid, now), false},
        {"another user", form(pid, start, uid + 1, now), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validate(c.bytes, self()),
                  std::make_pair(std::string(c.accepted ? "(no error)" : declined), c.accepted))
            << c.name;
    }
    // A fresh form of the peer itself, once its user is no administrator any more.
    paths.administratorsGroup = "kestrow-no-such-group";
    EXPECT_EQ(validate(form(pid, start, uid, now), self()), std::make_pair(std::string(declined), false));
}

TEST_F(HostnameAuthorizationTest, TheActionsErrorPassesThroughUnchanged) {
    Answer yes(true);
    const std::string bytes = HostnameAuthorization::request("shop.test", yes, paths).externalForm();
    EXPECT_EQ(messageOf([&] {
                  HostnameAuthorization::withValidatedGrant(bytes, self(), paths,
                                                            [] { throw FenmarlError("The hosts file moved."); });
              }),
              "The hosts file moved.");
}

TEST_F(HostnameAuthorizationTest, AFormCountsOnlyOnTheConnectionOfTheProcessThatObtainedIt) {
    testing::PeerListener listener;
    testing::ConnectedPeer granting(testing::signedPeerProgram("signed-peer"), listener, {"grant", ownGroup()});
    const std::string bytes = granting.read(32);
    const auto grantingPeer = PeerProcess::ofConnection(granting.connection());
    ASSERT_TRUE(grantingPeer.has_value());
    EXPECT_EQ(validate(bytes, *grantingPeer), std::make_pair(std::string("(no error)"), true));

    // The same bytes replayed by another process, and by this one.
    testing::ConnectedPeer other(testing::signedPeerProgram("signed-peer"), listener);
    const auto otherPeer = PeerProcess::ofConnection(other.connection());
    ASSERT_TRUE(otherPeer.has_value());
    EXPECT_EQ(validate(bytes, *otherPeer), std::make_pair(std::string(declined), false));
    EXPECT_EQ(validate(bytes, self()), std::make_pair(std::string(declined), false));
}

} // namespace
} // namespace fenmarl
