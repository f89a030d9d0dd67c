// Moving a site to another port under Debian's nginx, curl and lsof: the reload is a real SIGHUP to the
// fixture's nginx, both ports are asked from outside with curl, and a foreign listener is a real process
// holding the port. The registration save is the caller's action, so each test counts its calls.

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Configuration/SiteFiles.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/Eventually.hpp"
#include "Support/FixedPorts.hpp"
#include "Support/NginxServer.hpp"
#include "Support/PidFile.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SiteNginx.hpp"
#include "Support/SocketHolder.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::eventually;
using testing::messageOf;
using testing::NginxServer;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::untimed;
using testing::withVersion;
using testing::writeFile;

// Goes into serverBlock when a test builds a block. The curl probes here ask for "/version" alone.
constexpr const char* endpoint = "127.0.0.1:9000";
constexpr const char* curlProgram = "/usr/bin/curl";
// SetUp checks that this program can be run. The port check itself uses the lsof path in
// PlatformPaths, which the last test replaces with a script.
constexpr const char* lsofProgram = "/usr/bin/lsof";
// Thrown by the failing saves below. With a block in place it must come back followed by the
// restore sentence and the journal id; without a block it must come back alone.
constexpr const char* registrationChanged = "The site registration changed. Reopen Kestrow and try again.";

// Refusals are compared as whole messages, so a change of wording in the port check has to be made
// here too.
std::string portTaken(int port) {
    return "TCP port " + std::to_string(port) +
           " is already in use on loopback or a wildcard address. Choose a different project port.";
}

std::string changeDescription(int from, int to) {
    return "Change HTTP port from " + std::to_string(from) + " to " + std::to_string(to) + ".";
}

// Takes the project by value, so the fixture's `site` keeps its old port while the returned copy
// describes the site after the move.
Project at(Project project, int port) {
    project.httpPort = port;
    return project;
}

// Runs one nginx and one registered site per test. `site` is never given the new port: after a
// move, `site.httpPort` still means the old one, which is how the tests ask both ports and build
// the expected text. The usual path is install() to serve a marked block, changePort with reload()
// and a save callback, then liveFile(), version() and journal() to compare disk, network and
// records.
class PortChange : public ::testing::Test {
protected:
    // A missing program skips the test instead of failing it. GTEST_SKIP leaves SetUp at once and
    // the test body does not run, so no body sees an empty `nginx`.
    void SetUp() override {
        if (!NginxServer::installed()) {
            GTEST_SKIP() << "Debian's nginx is needed.";
        }
        for (const char* program : {curlProgram, lsofProgram}) {
            if (::access(program, X_OK) != 0) {
                GTEST_SKIP() << "Debian's " << fs::path(program).filename().string() << " is needed.";
            }
        }
        nginx = std::make_unique<NginxServer>();
        // changePort receives this process id so that listeners held by this nginx can be told
        // from foreign ones.
        nginxPID = testing::pidFromFile(nginx->prefix() + "/nginx.pid");
        // The folders are created before their canonical paths are taken for the project.
        fs::create_directories(folder / "shop/public");
        site = Project::make("Shop", canonical(folder / "shop"), canonical(folder / "shop/public"), "shop.test",
                             testing::freeLoopbackPort(), "homebrew:php", "homebrew:nginx");
        site.aliases = {"www.shop.test"};
    }

    NginxContext context() const { return testing::contextOf(*nginx); }

    ProjectConfiguration::ReloadAction reload() const {
        // The action holds a plain pointer to the server and may be called again and again, but
        // only while the fixture still owns that server.
        const NginxServer* server = nginx.get();
        return [server] { testing::reloadAndSettle(*server); };
    }

    // Counts and returns normally, which changePort takes as a successful save. A refusal that
    // came too late would therefore show up in `saves`.
    ProjectConfiguration::CommitAction countingSave() {
        return [this] { ++saves; };
    }

    // Worked out from `site` with its old port, even after a move. Finding the moved block here
    // relies on the file name not following the port.
    std::string sitePath() const { return nginx->serversDirectory() + "/" + siteFileName(site); }

