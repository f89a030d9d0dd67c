// The whole product in one real window, as the account the tests run as on a fresh platform root:
// the first launch, the environment setup installing nginx, php and postgresql@15, then a Laravel
// site from the starter taken through its block, a PostgreSQL database, HTTPS that Chromium trusts,
// a port change, a service log read in Logs, and its removal. Each step checks the state from
// outside the application and leaves pictures of the pages and sheets it went through.
#include <cstdlib>
#include <optional>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/FixedPorts.hpp"
#include "Workspace/Frame/DrivenApplication.hpp"
#include "Workspace/Frame/ProductScenario.hpp"

namespace fenmarl::testing {
namespace {

std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// An answer longer than one read of the pipe (a log excerpt), whose end comes a moment later, is read
// whole rather than cut at the first read.
TEST(DrivenApplicationTests, ALongAnswerArrivingInPiecesIsReadWhole) {
    BackgroundProgram program("/bin/sh",
                              {"-c", "read command; printf '[1] '; head -c 10000 /dev/zero | tr '\\0' x; sleep 0.3; "
                                     "echo end; read wait"},
                              {"PATH=/usr/bin:/bin"});
    Driver driver(program);
    const std::string answer = driver.ask("text LogExcerpt");
    EXPECT_EQ(answer, std::string(10000, 'x') + "end");
}

TEST(ProductRoadWindowTests, TheWholeProductFromFirstLaunchToARemovedSite) {
    if (::getuid() == 0) {
        GTEST_SKIP() << "the window refuses changing work as root; the product road is the unprivileged user's";
    }
    // The root stage hands over a team-signed copy of the application, which it alone can make.
    const char* signedCopy = std::getenv("KESTROW_SIGNED_DRIVE");
    if (const std::vector<std::string> missing = ProductScenario::missingComponents(signedCopy != nullptr);
        !missing.empty()) {
        GTEST_SKIP() << "not installed: " << listed(missing);
    }
    FENMARL_REQUIRE_FIXED_PORTS(ProductScenario::fixedPorts());
    // scripts/refresh-pictures names the platform root of a user's window here, and runs the road as
    // an account whose home is as fresh as a new user's: the README's pictures show that window.
    const char* userRoot = std::getenv("KESTROW_USER_ROOT");
    const passwd* account = ::getpwuid(::getuid());
    ProductScenario scenario({.driveProgram = signedCopy ? signedCopy : KESTROW_DRIVE,
                              .screenshotFolder = FENMARL_SCREENSHOT_DIR,
                              .sourceDirectory = FENMARL_SOURCE_DIR,
                              .teamSignedCopy = signedCopy != nullptr,
                              .userPlaces = userRoot != nullptr && account != nullptr
                                                ? std::optional<UserPlaces>({.root = userRoot, .home = account->pw_dir})
                                                : std::nullopt});
    const auto expectNone = [&scenario](const Problems& problems, const char* step) {
        EXPECT_TRUE(problems.empty()) << step << ":\n  " << listed(problems) << "\n" << scenario.launchdLog();
        return problems.empty();
    };
    ASSERT_TRUE(expectNone(scenario.firstLaunch(), "first launch"));
    ASSERT_TRUE(expectNone(scenario.setUpEnvironment(), "environment setup"));
    ASSERT_TRUE(expectNone(scenario.addLaravelSite("blog"), "adding the Laravel site"));
    ASSERT_TRUE(expectNone(scenario.applyBlock(), "applying its block"));
    ASSERT_TRUE(expectNone(scenario.createAndLinkDatabase(), "creating and linking its database"));
    ASSERT_TRUE(expectNone(scenario.trustHTTPS(), "trusting its HTTPS"));
    ASSERT_TRUE(expectNone(scenario.changePort(), "changing its port"));
    EXPECT_TRUE(expectNone(scenario.readServiceLog(), "reading a service log"));
    EXPECT_TRUE(expectNone(scenario.visitSettings(), "the Settings page"));
    ASSERT_TRUE(expectNone(scenario.removeSite(), "removing the site"));
    // The site steps hold again for a fresh site in the same run, as a soak repeats them.
    EXPECT_TRUE(expectNone(scenario.siteSteps("shop"), "the site steps for a second site"));
}

} // namespace
} // namespace fenmarl::testing
