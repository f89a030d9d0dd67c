// The readiness probe with the real pg_isready of a PostgreSQL keg of the brew stand-in (Debian's
// PostgreSQL 15), whose server runs under the launchd stand-in exactly as the keg installs it: on its
// default port and with its socket in /tmp, in a network and a /tmp of the test's own. Accepting over
// TCP and through the socket file and its folder while it runs, no response from a port nothing
// listens on.

#include "FenmarlCore/DatabaseProvisioning/DatabaseCreation.hpp"

#include "Support/Eventually.hpp"
#include "Support/FixedPorts.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace fenmarl {
namespace {

using testing::HomebrewFixture;
using testing::LaunchdFixture;
using Readiness = DatabaseTarget::PostgreSQLReadiness;

TEST(PostgreSQLReadinessIntegration, RealPgIsReadyOfAKegAcceptsWhileItsServerRunsAndHearsNothingElsewhere) {
    for (const char* program : {"postgres", "pg_isready", "initdb"}) {
        if (::access(("/usr/lib/postgresql/15/bin/" + std::string(program)).c_str(), X_OK) != 0) {
            GTEST_SKIP() << "Debian's PostgreSQL 15 is not installed on this machine.";
        }
    }
    if (::getuid() == 0) {
        GTEST_SKIP() << "PostgreSQL refuses to run as root; this test runs as an unprivileged user.";
    }
    FENMARL_REQUIRE_FIXED_PORTS(5432);
    LaunchdFixture launchd;
    const HomebrewFixture homebrew(launchd.root(), std::nullopt, launchd.home());
    homebrew.install({"postgresql@15"});
    const std::string pgIsReady = homebrew.prefix() + "/opt/postgresql@15/bin/pg_isready";
    const CommandRunner& runner = launchd.runner();

    const DatabaseTarget tcp(DatabaseEngine::postgresql, "localhost");
    EXPECT_EQ(tcp.postgreSQLReadiness(pgIsReady, runner), Readiness::noResponse) << "nothing runs yet";

    const testing::ProgramOutput ran = homebrew.brew({"services", "run", "postgresql@15"});
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_TRUE(
        testing::eventually([&] { return tcp.postgreSQLReadiness(pgIsReady, runner) == Readiness::accepting; }, 30))
        << launchd.log() << testing::readFileOrEmpty(homebrew.prefix() + "/var/log/postgresql@15.log");

    for (const std::string endpoint : {"/tmp/.s.PGSQL.5432", "/tmp"}) {
        const DatabaseTarget socket(DatabaseEngine::postgresql, endpoint);
        EXPECT_EQ(socket.host, "/tmp") << endpoint;
        EXPECT_EQ(socket.port, 5432) << endpoint;
        EXPECT_EQ(socket.postgreSQLReadiness(pgIsReady, runner), Readiness::accepting) << endpoint;
    }

    const DatabaseTarget closed(DatabaseEngine::postgresql, "127.0.0.1:" + std::to_string(LaunchdFixture::freePort()));
    EXPECT_EQ(closed.postgreSQLReadiness(pgIsReady, runner), Readiness::noResponse);

    const testing::ProgramOutput stopped = homebrew.brew({"services", "stop", "postgresql@15"});
    EXPECT_EQ(stopped.status, 0) << stopped.out << stopped.err;
}

} // namespace
} // namespace fenmarl