    // A missing file gives nullopt, which differs from an empty file and compares unequal to any
    // expected text.
    std::optional<std::string> liveFile() const {
        if (!fs::exists(sitePath())) {
            return std::nullopt;
        }
        return readFile(sitePath());
    }

    // `block` (the site's own by default) with a version location, put in place and served.
    std::string install(std::optional<std::string> block = std::nullopt) {
        // The marked text is also the return value, so callers compare later states with the exact
        // bytes that were installed.
        const std::string text = withVersion(block ? *block : configuration.serverBlock(site, endpoint), "previous");
        FileImage::write(text, sitePath(), FileImage::read(sitePath()), 0644);
        reload()();
        // Waits until the block is really served; otherwise a later silence on the old port could
        // mean it had never answered. This is EXPECT because ASSERT needs a function returning
        // void.
        EXPECT_TRUE(eventually([&] { return version(site.httpPort) == "previous"; }));
        return text;
    }

    // What the site's "/version" location answers through the loopback `port`; empty when nothing does.
    std::string version(int port) const {
        const std::string address = site.hostname + ":" + std::to_string(port);
        const CommandResult result = runner.run(curlProgram,
                                                {"--disable", "--noproxy", "*", "--silent", "--max-time", "3",
                                                 "--resolve", address + ":127.0.0.1", "http://" + address + "/version"},
                                                {}, std::nullopt, 5, 100'000, nullptr, std::nullopt);
        // A refused connection makes curl exit with an error and so reads as "". An HTTP error
        // page would still exit with 0 and return its body, as "--fail" is not given.
        return result.code == 0 ? result.stdout : "";
    }

    std::string journalFolder() const { return configuration.store.directory + "/Configuration Journal"; }
    std::string backupFolder() const { return configuration.store.directory + "/Backups"; }

    std::vector<ConfigurationRecovery> journal() const { return testing::journalEntries(journalFolder()); }

    // A missing folder and an empty one both count as no backups. The existence test goes first
    // because is_empty throws on a missing path.
    bool hasBackups() const { return fs::exists(backupFolder()) && !fs::is_empty(backupFolder()); }

    // Runs the validation over the server's main configuration and returns its complaint, or "(no
    // error)" when nothing is thrown.
    std::string liveCheck() const {
        return messageOf([&] { configuration.validate(context(), nginx->configuration(), std::nullopt); });
    }

    // Declared first because the initialisers of `runner` and `configuration` read its path.
    // Members are destroyed in reverse order, so the folder also outlives the server.
    TemporaryDirectory folder;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    ProjectConfiguration configuration{runner, StateStore(canonical(folder.path()) + "/state")};
    std::unique_ptr<NginxServer> nginx;
    int nginxPID = 0;
    Project site;
    // GoogleTest builds a new fixture for each test, so the count starts at zero each time.
    int saves = 0;
};

TEST_F(PortChange, TheNewPortAnswersTheOldStopsAndTheRegistrationIsSavedOnceAfterwards) {
    const std::string previous = install();
    const int port = testing::freeLoopbackPort();
    struct Answers {
        std::string newPort;
        std::string oldPort;
    };
    // Holds one element per save, so its size is the number of calls.
    std::vector<Answers> atSave;
    // Asks both ports from inside the save. Checks made after changePort returns could not tell a
    // save made before the reload from one made after it.
    const auto save = [&] { atSave.push_back({version(port), version(site.httpPort)}); };

    const std::optional<ConfigurationRecovery> entry =
        configuration.changePort(site, port, context(), nginxPID, reload(), save);

    ASSERT_TRUE(entry);
    // One save, made once the new port served the site and the old one no longer did.
    ASSERT_EQ(atSave.size(), 1U);
    EXPECT_EQ(atSave.front().newPort, "previous");
    EXPECT_EQ(atSave.front().oldPort, "");
    EXPECT_EQ(version(port), "previous");
    EXPECT_EQ(version(site.httpPort), "");
    EXPECT_EQ(entry->description, changeDescription(site.httpPort, port));
    EXPECT_EQ(entry->state, "Applied, reloaded and site responded");
    // The returned entry must also be the only one in the journal.
    EXPECT_EQ(untimed(journal()), untimed({*entry}));
    ASSERT_TRUE(entry->backup);
    // The backup holds the block as it was before the move, byte for byte.
    EXPECT_EQ(readFile(*entry->backup), previous);
    // Only the listener moved: the user's version location and every other byte are as they were.
    EXPECT_EQ(liveFile(), ProjectConfiguration::replacingListenPort(previous, site.httpPort, port));
    EXPECT_EQ(liveCheck(), "(no error)");
}

TEST_F(PortChange, AQuotedListenerKeepsItsQuotes) {
    const std::string plain = "    listen 127.0.0.1:" + std::to_string(site.httpPort) + ";\n";
    std::string block = configuration.serverBlock(site, endpoint);
    // Guards the replacement below: replace throws when find has returned npos.
    ASSERT_NE(block.find(plain), std::string::npos);
    block.replace(block.find(plain), plain.size(), "    listen \"127.0.0.1:" + std::to_string(site.httpPort) + "\";\n");
    const std::string previous = install(block);
    const int port = testing::freeLoopbackPort();

    const std::optional<ConfigurationRecovery> entry =
        configuration.changePort(site, port, context(), nginxPID, reload(), countingSave());

    ASSERT_TRUE(entry);
    EXPECT_EQ(saves, 1);
    // The expected text is built by hand instead of with replacingListenPort, so the quotes are
    // checked independently of the production code.
    std::string expected = previous;
    const std::string quoted = "listen \"127.0.0.1:" + std::to_string(site.httpPort) + "\";";
    expected.replace(expected.find(quoted), quoted.size(), "listen \"127.0.0.1:" + std::to_string(port) + "\";");
    EXPECT_EQ(liveFile(), expected);
    EXPECT_EQ(version(port), "previous");
    EXPECT_EQ(version(site.httpPort), "");
}

TEST_F(PortChange, AnHTTPSSiteMovesItsPlainListenerAndKeepsItsTLSListener) {
    // The TLS listener has a fixed port, so this test cannot pick a free one as the others do.
    FENMARL_REQUIRE_FIXED_PORTS(LocalTLS::upstreamPort);
    install();
    configuration.enableHTTPS(site, context(), nginxPID, reload(), countingSave());
    // The save callback only counts, so the flag is set by hand. Without it changePort would be
    // given a plain HTTP project for a block that has a TLS listener.
    site.https = true;
    // Read after HTTPS was enabled, as that step changes the installed block.
    const std::string before = readFile(sitePath());
    const int port = testing::freeLoopbackPort();

    EXPECT_EQ(messageOf([&] {
                  configuration.changePort(site, LocalTLS::upstreamPort, context(), nginxPID, reload(), countingSave());
              }),
              "Port 8443 is this site\u2019s HTTPS listener. Choose a different HTTP port.");
    const std::optional<ConfigurationRecovery> entry =
        configuration.changePort(site, port, context(), nginxPID, reload(), countingSave());

    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->description, changeDescription(site.httpPort, port));
    // One save from enabling HTTPS and one from the move; the refused 8443 must not add a third.
    EXPECT_EQ(saves, 2);
    // Equality of the whole file also shows that the TLS listener's lines were left alone.
    EXPECT_EQ(liveFile(), ProjectConfiguration::replacingListenPort(before, site.httpPort, port));
    EXPECT_EQ(version(port), "previous");
    EXPECT_TRUE(configuration.routesHTTPS(at(site, port), LocalTLS::upstreamPort));
}

