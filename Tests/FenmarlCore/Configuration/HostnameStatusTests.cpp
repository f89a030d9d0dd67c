// The resolver's answer classified, and the query run through the runner against scripted resolvers
// that answer what the real one cannot be made to: a failure, an endless answer.

#include "FenmarlCore/Configuration/HostnameStatus.hpp"

#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "Support/CallRecorder.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace fenmarl {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// LocalHostnameStatus; inside the unnamed namespace below it would not be found. It is static
// because another test file defines the same function.
static void PrintTo(const LocalHostnameStatus& status, std::ostream* out) {
    // Indexed by the numeric value of `kind`, so the order must follow the enumerators, and a new
    // kind needs its name here.
    static const char* const names[] = {"conflict", "mapped", "unmapped"};
    *out << names[static_cast<int>(status.kind)] << ::testing::PrintToString(status.addresses);
}

namespace {

namespace fs = std::filesystem;

using testing::CallRecorder;
using testing::messageOf;
using testing::TemporaryDirectory;
using testing::writeScript;

TEST(HostnameStatusTests, ResolverOutputIsClassifiedByItsAddressLines) {
    const struct {
        const char* what;
        std::string output;
        LocalHostnameStatus status;
    } cases[] = {
        {"loopback only", "name: shop.test\nip_address: 127.0.0.1\n\n", LocalHostnameStatus::mapped()},
        {"loopback in two entries",
         "name: shop.test\nip_address: 127.0.0.1\n\nname: shop.test\nip_address: 127.0.0.1\n",
         LocalHostnameStatus::mapped()},
        {"IPv6 loopback beside IPv4 loopback",
         "name: shop.test\nipv6_address: ::1\n\nname: shop.test\nip_address: 127.0.0.1\n\n",
         LocalHostnameStatus::conflict({"127.0.0.1", "::1"})},
        {"IPv6 loopback alone", "name: shop.test\nipv6_address: ::1\n\n", LocalHostnameStatus::conflict({"::1"})},
        {"another address, sorted and listed once",
         "name: shop.test\nip_address: 127.0.0.1\nip_address: 10.0.0.5\nip_address: 127.0.0.1\n\n"
         "name: shop.test\nip_address: 10.0.0.5\n",
         LocalHostnameStatus::conflict({"10.0.0.5", "127.0.0.1"})},
        {"another address only", "ip_address: 192.168.1.20\n", LocalHostnameStatus::conflict({"192.168.1.20"})},
        {"every word after the key", "ip_address: 127.0.0.1 10.0.0.5\n",
         LocalHostnameStatus::conflict({"10.0.0.5", "127.0.0.1"})},
        {"runs of blanks and a tab", "  ip_address:   127.0.0.1\t\r\n\tip_address:\t127.0.0.1\n",
         LocalHostnameStatus::mapped()},
        {"last line without a line feed", "name: shop.test\nip_address: 127.0.0.1", LocalHostnameStatus::mapped()},
        {"nothing at all", "", LocalHostnameStatus::unmapped()},
        {"a name line only", "name: shop.test\n\n", LocalHostnameStatus::unmapped()},
        {"a key without an address", "name: shop.test\nip_address:\nipv6_address:   \n",
         LocalHostnameStatus::unmapped()},
        {"keys that only look alike",
         "IP_ADDRESS: 10.0.0.5\nip_address 10.0.0.5\nip_address:10.0.0.5\nalias: ip_address: 10.0.0.5\n",
         LocalHostnameStatus::unmapped()},
    };
    for (const auto& item : cases) {
        // This overload takes the resolver's text and runs no command, so the table needs no
        // fixture.
        EXPECT_EQ(ProjectConfiguration::hostnameStatus(item.output), item.status) << item.what;
    }
}

// Runs the query for one valid site against a shell script put where the platform paths expect
// dscacheutil, with each command recorded on its way through the runner.
class HostnameQuery : public ::testing::Test {
protected:
    void SetUp() override {
        // The document root must exist, or the site is refused before the resolver is asked.
        fs::create_directories(folder / "shop/public");
        fs::create_directories(fs::path(plain.paths().dscacheutil).parent_path());
    }

