// Applying a site's server block under Debian's nginx: the reload is a real SIGHUP to the fixture's
// nginx, the waits are real curl runs, and every outcome is checked from outside through curl, the
// site file, the backups, the journal and `nginx -t`.

#include "FenmarlCore/Configuration/ApplyTransaction.hpp"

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

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fenmarl {

// The port-change form of `apply` is private; its callers are the port and HTTPS operations.
struct ApplyTransactionTestAccess {
    // Forwards to the private overload with the configuration moved to the front. Passing no
    // previous address gives the ordinary form, whose journal description is the draft's summary;
    // passing one gives the port change, which describes both ports and also waits for the old
    // address to fall silent.
    static ConfigurationRecovery apply(const ProjectConfiguration& configuration, const std::string& candidate,
                                       const ConfigurationDraft& draft, const NginxContext& nginx,
                                       std::optional<int> nginxPID, const ProjectConfiguration::ReloadAction& reload,
                                       const std::optional<Project>& previousAddress,
                                       const ProjectConfiguration::CommitAction& commit) {
        return configuration.apply(candidate, draft, nginx, nginxPID, reload, previousAddress, commit);
    }
};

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

// The one PHP-FPM endpoint that both the installed blocks and the drafts are built with, so a
// previous text and a candidate differ in nothing but what a test changes. The tests request the
// health and version locations and send no PHP request, so nothing has to listen here.
constexpr const char* endpoint = "127.0.0.1:9000";
// These three texts are compared in full with journal states and error messages, so they must
// match the production wording byte for byte, including the typographic apostrophe in the last.
// The states carry no final period; the tests add it where a state becomes a sentence of an error.
constexpr const char* appliedState = "Applied, reloaded and site responded";
constexpr const char* restoredState = "Restored previous configuration";
constexpr const char* waitFailure = "The reloaded Nginx did not return this project’s expected response.";

// Begins with a space because it is appended to a finished sentence, giving for example "Restored
// previous configuration. Journal <ID>."
std::string journalSuffix(const Uuid& id) {
    return " Journal " + id.text() + ".";
}

// Fixture that gives each test its own running nginx, a state folder and one site that is not yet
// installed. Tests draft first, then apply, and afterwards compare what nginx answers with the
// files on disk, so that a success or a restore is judged by its effects and not just by the
// returned entry.
class SiteApply : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here ends SetUp early and the test body does not run, so the bodies can rely on
        // a non-null server and a real process identifier.
        if (!NginxServer::installed()) {
            GTEST_SKIP() << "Debian's nginx is needed.";
        }
        nginx = std::make_unique<NginxServer>();
        // The master's identifier is read after the server object has been built, from the pid
        // file under its prefix. A present value tells the transaction that nginx runs, and an
        // empty optional tells it that nginx is stopped.
        nginxPID = testing::pidFromFile(nginx->prefix() + "/nginx.pid");
        // One call creates both the project folder and the public folder below it, before their
        // canonical paths are taken for the site.
        fs::create_directories(folder / "shop/public");
        site = Project::make("Shop", canonical(folder / "shop"), canonical(folder / "shop/public"), "shop.test",
                             testing::freeLoopbackPort(), "homebrew:php", "homebrew:nginx");
        site.aliases = {"www.shop.test"};
    }

    // Built anew from the current server at each call, so a test that replaces the server gets a
    // context for the new one.
    NginxContext context() const { return testing::contextOf(*nginx); }

    // SIGHUP to the fixture's nginx, done once none of the workers from before is left.
    ProjectConfiguration::ReloadAction reload() const {
        // The action holds a plain pointer, not ownership, so it must not be run after the server
        // it was made for has been replaced or destroyed. In the tests, reload() makes the action
        // and reload()() makes and runs it.
        const NginxServer* server = nginx.get();
        return [server] { testing::reloadAndSettle(*server); };
    }

    ProjectConfiguration::CommitAction countingCommit() {
        // Counts the commits that were really run. A count of zero after a failure shows that the
        // registration step was not reached, or was stopped before its action.
        return [this] { ++commits; };
    }

    // The draft remembers the site's file as it is now, and apply refuses it once that file has
    // changed. Call this after any install, and make a new draft for another apply of the same
    // site.
    ConfigurationDraft draftFor(const Project& project) const {
        return configuration.draft(project, context(), endpoint);
    }

    std::string sitePath(const Project& project) const {
        // The name depends on the site's identifier and not on its port, so a site and its moved
        // copy share one path.
        return nginx->serversDirectory() + "/" + siteFileName(project);
    }

    std::optional<std::string> liveFile(const Project& project) const {
        // An absent file gives no value, which keeps it apart from an empty file. Tests of a new
        // site rely on this to prove that a restore removed the file.
        if (!fs::exists(sitePath(project))) {
            return std::nullopt;
        }
        return readFile(sitePath(project));
    }

    // Puts `text` in place as the site's file before the transaction and, with `served`, has Nginx serve
    // it.
    void install(const Project& project, const std::string& text, bool served = true) {
        // The image of whatever is at the path now is handed to the write along with the new text,
        // so the same call serves a first installation and a replacement.
        FileImage::write(text, sitePath(project), FileImage::read(sitePath(project)), 0644);
        if (served) {
            reload()();
            // The text must answer "previous" at its version location, or this wait fails. A
            // failed assertion leaves only this helper; the calling test goes on. Without
            // `served`, nginx keeps running with its earlier configuration while the new file lies
            // on disk.
            ASSERT_TRUE(eventually([&] { return version(project) == "previous"; })) << version(project);
        }
    }

    CommandResult curl(const Project& project, std::vector<std::string> arguments, const std::string& url) const {
        std::vector<std::string> all{
            "--disable",  "--noproxy",
            "*",          "--silent",
            "--max-time", "3",
            "--resolve",  project.hostname + ":" + std::to_string(project.httpPort) + ":127.0.0.1"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        all.push_back(url);
        return runner.run("/usr/bin/curl", all, {}, std::nullopt, 5, 100'000, nullptr, std::nullopt);
    }

    std::string address(const Project& project) const {
        return "http://" + project.hostname + ":" + std::to_string(project.httpPort);
    }

    // "<status> <site header>" of the health location, as the transaction's wait asks for it.
    std::string health(const Project& project) const {
        // The body is dropped, so the output is just the formatted line, "204 <ID>" for a served
        // site. The location is named with the lowercase identifier while the header carries the
        // identifier as text() writes it. With no connection curl prints 000 as the status.
        return curl(project, {"--output", "/dev/null", "--write-out", "%{http_code} %header{x-fenmarl-works-site}"},
                    address(project) + "/__fenmarl_works_health_" + project.id.lowercaseText())
            .stdout;
    }

    // The body of the version location, or "" when nothing answers it.
    std::string version(const Project& project) const {
        const CommandResult result = curl(project, {}, address(project) + "/version");
        // curl runs without --fail, so an HTTP error such as 404 still exits with 0 and returns
        // its page. An empty result from a removed site therefore means that the connection
        // failed, not that nginx answered with an error page.
        return result.code == 0 ? result.stdout : "";
    }

    std::string journalFolder() const { return configuration.store.directory + "/Configuration Journal"; }
    std::string backupFolder() const { return configuration.store.directory + "/Backups"; }

    // Every journal entry on disk.
    std::vector<ConfigurationRecovery> journal() const { return testing::journalEntries(journalFolder()); }

    // Every backup, by path, with its bytes.
    std::map<std::string, std::string> backups() const { return testing::folderFiles(backupFolder()); }

    // Staged files (candidates, staged main files, replacement stages) left anywhere in the configuration.
    std::vector<std::string> leftovers() const {
        // Searches the whole nginx prefix, subfolders included, for the name prefix of staged
        // files. It does not look into the state folder, where the journal and the backups are
        // meant to remain.
        std::vector<std::string> found;
        for (const fs::directory_entry& item : fs::recursive_directory_iterator(nginx->prefix())) {
            if (item.path().filename().string().starts_with(".fenmarl-works-")) {
                found.push_back(item.path().string());
            }
        }
        return found;
    }

    // `nginx -t` of the live configuration.
    std::string liveCheck() const {
        // Gives "(no error)" when the check passes and the error's text otherwise, so a failing
        // expectation shows what was wrong with the configuration.
        return messageOf([&] { configuration.validate(context(), nginx->configuration(), std::nullopt); });
    }

    // The order of these members matters: the runner is built from the folder, and the
    // configuration from both. Destruction goes the other way, so the server is gone before the
    // temporary folder is.
    TemporaryDirectory folder;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    ProjectConfiguration configuration{runner, StateStore(canonical(folder.path()) + "/state")};
    std::unique_ptr<NginxServer> nginx;
    int nginxPID = 0;
    Project site;
    // Raised by countingCommit, once for each commit action that runs.
    int commits = 0;
};

// The plain success path for a site without a file. Its answers are read straight after apply,
// with no retries, because apply must not return before the reloaded nginx serves the candidate.
TEST_F(SiteApply, ANewSiteAnswersItsHealthLocationAfterTheReloadAndIsCommitted) {
    const ConfigurationDraft draft = draftFor(site);
    // The version answer is the one thing that tells this block from another of the same site, as
    // the health location answers alike in both.
    const std::string candidate = withVersion(draft.generated, "candidate");

    const ConfigurationRecovery entry =
        configuration.apply(candidate, draft, context(), nginxPID, reload(), countingCommit());

    EXPECT_EQ(entry.state, appliedState);
    EXPECT_EQ(entry.description, "Create a project-owned server block.");
    EXPECT_EQ(entry.path, sitePath(site));
    EXPECT_EQ(entry.basePath, nginx->configuration());
    EXPECT_EQ(entry.backup, std::nullopt);
    // The returned entry must be the one on disk. Times are taken out of both sides before the
    // comparison.
    EXPECT_EQ(untimed(journal()), untimed({entry}));
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(health(site), "204 " + site.id.text());
    EXPECT_EQ(version(site), "candidate");
    EXPECT_EQ(liveFile(site), candidate);
    struct stat status {};
    ASSERT_EQ(::stat(sitePath(site).c_str(), &status), 0);
    // The mask keeps the permission bits and the set-ID and sticky bits and drops the file type,
    // which st_mode also holds. A new site file gets 0644.
    EXPECT_EQ(status.st_mode & 07777, 0644U);
    // There was no file to preserve, so neither the entry nor the folder has a backup.
    EXPECT_TRUE(backups().empty());
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(liveCheck(), "(no error)");
}

TEST_F(SiteApply, AnExistingSiteIsBackedUpThenReplaced) {
    const std::string previous = withVersion(configuration.serverBlock(site, endpoint), "previous");
    install(site, previous);
    ::chmod(sitePath(site).c_str(), 0640);
    // Drafted once the previous file is in its final state, text and mode, so that the recheck in
    // apply meets the file the draft saw. The mode 0640 was chosen to differ from the 0644 of a
    // new file, otherwise a lost mode would go unnoticed.
    const ConfigurationDraft draft = draftFor(site);
    const std::string candidate = withVersion(draft.generated, "candidate");

    const ConfigurationRecovery entry =
        configuration.apply(candidate, draft, context(), nginxPID, reload(), countingCommit());

    EXPECT_EQ(entry.state, appliedState);
    EXPECT_EQ(entry.description, "Replace the project-owned server block.");
    ASSERT_TRUE(entry.backup);
    // Comparing the whole map proves three things at once: there is exactly one backup, it lies at
    // the path the entry names, and it holds the bytes from before the replacement.
    EXPECT_EQ(backups(), (std::map<std::string, std::string>{{*entry.backup, previous}}));
    EXPECT_EQ(fs::path(*entry.backup).parent_path(), backupFolder());
    EXPECT_TRUE(fs::path(*entry.backup).filename().string().ends_with("-" + siteFileName(site)));
    EXPECT_EQ(version(site), "candidate");
    EXPECT_EQ(liveFile(site), candidate);
    // The replaced file's mode is kept.
    struct stat status {};
    ASSERT_EQ(::stat(sitePath(site).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640U);
    EXPECT_EQ(commits, 1);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(liveCheck(), "(no error)");
}

TEST_F(SiteApply, WithNginxStoppedTheCandidateIsOnlySyntaxCheckedBeforeTheCommit) {
    const ConfigurationDraft draft = draftFor(site);
    std::vector<TransactionStep> steps;
    configuration.observer = [&](TransactionStep step) { steps.push_back(step); };

    // An absent process identifier stands for a stopped nginx, although the fixture's own server
    // is still running. The reload action can be null because no reload step takes place, as the
    // recorded steps below show.
    const ConfigurationRecovery entry =
        configuration.apply(draft.generated, draft, context(), std::nullopt, nullptr, countingCommit());

    EXPECT_EQ(entry.state, "Applied and syntax checked; service was stopped");
    EXPECT_EQ(untimed(journal()), untimed({entry}));
    // With nothing to back up and nothing running, the backup, reload and wait steps drop out. The
    // order of the rest matters: the prepared entry precedes the replacement so an interruption
    // leaves a trace, and the applied entry precedes the commit.
    EXPECT_EQ(steps, (std::vector<TransactionStep>{TransactionStep::journalPrepared, TransactionStep::replace,
                                                   TransactionStep::snapshot, TransactionStep::validateLive,
                                                   TransactionStep::journalApplied, TransactionStep::commit}));
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(liveFile(site), draft.generated);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(liveCheck(), "(no error)");
}

// A candidate that keeps the structure the check asks for but whose health location no longer answers
// 204: the reload goes through, the wait does not.
TEST_F(SiteApply, ACandidateWhoseHealthLocationFailsTheWaitIsRestored) {
    // The pauses are made to return at once, so that a wait which is bound to fail does not spend
    // its time sleeping.
    configuration.pause = [](std::chrono::milliseconds) {};
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing site" : "new site");
        Project project = site;
        // A new identifier gives each round its own site file and health location, while the
        // hostname and the port stay the same.
        project.id = Uuid::random();
        const std::string previous = withVersion(configuration.serverBlock(project, endpoint), "previous");
        if (existing) {
            install(project, previous);
        }
        const ConfigurationDraft draft = draftFor(project);
        std::string candidate = withVersion(draft.generated, "candidate");
        // Both texts are 11 characters long, so the replacement changes the status digit and
        // nothing else. If the generated block no longer held this text, replace would throw
        // instead of leaving the candidate intact.
        candidate.replace(candidate.find("return 204;"), 11, "return 200;");
        // Shows that the structure check accepts the candidate, so that the failure expected next
        // can come from nothing earlier than the reload's wait.
        ASSERT_EQ(messageOf([&] { ProjectConfiguration::validateServerBlock(candidate, draft); }), "(no error)");

        const std::string message =
            messageOf([&] { configuration.apply(candidate, draft, context(), nginxPID, reload(), countingCommit()); });

        const std::vector<ConfigurationRecovery> entries = journal();
        ASSERT_EQ(entries.size(), 1U);
        EXPECT_EQ(message, std::string(waitFailure) + " " + restoredState + "." + journalSuffix(entries.front().id));
        EXPECT_EQ(entries.front().state, restoredState);
        // Restoring means two different things here: the old bytes come back for an existing site,
        // and the file disappears for a new one.
        EXPECT_EQ(liveFile(project), existing ? std::optional(previous) : std::nullopt);
        EXPECT_EQ(backups().size(), existing ? 1U : 0U);
        EXPECT_EQ(commits, 0);
        EXPECT_TRUE(leftovers().empty());
        EXPECT_EQ(liveCheck(), "(no error)");
        if (existing) {
            // The old block may take a moment to be served again after the restore, so this asks
            // repeatedly.
            EXPECT_TRUE(eventually([&] { return version(project) == "previous"; })) << version(project);
            fs::remove(sitePath(project));
        } else {
            EXPECT_TRUE(eventually([&] { return version(project).empty(); })) << version(project);
        }
        // Both folders are emptied so that the next round can again expect a single entry and its
        // own count of backups.
        fs::remove_all(journalFolder());
        fs::remove_all(backupFolder());
    }
}

// The health location of an edited block answers as the block before it did, so a reload that did not
// take must be caught by the transaction itself, and restored from like a reload that did not serve.
TEST_F(SiteApply, AnEditedBlockWhoseReloadDidNotTakeIsRestored) {
    // Each case supplies what happens in place of a proper reload. It is given the master's
    // process identifier because the server, and with it the identifier, changes from case to
    // case.
    const struct {
        const char* name;
        std::function<void(int master)> reload;
    } cases[] = {
        {"a reload that does nothing", [](int) {}},
        // The orphaned workers go on serving the block from before.
        {"a reload that kills the master while its workers go on", [](int master) { ::kill(master, SIGKILL); }},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Every case needs its own server, since the second one kills its master. The new server
        // has its own prefix, so the site is installed again, and the identifier is read again as
        // the old one would name another process.
        nginx = std::make_unique<NginxServer>();
        nginxPID = testing::pidFromFile(nginx->prefix() + "/nginx.pid");
        const std::string previous = withVersion(configuration.serverBlock(site, endpoint), "previous");
        install(site, previous);
        const ConfigurationDraft draft = draftFor(site);
        const int master = nginxPID;
        // This local action hides the fixture's reload() in the rest of the loop body. install
        // still uses the fixture's, so the previous block is properly served before the broken
        // reload comes into play.
        const ProjectConfiguration::ReloadAction reload = [&item, master] { item.reload(master); };

        const std::string message = messageOf([&] {
            configuration.apply(withVersion(draft.generated, "candidate"), draft, context(), nginxPID, reload,
                                countingCommit());
        });

        const std::vector<ConfigurationRecovery> entries = journal();
        ASSERT_EQ(entries.size(), 1U);
        // The restore uses the same broken reload and still succeeds: the workers have served the
        // previous block all along, which is just what the restored file holds.
        EXPECT_EQ(message, std::string(waitFailure) + " " + restoredState + "." + journalSuffix(entries.front().id));
        EXPECT_EQ(entries.front().state, restoredState);
        EXPECT_EQ(liveFile(site), previous);
        EXPECT_EQ(commits, 0);
        EXPECT_TRUE(leftovers().empty());
        EXPECT_EQ(liveCheck(), "(no error)");
        // Asked once without retries, because no reload ever took effect and the answer cannot be
        // in transition.
        EXPECT_EQ(version(site), "previous");
        // The fixture's nginx runs in a process group of its own, which orphaned workers keep.
        ::kill(-master, SIGKILL);
        // The whole process group has been killed by now, so the port and the prefix are no longer
        // in use by orphaned workers when the fixture is torn down.
        nginx.reset();
        fs::remove_all(journalFolder());
        fs::remove_all(backupFolder());
    }
}

TEST_F(SiteApply, ACommitThatThrowsRestoresAlthoughTheSuccessWasJournalled) {
    const std::string previous = withVersion(configuration.serverBlock(site, endpoint), "previous");
    install(site, previous);
    const ConfigurationDraft draft = draftFor(site);
    const std::string candidate = withVersion(draft.generated, "candidate");
    std::vector<std::string> statesAtCommit;
    // Reads the journal from disk at the moment of the commit and then fails, which captures the
    // state a crash at this point would leave behind.
    const auto failingCommit = [&] {
        for (const ConfigurationRecovery& entry : journal()) {
            statesAtCommit.push_back(entry.state);
        }
        throw FenmarlError("The site registration changed. Reopen Kestrow and try again.");
    };

    const std::string message =
        messageOf([&] { configuration.apply(candidate, draft, context(), nginxPID, reload(), failingCommit); });

    ASSERT_EQ(journal().size(), 1U);
    const ConfigurationRecovery entry = journal().front();
    // The entry already said applied when the commit ran, and the same entry says restored
    // afterwards. There is one entry in total, so the state is rewritten in place and a reader
    // sees the final outcome.
    EXPECT_EQ(statesAtCommit, std::vector<std::string>{appliedState});
    EXPECT_EQ(entry.state, restoredState);
    EXPECT_EQ(message, "The site registration changed. Reopen Kestrow and try again. Restored previous "
                       "configuration." +
                           journalSuffix(entry.id));
    EXPECT_EQ(liveFile(site), previous);
    ASSERT_TRUE(entry.backup);
    // The backup is kept after a successful restore.
    EXPECT_EQ(backups(), (std::map<std::string, std::string>{{*entry.backup, previous}}));
    EXPECT_TRUE(eventually([&] { return version(site) == "previous"; })) << version(site);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(liveCheck(), "(no error)");
}

TEST_F(SiteApply, ALiveFileEditedBeforeTheRestoreIsLeftInPlaceAndNeedsAttention) {
    const ConfigurationDraft draft = draftFor(site);
    const std::string candidate = withVersion(draft.generated, "candidate");
    // A comment line at the end changes the bytes but not the meaning, so the file still passes
    // `nginx -t` although it is no longer what the transaction wrote.
    const std::string edited = candidate + "# edited by hand\n";
    // The edit happens after the success was journalled and just before the commit fails, so the
    // restore is the first step to meet a file that is not the transaction's own. Overwriting it
    // would lose the user's edit.
    configuration.observer = [&](TransactionStep step) {
        if (step == TransactionStep::commit) {
            writeFile(sitePath(site), edited);
        }
    };
    const auto failingCommit = [] {
        throw FenmarlError("The site registration changed. Reopen Kestrow and try again.");
    };

    const std::string message =
        messageOf([&] { configuration.apply(candidate, draft, context(), nginxPID, reload(), failingCommit); });

    ASSERT_EQ(journal().size(), 1U);
    const ConfigurationRecovery entry = journal().front();
    const std::string changed = "The file changed outside Kestrow. Review it again at " + sitePath(site) + ".";
    EXPECT_EQ(entry.state, "Recovery requires attention. " + changed);
    EXPECT_EQ(message, "The site registration changed. Reopen Kestrow and try again. Recovery requires attention. " +
                           changed + journalSuffix(entry.id));
    // The attention text already ends with a period, so joining it with the journal suffix must
    // not produce a second one.
    EXPECT_EQ(message.find(".."), std::string::npos) << message;
    EXPECT_EQ(liveFile(site), edited);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(liveCheck(), "(no error)");
}

// The draft was made when the site had no file. The first apply creates one, so the second finds
// the live file different from the draft's and refuses before it journals or commits anything.
TEST_F(SiteApply, ASecondApplyOfTheSameDraftFailsTheRecheck) {
    const ConfigurationDraft draft = draftFor(site);
    const ConfigurationRecovery first =
        configuration.apply(draft.generated, draft, context(), nginxPID, reload(), countingCommit());

    EXPECT_EQ(messageOf([&] {
                  configuration.apply(draft.generated, draft, context(), nginxPID, reload(), countingCommit());
              }),
              "The file changed outside Kestrow. Review it again at " + sitePath(site) + ".");
    EXPECT_EQ(untimed(journal()), untimed({first}));
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(liveFile(site), draft.generated);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(liveCheck(), "(no error)");
}

TEST_F(SiteApply, AnHTTPSSiteAnswersOnItsTLSListenerWithItsOwnCertificate) {
    FENMARL_REQUIRE_FIXED_PORTS(LocalTLS::upstreamPort);
    // The order counts: HTTPS is switched on first, then the certificate is prepared, and only
    // then is the draft made, because the draft takes up the prepared material.
    site.https = true;
    const LocalTLSMaterial material = LocalTLS(runner, configuration.store).prepare(site);
    const ConfigurationDraft draft = draftFor(site);
    ASSERT_EQ(draft.tls, material);

    const ConfigurationRecovery entry =
        configuration.apply(draft.generated, draft, context(), nginxPID, reload(), countingCommit());

    EXPECT_EQ(entry.state, appliedState);
    EXPECT_EQ(commits, 1);
    const std::string https = "https://" + site.hostname + ":" + std::to_string(LocalTLS::upstreamPort);
    // A copy whose HTTP port is the TLS port, made for curl's --resolve, which covers just the
    // port it names. The site itself stays unchanged.
    Project tlsAddress = site;
    tlsAddress.httpPort = LocalTLS::upstreamPort;
    // With --cacert curl trusts this authority for the request, and it refuses a certificate that
    // does not chain to it or does not name the host. A status of 204 therefore proves the
    // certificate as well as the listener.
    EXPECT_EQ(curl(tlsAddress,
                   {"--cacert", material.authority(), "--output", "/dev/null", "--write-out",
                    "%{http_code} %header{x-fenmarl-works-site}"},
                   https + "/__fenmarl_works_health_" + site.id.lowercaseText())
                  .stdout,
              "204 " + site.id.text());
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(liveCheck(), "(no error)");
}

// `nginx -t` binds and listens on every listener of what it proves, so the staged proof holds the
// candidate's own port (and 8443 for an HTTPS site) while it runs; a port check beside it would take
// that listener for another program's and refuse a free port. Here the staged proof holds them for a
// while, and the check cannot end before a proof beside it has begun: another account listens on each
// port on every IPv6 address alone, which leaves 127.0.0.1 free but sends the check to lsof, and lsof,
// blind to that account, answers nothing found once 127.0.0.1:<port> is listened on or after a second.
TEST_F(SiteApply, ThePortCheckHasAnsweredBeforeTheStagedProofListensOnTheCandidatesPorts) {
    FENMARL_REQUIRE_FIXED_PORTS(LocalTLS::upstreamPort);
    NginxContext holding = context();
    // Only the nginx binary of the context is exchanged, for a helper that holds the staged
    // configuration's listeners. The reload still signals the fixture's real nginx.
    holding.binary = std::string(FENMARL_TEST_CHILDREN) + "/staged-check-listener";
    PlatformPaths paths = runner.paths();
    paths.lsof = testing::writeScript(folder / "lsof",
                                      "hex=$(printf '%04X' \"${2#-iTCP:}\")\n"
                                      "# A second of the clock's, however slowly a busy machine runs the loop.\n"
                                      "timeout 1 sh -c \"until grep -q ' 0100007F:$hex 00000000:0000 0A ' "
                                      "/proc/net/tcp; do sleep 0.05; done\"\n"
                                      "exit 1\n");
    // Atomic so that the count holds even if commands are observed on more than one thread.
    std::atomic<int> lsofRuns = 0;
    // A second configuration with the scripted lsof and an observer, sharing the fixture's state
    // store so that the TLS material prepared through the other runner is found.
    const ProjectConfiguration checking{CommandRunner(folder.path(), paths).withObserver([&](const CommandCall& call) {
                                            lsofRuns += call.executable == paths.lsof ? 1 : 0;
                                        }),
                                        configuration.store};
    constexpr int rounds = 6;
    // Rounds 0, 2 and 4 add one listener each and rounds 1, 3 and 5 add two, nine in all. A
    // multiset is needed because the TLS port comes up in three rounds and each time must count.
    std::multiset<std::string> expected;
    for (int round = 0; round < rounds; ++round) {
        Project project = site;
        project.id = Uuid::random();
        project.httpPort = testing::freeLoopbackPort();
        project.https = round % 2 == 1;
        SCOPED_TRACE((project.https ? "HTTPS site on port " : "site on port ") + std::to_string(project.httpPort));
        // The holders live until the end of the round, through the apply and the clean-up, and
        // then release their ports. The next HTTPS round can so take the TLS port again.
        std::vector<std::unique_ptr<testing::SocketHolder>> strangers;
        try {
            // A plain site has one listener to guard and an HTTPS site has two. An address is
            // expected only after its holder has been started.
            for (const int port : project.https ? std::vector<int>{project.httpPort, LocalTLS::upstreamPort}
                                                : std::vector<int>{project.httpPort}) {
                strangers.push_back(
                    std::make_unique<testing::SocketHolder>(std::vector<std::string>{"any6", std::to_string(port)}));
                expected.insert("127.0.0.1:" + std::to_string(port));
            }
        } catch (const std::runtime_error& error) {
            GTEST_SKIP() << "No listener on every IPv6 address: " << error.what();
        }
        if (project.https) {
            LocalTLS(runner, configuration.store).prepare(project);
        }
        const ConfigurationDraft draft = checking.draft(project, holding, endpoint);

        EXPECT_EQ(
            messageOf([&] { checking.apply(draft.generated, draft, holding, nginxPID, reload(), countingCommit()); }),
            "(no error)");
        EXPECT_EQ(health(project), "204 " + project.id.text());
        // The next round meets the configuration this one met: nothing of this site, 8443 free again.
        fs::remove(sitePath(project));
        // Removing the file is not enough, as nginx goes on listening until it has reloaded
        // without the site.
        reload()();
    }
    EXPECT_EQ(commits, rounds);
    // The check did wait for lsof on every port, and the staged proof did hold every listener.
    EXPECT_EQ(lsofRuns, static_cast<int>(expected.size()));
    std::multiset<std::string> held;
    std::istringstream lines(readFile(nginx->prefix() + "/staged-check-listeners"));
    for (std::string line; std::getline(lines, line);) {
        held.insert(line);
    }
    EXPECT_EQ(held, expected);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(SiteApply, APortChangeWaitsUntilTheOldAddressStopsAnswering) {
    install(site, withVersion(configuration.serverBlock(site, endpoint), "previous"));
    Project moved = site;
    // Picked while nginx is already listening on the old port, so the free port is a different
    // one.
    moved.httpPort = testing::freeLoopbackPort();
    const ConfigurationDraft draft = draftFor(moved);
    std::vector<TransactionStep> steps;
    configuration.observer = [&](TransactionStep step) { steps.push_back(step); };

    // The site as it was goes in as the previous address. Both share an identifier and therefore a
    // file, so the one replacement brings up the new port and takes away the old.
    const ConfigurationRecovery entry =
        ApplyTransactionTestAccess::apply(configuration, withVersion(draft.generated, "candidate"), draft, context(),
                                          nginxPID, reload(), site, countingCommit());

    EXPECT_EQ(entry.description,
              "Change HTTP port from " + std::to_string(site.httpPort) + " to " + std::to_string(moved.httpPort) + ".");
    EXPECT_EQ(entry.state, appliedState);
    EXPECT_NE(std::find(steps.begin(), steps.end(), TransactionStep::waitForRemoval), steps.end());
    EXPECT_EQ(version(moved), "candidate");
    // Read without retries: apply may return only once the old port has stopped answering, or a
    // client could still reach the site at its former address after the change was reported.
    EXPECT_EQ(version(site), "");
    EXPECT_EQ(commits, 1);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(SiteApply, APortChangeWhoseOldAddressWasNotServedDoesNotWaitForItAfterARestore) {
    const std::string previous = withVersion(configuration.serverBlock(site, endpoint), "previous");
    // The file is on disk but nginx has not loaded it, so the old address does not answer before
    // the change begins.
    install(site, previous, false);
    Project moved = site;
    moved.httpPort = testing::freeLoopbackPort();
    const ConfigurationDraft draft = draftFor(moved);
    std::vector<TransactionStep> steps;
    configuration.observer = [&](TransactionStep step) { steps.push_back(step); };
    const auto failingCommit = [] {
        throw FenmarlError("The site registration changed. Reopen Kestrow and try again.");
    };

    const std::string message = messageOf([&] {
        ApplyTransactionTestAccess::apply(configuration, withVersion(draft.generated, "candidate"), draft, context(),
                                          nginxPID, reload(), site, failingCommit);
    });

    const std::vector<ConfigurationRecovery> entries = journal();
    ASSERT_EQ(entries.size(), 1U) << message;
    EXPECT_TRUE(message.ends_with("Restored previous configuration." + journalSuffix(entries.front().id))) << message;
    ASSERT_FALSE(steps.empty());
    // The restore ends with its reload and has no wait step after it. The old address gave no
    // answer beforehand, so waiting for one would judge the restore by something that was not true
    // before. The RestoreWait row below covers an address that was served.
    EXPECT_EQ(steps.back(), TransactionStep::restoreReload);
    EXPECT_EQ(liveFile(site), previous);
}

// Refusals before anything is written: the live files, the backups and the journal stay as they were.
TEST_F(SiteApply, RefusalsBeforeTheReplacementLeaveEverythingAsItWas) {
    const std::string previous = withVersion(configuration.serverBlock(site, endpoint), "previous");
    install(site, previous);
    const ConfigurationDraft draft = draftFor(site);
    const std::string good = draft.generated;
    std::string padded = good;
    // The inserted comment has 5 characters before the filler and a line break after it, hence the
    // 6. For a block of 2,000 bytes that makes 497,994 filler characters, and 2,000 + 6 + 497,994
    // is exactly 500,000, the smallest size that is refused.
    padded.insert(padded.find("    location / {"), "    #" + std::string(500'000 - good.size() - 6, 'x') + "\n");
    ASSERT_EQ(padded.size(), 500'000U);
    std::string otherMarker = good;
    // 36 is the length of an identifier in text form, so the first occurrence is replaced by
    // another of equal length and the marker stays well formed but names a different site.
    otherMarker.replace(otherMarker.find(site.id.text()), 36, Uuid::random().text());
    std::string unknownDirective = good;
    // Placed before the last closing brace, so the directive lands inside the block. The structure
    // is intact and nginx itself has to reject the name.
    unknownDirective.insert(unknownDirective.rfind("}\n"), "    bogus_directive on;\n");
    std::string noHealth = good;
    // The 11 characters of "location = " become a prefix match. The location would still answer
    // the health request, so this shows that the check insists on the exact form.
    noHealth.replace(noHealth.find("location = /__fenmarl_works_health_"), 11, "location ^~ ");

    const std::string marker = "Keep the project ownership marker on line 1 and the file under 500 KB.";
    const struct {
        const char* name;
        std::string candidate;
        std::string message; // the error's beginning
    } cases[] = {
        {"another site's marker", otherMarker, marker},
        {"a leading blank line", "\n" + good, marker},
        {"500,000 bytes", padded, marker},
        {"no health location", noHealth,
         "Keep the selected hostname, PHP-FPM endpoint, and generated reload check in the project configuration."},
        {"failing nginx -t", unknownDirective, "Validate assembled Nginx configuration exited with status 1. "},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const std::string message = messageOf(
            [&] { configuration.apply(item.candidate, draft, context(), nginxPID, reload(), countingCommit()); });
        // Only the beginning is compared because the error for a failed `nginx -t` goes on with
        // more text.
        EXPECT_TRUE(message.starts_with(item.message)) << message;
        EXPECT_EQ(liveFile(site), previous);
        EXPECT_TRUE(backups().empty());
        // The folder may be missing or empty; either way no entry was written.
        EXPECT_FALSE(fs::exists(journalFolder()) && !fs::is_empty(journalFolder()));
        EXPECT_TRUE(leftovers().empty());
    }
    EXPECT_EQ(commits, 0);
    EXPECT_EQ(liveCheck(), "(no error)");
}

// Edits that hide a listener on every interface from a reader that ends words where Nginx does not: a "#"
// or a quote inside a word is an ordinary letter to Nginx. Each is refused by the structure check, and
// nothing listens on the hidden port afterwards.
TEST_F(SiteApply, AnEditedBlockHidingAWideListenerIsRefusedAndNothingListensOnIt) {
    const ConfigurationDraft draft = draftFor(site);
    const int port = testing::freeLoopbackPort();
    const std::string wide = "    listen 0.0.0.0:" + std::to_string(port) + ";\n";
    // The same listener in a file outside the site, reached through an include in the third case,
    // so that the block's own text does not show it.
    const std::string extra = folder / "extra.conf";
    writeFile(extra, wide);
    const std::string structure =
        "The project file must contain one server with its selected loopback listeners and no additional includes.";
    // Puts the lines in front of the generated index directive, inside the server block.
    const auto edited = [&](const std::string& lines) {
        std::string candidate = draft.generated;
        candidate.insert(candidate.find("    index index.php index.html;\n"), lines);
        return candidate;
    };
    const struct {
        const char* name;
        std::string candidate;
    } cases[] = {
        {"hash inside a word", edited("    index index.php index.html#;\n" + wide)},
        {"quotes inside words", edited("    index a\"b;\n" + wide + "    index c\"d;\n")},
        {"quotes inside words around an include",
         edited("    index a\"b;\n    include " + extra + ";\n    index c\"d;\n")},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const std::string message = messageOf(
            [&] { configuration.apply(item.candidate, draft, context(), nginxPID, reload(), countingCommit()); });
        EXPECT_EQ(message, structure);
        EXPECT_EQ(liveFile(site), std::nullopt);
        // The options ask for listening TCP sockets without a header line, so empty output means
        // that no socket is listening on the port at any address.
        EXPECT_EQ(runner.run("/usr/bin/ss", {"-ltnH", "sport = :" + std::to_string(port)}, {}, std::nullopt, 5,
                             100'000, nullptr, std::nullopt)
                      .stdout,
                  "");
    }
    EXPECT_EQ(commits, 0);
}

// Fault injection: each step of the transaction fails in turn (and, for the restore, a restore step after
// a first failure). For every row the live file, the journal, the error and the staged files agree.

enum class Scenario { newSite, existingSite, tlsSite, portChange };
// Ordered by how far the transaction got: before the journal entry, before the replacement, and
// after it. Past the replacement the error tells what became of the restore as well as what
// failed.
enum class Ending {
    refused,   // the error as it was; no journal entry
    skipped,   // the error as it was; the entry says the apply was skipped
    restored,  // "<error> Restored previous configuration. Journal <ID>."
    attention, // "<error> Recovery requires attention. <restore error> Journal <ID>."
};
// Which text is expected at the site's path afterwards. For a site that had no file, previous
// means that there is none.
enum class Live { previous, candidate };

// One row of the fault table. The name becomes part of the test's name, so it must be unique and
// made of letters and digits.
struct Fault {
    const char* name;
    Scenario scenario;
    std::vector<TransactionStep> failing; // the step that fails, then the restore step that fails after it
    Ending ending;
    Live live;
};

std::string injected(TransactionStep step) {
    // The step's number makes the texts of a first and a second failure distinguishable. The final
    // period lets the text stand as a sentence in the joined error.
    return "Injected failure " + std::to_string(static_cast<int>(step)) + ".";
}

class TransactionFaults : public SiteApply, public ::testing::WithParamInterface<Fault> {};

TEST_P(TransactionFaults, LeaveTheLiveFileAsTheJournalDescribesIt) {
    const Fault& fault = GetParam();
    Project project = site;
    std::optional<Project> previousAddress;
    std::optional<std::string> previous;
    if (fault.scenario == Scenario::existingSite || fault.scenario == Scenario::portChange) {
        // Built from the site before the scenario changes the project, so for a port change the
        // previous block listens on the old port.
        previous = withVersion(configuration.serverBlock(site, endpoint), "previous");
        install(site, *previous);
    }
    if (fault.scenario == Scenario::portChange) {
        previousAddress = site;
        project.httpPort = testing::freeLoopbackPort();
    }
    if (fault.scenario == Scenario::tlsSite) {
        FENMARL_REQUIRE_FIXED_PORTS(LocalTLS::upstreamPort);
        project.https = true;
        LocalTLS(runner, configuration.store).prepare(project);
    }
    const ConfigurationDraft draft = draftFor(project);
    const std::string candidate = withVersion(draft.generated, "candidate");
    // A copy that is used up as the steps fail. Only its front is compared, so {commit,
    // restoreCheck} fails the commit first and the restore's check after it. The step is removed
    // before the throw so that it fails once.
    std::vector<TransactionStep> pending = fault.failing;
    configuration.observer = [&](TransactionStep step) {
        if (!pending.empty() && pending.front() == step) {
            pending.erase(pending.begin());
            throw FenmarlError(injected(step));
        }
    };

    const std::string message = messageOf([&] {
        ApplyTransactionTestAccess::apply(configuration, candidate, draft, context(), nginxPID, reload(),
                                          previousAddress, countingCommit());
    });

    // A step left over means that the transaction did not pass through it, and the expectations
    // below would then prove nothing about it.
    EXPECT_TRUE(pending.empty()) << "a step meant to fail never ran";
    const std::vector<ConfigurationRecovery> entries = journal();
    ASSERT_EQ(entries.size(), fault.ending == Ending::refused ? 0U : 1U);
    const std::string first = injected(fault.failing.front());
    if (fault.ending == Ending::refused) {
        EXPECT_EQ(message, first);
    } else {
        const ConfigurationRecovery& entry = entries.front();
        EXPECT_EQ(entry.description, fault.scenario == Scenario::portChange
                                         ? "Change HTTP port from " + std::to_string(site.httpPort) + " to " +
                                               std::to_string(project.httpPort) + "."
                                         : draft.summary());
        switch (fault.ending) {
        case Ending::skipped:
            EXPECT_EQ(message, first);
            EXPECT_EQ(entry.state, "Apply skipped. " + first);
            break;
        case Ending::restored:
            EXPECT_EQ(message, first + " Restored previous configuration." + journalSuffix(entry.id));
            EXPECT_EQ(entry.state, restoredState);
            break;
        // The braces limit the scope of `second`; without them the jump to the next case would
        // cross its initialisation, which does not compile.
        case Ending::attention: {
            const std::string second = injected(fault.failing.back());
            EXPECT_EQ(message, first + " Recovery requires attention. " + second + journalSuffix(entry.id));
            EXPECT_EQ(entry.state, "Recovery requires attention. " + second);
            break;
        }
        // Handled above, and listed so that the switch names every ending.
        case Ending::refused:
            break;
        }
    }
    // The site's file is named by its identifier, so a port change keeps its path.
    EXPECT_EQ(liveFile(site), fault.live == Live::candidate ? std::optional(candidate) : previous);
    // A step is announced before its work is done, so a failure at backup leaves no backup. One at
    // journalPrepared comes after it: the apply is refused, yet a backup exists.
    const bool backedUp = previous && fault.failing.front() != TransactionStep::backup;
    EXPECT_EQ(backups().size(), backedUp ? 1U : 0U);
    if (backedUp) {
        EXPECT_EQ(backups().begin()->second, *previous);
    }
    if (fault.ending == Ending::restored && previous) {
        // For a port change the old address, which answered before, answers again.
        EXPECT_TRUE(eventually([&] { return version(site) == "previous"; })) << version(site);
    }
    // Holds for the commit rows too, because the observer throws before the commit action is run.
    EXPECT_EQ(commits, 0);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(liveCheck(), "(no error)");
}

using enum TransactionStep;

// The expected file follows from where the restore stops. A failure at restoreCheck or
// restoreWrite comes before the old text is put back, so the candidate is still live; one at
// restoreValidate, restoreReload or restoreWait comes after, so the previous text is. In the same
// way replace fails with the old file untouched and is skipped, while snapshot fails with the
// candidate in place and must be restored.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, TransactionFaults,
    ::testing::Values(
        Fault{"Backup", Scenario::existingSite, {backup}, Ending::refused, Live::previous},
        Fault{"JournalPrepared", Scenario::existingSite, {journalPrepared}, Ending::refused, Live::previous},
        Fault{"Replace", Scenario::existingSite, {replace}, Ending::skipped, Live::previous},
        Fault{"Snapshot", Scenario::existingSite, {snapshot}, Ending::restored, Live::previous},
        Fault{"SnapshotOfANewSite", Scenario::newSite, {snapshot}, Ending::restored, Live::previous},
        Fault{"ValidateLive", Scenario::existingSite, {validateLive}, Ending::restored, Live::previous},
        Fault{"Reload", Scenario::newSite, {reload}, Ending::restored, Live::previous},
        Fault{"WaitForReload", Scenario::existingSite, {waitForReload}, Ending::restored, Live::previous},
        Fault{"WaitForTLSReload", Scenario::tlsSite, {waitForTLSReload}, Ending::restored, Live::previous},
        Fault{"WaitForRemoval", Scenario::portChange, {waitForRemoval}, Ending::restored, Live::previous},
        Fault{"JournalApplied", Scenario::newSite, {journalApplied}, Ending::restored, Live::previous},
        Fault{"Commit", Scenario::existingSite, {commit}, Ending::restored, Live::previous},
        Fault{"RestoreCheck", Scenario::existingSite, {commit, restoreCheck}, Ending::attention, Live::candidate},
        Fault{"RestoreCheckAfterASnapshotFailure",
              Scenario::existingSite,
              {snapshot, restoreCheck},
              Ending::attention,
              Live::candidate},
        Fault{"RestoreWrite", Scenario::newSite, {commit, restoreWrite}, Ending::attention, Live::candidate},
        Fault{"RestoreValidate", Scenario::existingSite, {commit, restoreValidate}, Ending::attention, Live::previous},
        Fault{
            "RestoreReload", Scenario::existingSite, {waitForReload, restoreReload}, Ending::attention, Live::previous},
        Fault{"RestoreWait", Scenario::portChange, {waitForRemoval, restoreWait}, Ending::attention, Live::previous}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

} // namespace
} // namespace fenmarl