// Nothing to do, and the refusals that need no program: no command runs, no save, nothing written.
TEST_F(PortChange, TheSamePortAndInvalidPortsRunNoProgram) {
    const std::string previous = install();
    std::atomic<int> runs = 0;
    // Shares the fixture's store, so the journal and backup checks below look where this instance
    // would write.
    const ProjectConfiguration observed{runner.withObserver([&](const CommandCall&) { ++runs; }), configuration.store};
    Project secure = site;
    // Only the flag differs; the block on disk has no TLS listener. The 8443 refusal must
    // therefore come from the project's data.
    secure.https = true;
    // Ports 0 and 65536 lie just outside the accepted range at either end.
    const std::string identity = "Enter a name, a lowercase .test hostname, and a loopback port from 1 to 65535.";

    const struct {
        const char* name;
        Project project;
        int port;
        std::string message;
    } cases[] = {
        {"the same port", site, site.httpPort, "(no error)"},
        {"the same port on an HTTPS site", secure, site.httpPort, "(no error)"},
        {"8443 on an HTTPS site", secure, LocalTLS::upstreamPort,
         "Port 8443 is this site\u2019s HTTPS listener. Choose a different HTTP port."},
        {"port 0", site, 0, identity},
        {"port 65536", site, 65536, identity},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        std::optional<ConfigurationRecovery> entry;
        EXPECT_EQ(messageOf([&] {
                      entry =
                          observed.changePort(item.project, item.port, context(), nginxPID, reload(), countingSave());
                  }),
                  item.message);
        // Holds for the accepted cases too: moving to the current port returns no entry, as
        // nothing was applied.
        EXPECT_FALSE(entry);
    }
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(liveFile(), previous);
    EXPECT_TRUE(journal().empty());
    EXPECT_FALSE(hasBackups());
}