    // A resolver at the platform's path that records its arguments and then runs `body`.
    void resolver(const std::string& body) const {
        // The shell's printf repeats its format for each argument, so the file shows where one
        // ends and the next begins. It is rewritten on each run, and the script's exit status is
        // the one `body` leaves.
        writeScript(plain.paths().dscacheutil, "printf '%s|' \"$@\" > '" + folder / "arguments" + "'\n" + body);
    }

    LocalHostnameStatus status() const { return configuration().hostnameStatus(site); }
    std::string failure() const {
        return messageOf([this] { configuration().hostnameStatus(site); });
    }
    ProjectConfiguration configuration() const { return ProjectConfiguration(runner, StateStore(folder / "state")); }

    // The order of these members matters: the paths below are built from `folder`, and `runner`
    // needs both `calls` and `plain` to exist first.
    TemporaryDirectory folder;
    CommandRunner plain{folder.path(), PlatformPaths::linux(folder.path())};
    CallRecorder calls;
    CommandRunner runner = calls.attach(plain);
    Project site = Project::make("Shop", folder / "shop", folder / "shop/public", "shop.test", 18080, "homebrew:php",
                                 "homebrew:nginx");
};

TEST_F(HostnameQuery, AsksForTheHostnameOnlyWithTheResolversLimits) {
    // The alias must not reach the resolver; the recorded arguments below hold the hostname alone.
    site.aliases = {"www.shop.test"};
    resolver("printf 'name: shop.test\\nip_address: 10.0.0.5\\n\\nname: shop.test\\nip_address: 127.0.0.1\\n\\n'\n");
    EXPECT_EQ(status(), LocalHostnameStatus::conflict({"10.0.0.5", "127.0.0.1"}));
    EXPECT_EQ(testing::readFile(folder / "arguments"), "-q|host|-a|name|shop.test|");
    ASSERT_EQ(calls.calls().size(), 1U);
    EXPECT_EQ(calls.calls().front().executable, plain.paths().dscacheutil);
    EXPECT_EQ(calls.calls().front().timeout, 4.0);
    EXPECT_EQ(calls.calls().front().limit, 8'000U);

    resolver("exit 0\n");
    // A successful run that prints nothing is an answer, unlike the failures in the next test.
    EXPECT_EQ(status(), LocalHostnameStatus::unmapped());
}

// Here the failure reaches the caller as an exception; browserURL instead goes on as if the name
// were not mapped.
TEST_F(HostnameQuery, AFailedQueryIsAnErrorOnItsLabelAndNeverAStatus) {
    resolver("echo 'resolver is broken' >&2\nexit 3\n");
    EXPECT_EQ(failure(), "Check system resolution for shop.test exited with status 3. resolver is broken\n");

    // Half an answer cut off at the limit says nothing reliable about the name.
    resolver("printf 'ip_address: 127.0.0.1\\n'\nhead -c 9000 /dev/zero | tr '\\0' ' '\n");
    // The script prints 22 bytes of answer and 9000 blanks, 9022 in all against the limit of 8000.
    // Blanks add no address, so without the limit this text would be classified as mapped.
    EXPECT_EQ(failure(), "Check system resolution for shop.test returned more output than can be inspected.");

    fs::remove(plain.paths().dscacheutil);
    EXPECT_EQ(failure(), "Executable is unavailable at " + plain.paths().dscacheutil + ".");
}

TEST_F(HostnameQuery, AnInvalidSiteIsRefusedBeforeAnyQuery) {
    // This resolver would answer "mapped", so a skipped check would show up as a missing error and
    // a recorded call.
    resolver("printf 'ip_address: 127.0.0.1\\n'\n");
    Project upper = site;
    upper.hostname = "Shop.test";
    Project missing = site;
    // SetUp creates only shop/public, so this folder does not exist.
    missing.documentRoot = folder / "shop/absent";
    EXPECT_EQ(messageOf([&] { configuration().hostnameStatus(upper); }),
              "Enter a name, a lowercase .test hostname, and a loopback port from 1 to 65535.");
    EXPECT_EQ(messageOf([&] { configuration().browserURL(upper, true); }),
              "Enter a name, a lowercase .test hostname, and a loopback port from 1 to 65535.");
    EXPECT_EQ(messageOf([&] { configuration().hostnameStatus(missing); }),
              "The document root must be an existing directory inside the project directory.");
    // Covers all three attempts: browserURL too checks the site before it runs the resolver or
    // curl.
    EXPECT_TRUE(calls.calls().empty());
}

} // namespace
} // namespace fenmarl
