// The provisioner without a server: which installation's client it picks, and the refusals that come
// before any client runs (a request without a database name, a workspace that cannot be made).

#include "FenmarlCore/DatabaseProvisioning/DatabaseProvisioner.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::messageOf;
using testing::TemporaryDirectory;

class DatabaseProvisionerClient : public ::testing::Test {
protected:
    // An installation under <folder>/<name>, with the given client programs in its bin folder.
    Installation installation(const std::string& name, Component component, const std::string& architecture,
                              const std::vector<std::string>& clients) const {
        // The bin folder is made even when the list of clients is empty, so that such an
        // installation lacks the program and not the folder. The brew paths are plain values;
        // nothing is created at them.
        const std::string root = folder / name;
        fs::create_directories(root + "/bin");
        for (const std::string& client : clients) {
            testing::writeScript(root + "/bin/" + client, "exit 0");
        }
        Installation result;
        result.component = component;
        result.formula = name;
        result.stableRoot = root;
        result.brew = Brew{folder / (architecture + "/bin/brew"), folder / architecture, architecture};
        return result;
    }

    TemporaryDirectory folder;
};

TEST_F(DatabaseProvisionerClient, TakesTheFirstNativeInstallationOfTheEnginesOwnComponentWithAClient) {
    const Installation intel = installation("intel-mysql", Component::mysql, "x86_64", {"mysql"});
    const Installation empty = installation("empty-mysql", Component::mysql, "arm64", {});
    const Installation mysql = installation("mysql", Component::mysql, "arm64", {"mysql"});
    const Installation mariadb = installation("mariadb", Component::mariadb, "arm64", {"mysql"});
    const Installation percona = installation("percona", Component::percona, "arm64", {"mysql"});
    const Installation postgresql = installation("postgresql", Component::postgresql, "arm64", {"psql"});
    Installation outside = installation("outside-mysql", Component::mysql, "arm64", {"mysql"});
    // Without a brew the installation counts as one from outside Homebrew, although its client is
    // present and executable.
    outside.brew.reset();
    Installation notExecutable = installation("plain-mysql", Component::mysql, "arm64", {"mysql"});
    // The permissions are replaced as a whole, which removes the execute bits that writeScript's
    // file needs to run. The file still exists, so a mere existence check would wrongly accept it.
    fs::permissions(notExecutable.stableRoot + "/bin/mysql", fs::perms::owner_read | fs::perms::owner_write);

    // The order is part of the test. Four MySQL entries that must be passed over, and the MariaDB
    // and Percona ones with a mysql program of their own, stand before the usable one, so taking
    // the first entry or the first file named mysql would fail.
    const std::vector<Installation> all{intel, outside, notExecutable, empty, mariadb, percona, mysql, postgresql};
    EXPECT_EQ(DatabaseProvisioner::client(DatabaseEngine::mysql, all), mysql.stableRoot + "/bin/mysql");
    EXPECT_EQ(DatabaseProvisioner::client(DatabaseEngine::postgresql, all), postgresql.stableRoot + "/bin/psql");
    EXPECT_EQ(DatabaseProvisioner::client(DatabaseEngine::mysql, {intel, outside, empty, mariadb, percona, postgresql}),
              std::nullopt)
        << "an Intel Homebrew, a tool outside Homebrew and MariaDB or Percona Server are never MySQL's client";
    if (::geteuid() != 0) { // root may run any file that has an execute bit, and this one has none
        EXPECT_EQ(DatabaseProvisioner::client(DatabaseEngine::mysql, {notExecutable}), std::nullopt);
    }
    // These engines get no client even though the list has MariaDB and Percona installations with
    // a working program.
    for (const DatabaseEngine engine : {DatabaseEngine::mariadb, DatabaseEngine::percona, DatabaseEngine::sqlite}) {
        EXPECT_EQ(DatabaseProvisioner::client(engine, all), std::nullopt) << rawValue(engine);
    }
}

class DatabaseProvisionerRefusal : public ::testing::Test {
protected:
    DatabaseProvisioner provisioner(const std::string& temporaryDirectory) const {
        // The temporary directory is a parameter so that a test can name one that does not exist.
        PlatformPaths paths = PlatformPaths::linux(folder.path());
        paths.userTemporaryDirectory = temporaryDirectory;
        return DatabaseProvisioner(CommandRunner(folder.path(), paths));
    }
    // A client that leaves a mark when it runs at all.
    std::string client() const { return testing::writeScript(folder / "client", "touch '" + (folder / "ran") + "'"); }

    TemporaryDirectory folder;
};

TEST_F(DatabaseProvisionerRefusal, ARequestWithoutADatabaseNameAndAnUnusableTemporaryFolderRunNoClient) {
    const std::string temporary = folder / "tmp";
    fs::create_directory(temporary);
    DatabaseCreation creation(DatabaseEngine::mysql, "site_db", "", "root", "", "site_user", "secret");
    // The constructor takes a name, so it is cleared afterwards to reach the state without one.
    creation.link.name.reset();
    // The null callback also shows that nothing is reported before the refusal. The message is the
    // one root gets, so this part holds for either kind of user and can come before the skip
    // below.
    EXPECT_EQ(messageOf([&] { provisioner(temporary).create(creation, client(), nullptr); }),
              "Use an unprivileged user account to create the database.");
    EXPECT_TRUE(fs::is_empty(temporary));

    if (::geteuid() == 0) {
        GTEST_SKIP() << "Root is refused before any workspace is made; the workspace failure needs an ordinary user.";
    }
    const DatabaseCreation named(DatabaseEngine::postgresql, "site_db", "", "postgres", "", "site_user", "secret");
    // The parent folder is missing, so no workspace can be made in it. The request itself is
    // complete, which leaves the folder as the cause.
    EXPECT_EQ(messageOf([&] { provisioner(folder / "missing").create(named, client(), nullptr); }),
              "Could not create a private workspace for the database clients.");
    // Checked once at the end, this covers both requests.
    EXPECT_FALSE(fs::exists(folder / "ran"));
}

} // namespace
} // namespace fenmarl