// Refusals of a site with a file: the file, backups, journal and registration as they were, and the
// site still served on its old port.
TEST_F(PortChange, RefusalsLeaveTheBlockAndTheRegistrationAsTheyWere) {
    const std::string block = install();
    // Port 0 lets the system choose a free port, which is then read back from the holder.
    const testing::SocketHolder holder({"tcp4", "0"});
    const int held = holder.ports().front();
    // Here the file listens on `held` while the registration still names `site.httpPort`, as after
    // an edit by hand.
    const std::string otherPort = ProjectConfiguration::replacingListenPort(block, site.httpPort, held);
    std::string included = block;
    // The last closing brace is the server's own, so the include lands inside the server block and
    // not after it.
    included.insert(included.rfind("}\n"), "    include fastcgi_params;\n");
    const std::string structure =
        "The project file must contain one server with its selected loopback listeners and no additional includes.";

    const struct {
        const char* name;
        std::string file;
        int port;
        std::string message;
    } cases[] = {
        {"a port held by another process", block, held, portTaken(held)},
        {"the listener moved by hand", otherPort, testing::freeLoopbackPort(), structure},
        {"an include added", included, testing::freeLoopbackPort(), structure},
        {"a file without the ownership marker", "server {\n}\n", testing::freeLoopbackPort(),
         "The target already exists without the project\u2019s ownership marker."},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // The file is replaced without a reload, so nginx goes on serving the block from
        // install(). The final version check would fail if a refusal had reloaded one of these
        // files.
        writeFile(sitePath(), item.file);

        EXPECT_EQ(messageOf([&] {
                      configuration.changePort(site, item.port, context(), nginxPID, reload(), countingSave());
                  }),
                  item.message);

        EXPECT_EQ(liveFile(), item.file);
        EXPECT_TRUE(journal().empty());
        EXPECT_FALSE(hasBackups());
    }
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(version(site.httpPort), "previous");
}

TEST_F(PortChange, AFailedSaveRestoresTheOldPort) {
    const std::string previous = install();
    const int port = testing::freeLoopbackPort();
    // The save comes after the reload, so by the time this throws the new port is already live and
    // both the file and the running server have to be taken back.
    const auto failingSave = [] { throw FenmarlError(registrationChanged); };

    const std::string message =
        messageOf([&] { configuration.changePort(site, port, context(), nginxPID, reload(), failingSave); });

    // Must stop the test on failure, since front() on an empty vector is undefined. The entry
    // stays in the journal after the restore, and its id is needed for the expected message.
    ASSERT_EQ(journal().size(), 1U);
    const ConfigurationRecovery entry = journal().front();
    EXPECT_EQ(message,
              std::string(registrationChanged) + " Restored previous configuration. Journal " + entry.id.text() + ".");
    EXPECT_EQ(entry.description, changeDescription(site.httpPort, port));
    EXPECT_EQ(liveFile(), previous);
    // The old port answering and the new one silent show that nginx was reloaded with the restored
    // file, not just that the file was put back.
    EXPECT_EQ(version(site.httpPort), "previous");
    EXPECT_EQ(version(port), "");
}

