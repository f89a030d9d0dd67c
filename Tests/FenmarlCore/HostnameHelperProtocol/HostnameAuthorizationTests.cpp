// The hostname authorization's own sentences where the authorization service plays no part: names
// it refuses before asking, a cancelled prompt, a service that cannot be reached, and forms of the
// wrong length. Grants the service makes and consumes are tested as root
// (Tests/FenmarlHostnameHelper/HostnameDaemonRootTests.cpp).

#include "FenmarlCore/HostnameHelperProtocol/HostnameAuthorization.hpp"
#include "Support/AdministratorAnswer.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace fenmarl {
namespace {

using testing::messageOf;
using Answer = testing::AdministratorAnswer;

// Gives each test a run directory with no service in it and a connected socket pair that stands
// for a client of the helper.
class HostnameAuthorizationTest : public ::testing::Test {
protected:
    HostnameAuthorizationTest() {
        paths.helperRunDirectory = nowhere.path();
        // Both ends belong to this process, so the peer found through pair[0] is the test itself.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    }
    ~HostnameAuthorizationTest() override {
        ::close(pair[0]);
        ::close(pair[1]);
    }

    // The sentence of the helper's check, and whether the protected action ran.
    std::pair<std::string, bool> validate(std::string bytes) {
        const auto self = PeerProcess::ofConnection(pair[0]).value();
        // Set by the protected action alone. Returning it beside the message lets a test prove
        // that a refusal also kept the action from running.
        bool ran = false;
        const auto message = messageOf([&] {
            HostnameAuthorization::withValidatedGrant(std::move(bytes), "shop.test", self, paths, [&] { ran = true; });
        });
        return {message, ran};
    }

    testing::TemporaryDirectory nowhere;
    PlatformPaths paths = PlatformPaths::linux("/nonexistent-root");
    // If socketpair fails, the destructor closes -1, which does nothing but return an error.
    int pair[2] = {-1, -1};
};

TEST_F(HostnameAuthorizationTest, RequestRefusalsHaveTheirSentences) {
    // An uppercase letter, another top-level domain, a trailing dot, and the bare suffix with no
    // label before it.
    for (const std::string name : {"Shop.test", "shop.example", "shop.test.", "test"}) {
        Answer typed("someone", "a password");
        EXPECT_EQ(messageOf([&] { HostnameAuthorization::request(name, typed, paths); }),
                  "Enter a lowercase .test hostname.")
            << name;
        // No prompt was recorded, so the name is checked before the administrator is asked.
        EXPECT_TRUE(typed.prompts.empty()) << "asked about " << name;
    }
    // An answer built without a name and password acts as a cancelled prompt.
    Answer cancel;
    EXPECT_EQ(messageOf([&] { HostnameAuthorization::request("shop.site.test", cancel, paths); }),
              "Hostname authorization was canceled.");
    EXPECT_EQ(cancel.prompts, std::vector<std::string>{"Allow Kestrow to map shop.site.test to 127.0.0.1."});
    // This answer gets past the prompt, so the request goes on to the service and fails there.
    Answer typed("someone", "a password");
    EXPECT_EQ(messageOf([&] { HostnameAuthorization::request("shop.test", typed, paths); }),
              "The system could not create a hostname authorization request.");
}

TEST_F(HostnameAuthorizationTest, NoFormRunsTheActionWithoutTheService) {
    // Lengths 0, 31, 33 and 64 are refused for their size. Exactly 32 bytes pass that check and
    // fail at the next step, hence the different sentence.
    const struct {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"", "The helper received an invalid authorization."},
        {std::string(31, 'x'), "The helper received an invalid authorization."},
        {std::string(33, 'x'), "The helper received an invalid authorization."},
        {std::string(64, 'x'), "The helper received an invalid authorization."},
        {std::string(32, 'x'), "The helper could not verify the system\u2019s authorization."},
    };
    for (const auto& c : cases) {
        // The false half says the action did not run. A failure prints the length, which is what
        // tells the cases apart.
        EXPECT_EQ(validate(c.bytes), std::make_pair(std::string(c.expected), false)) << c.bytes.size();
    }
}

} // namespace
} // namespace fenmarl