// A site that was never applied: only the registration moves, after the port check, and no file,
// journal entry or backup appears.
TEST_F(PortChange, ASiteWithoutABlockHasOnlyItsRegistrationSavedOnceThePortIsFree) {
    const testing::SocketHolder holder({"tcp4", "0"});
    const int held = holder.ports().front();

    const struct {
        const char* name;
        int port;
        // The process id whose listeners do not count as foreign. The last two cases use the same
        // port: with nginx's id it is accepted, with nullopt it is refused.
        std::optional<int> owner;
        std::string message;
        int saves;
    } cases[] = {
        {"a free port", testing::freeLoopbackPort(), nginxPID, "(no error)", 1},
        {"a port held by another process", held, nginxPID, portTaken(held), 0},
        {"the running Nginx's own port", nginx->port(), nginxPID, "(no error)", 1},
        {"Nginx's port without its process id", nginx->port(), std::nullopt, portTaken(nginx->port()), 0},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Reset for each case, because the expected number of saves differs between them.
        saves = 0;
        std::optional<ConfigurationRecovery> entry;

        EXPECT_EQ(messageOf([&] {
                      entry =
                          configuration.changePort(site, item.port, context(), item.owner, reload(), countingSave());
                  }),
                  item.message);

        EXPECT_FALSE(entry);
        EXPECT_EQ(saves, item.saves);
        EXPECT_FALSE(liveFile());
        EXPECT_TRUE(journal().empty());
        EXPECT_FALSE(hasBackups());
    }

    // The save's own failure comes back unchanged.
    EXPECT_EQ(messageOf([&] {
                  configuration.changePort(site, testing::freeLoopbackPort(), context(), nginxPID, reload(),
                                           [] { throw FenmarlError(registrationChanged); });
              }),
              registrationChanged);
}

TEST_F(PortChange, ASiteWithoutABlockIsNotSavedWhenTheIncludedFilesChangedMeanwhile) {
    // Another server file appears while the port is being checked, after the site's files were located.
    // The check waits for lsof only where the socket tables show a listener: here another account's, on
    // every IPv6 address alone, which this account's lsof cannot name and which leaves 127.0.0.1 free, so
    // the check lets the port go.
    std::optional<testing::SocketHolder> holder;
    // The holder is an optional declared outside the try block so that its socket stays open for
    // the whole test. Where such a listener cannot be opened, the test is skipped.
    try {
        holder.emplace(std::vector<std::string>{"any6", "0"});
    } catch (const std::runtime_error& error) {
        GTEST_SKIP() << "No listener on every IPv6 address: " << error.what();
    }
    PlatformPaths paths = runner.paths();
    // Stands in for lsof and names no process: it prints nothing and exits with 1.
    paths.lsof = testing::writeScript(folder / "lsof", "exit 1\n");
    // The observer turns the race into a fixed sequence: the extra server file is written when the
    // port check calls the script, so it appears between locating the files and saving. `paths` is
    // captured by reference and must outlive `racing`.
    const ProjectConfiguration racing{CommandRunner(folder.path(), paths).withObserver([&](const CommandCall& call) {
                                          if (call.executable == paths.lsof) {
                                              nginx->writeServer("late.conf", "server {\n}\n");
                                          }
                                      }),
                                      configuration.store};

    // The port itself passes the check, so the refusal can only come from comparing the included
    // files again before the save.
    EXPECT_EQ(messageOf([&] {
                  racing.changePort(site, holder->ports().front(), context(), nginxPID, reload(), countingSave());
              }),
              "Another Nginx server include changed. Review the site again.");
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(liveFile());
}

} // namespace
} // namespace fenmarl
