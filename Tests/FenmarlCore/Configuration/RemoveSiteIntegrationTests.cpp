// Removing a site's server block under Debian's nginx: the reload is a real SIGHUP to the fixture's
// nginx, the serving checks are real curl runs, and every outcome is checked from outside through
// curl, the servers folder, the backups, the journal and `nginx -t`.

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Configuration/SiteFiles.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/Eventually.hpp"
#include "Support/NginxServer.hpp"
#include "Support/PidFile.hpp"
#include "Support/ServedVersion.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SiteNginx.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

// The fixture starts a private Nginx, makes a site with real folders and a free port, and gives
// tests the callbacks a removal takes: one that reloads Nginx and one that unregisters the site. A
// test installs a block, calls remove, and then compares the message, the journal entry, the
// backups, the servers folder and the answers on the site's port. Failures are injected through
// those callbacks or through the observer, which is told of each transaction step before it
// happens. Table tests share one Nginx, so each round clears away what it left.
constexpr const char* endpoint = "127.0.0.1:9000";
constexpr const char* curlProgram = "/usr/bin/curl";
constexpr const char* description = "Remove the project-owned server block.";
constexpr const char* verifiedState = "Removed the server block and verified Nginx stopped serving it";
// The end state when Nginx runs but was not serving the block beforehand: with no answer to begin
// with, there is no stop to verify.
constexpr const char* requestedState = "Removed the server block, validated Nginx, and requested a reload";
// The end state when remove gets no reload action, which is how it learns that Nginx is stopped.
constexpr const char* stoppedState = "Removed and validated the server block with Nginx stopped";
constexpr const char* restoredState = "Restored previous configuration";
constexpr const char* registrationChanged = "The site registration changed. Reopen Kestrow and try again.";

// Stands in for an edit by another program. The temporary stream is closed at the end of the
// statement, so the text is in the file when the function returns.
void append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::app) << text;
}

// Works in place and resumes the search behind the inserted text, so a replacement that contains
// the searched text is not expanded again: "a" to "aa" turns "aba" into "aabaa". The searched text
// must not be empty, since an empty one would match at each position and the loop would not end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Holds the state one test shares with its callbacks: the running Nginx, the service under test, a
// ready-made site and a count of unregisterings. Tests set the service's observer and pause
// directly on the configuration member.
class SiteRemoval : public ::testing::Test {
protected:
    void SetUp() override {
        // The check comes before anything is started, so a machine without these programs skips
        // the test and starts no server.
        if (!NginxServer::installed() || ::access(curlProgram, X_OK) != 0) {
            GTEST_SKIP() << "Debian's nginx and curl are needed.";
        }
        nginx = std::make_unique<NginxServer>();
        nginxPID = testing::pidFromFile(nginx->prefix() + "/nginx.pid");
        site = makeSite("shop");
        site.aliases = {"www.shop.test"};
    }

    // The folders are created before their paths are made canonical. The host name follows from
    // the name and each site gets a port of its own, so two sites can be served side by side and
    // probed separately.
    Project makeSite(const std::string& name) const {
        fs::create_directories(folder / (name + "/public"));
        return Project::make(name, canonical(folder / name), canonical(folder / (name + "/public")), name + ".test",
                             testing::freeLoopbackPort(), "homebrew:php", "homebrew:nginx");
    }

    NginxContext context() const { return testing::contextOf(*nginx); }

    // SIGHUP to the fixture's nginx, done once none of the workers from before is left.
    ProjectConfiguration::ReloadAction reload() const {
        // The action holds a plain pointer and does not own the server, so it must not be called
        // after the fixture has released it.
        const NginxServer* server = nginx.get();
        return [server] { testing::reloadAndSettle(*server); };
    }

    // For removals that must stop before the registration goes: the count then has to stay at 0.
    // The action refers to the fixture, so it is valid for the length of the test.
    ProjectConfiguration::CommitAction countingUnregister() {
        return [this] { ++unregistered; };
    }

    std::string sitePath(const Project& project) const {
        return nginx->serversDirectory() + "/" + siteFileName(project);
    }

    std::optional<std::string> liveFile(const Project& project) const {
        // Keeps a missing file apart from an empty one, which would come back as an empty string.
        if (!fs::exists(sitePath(project))) {
            return std::nullopt;
        }
        return readFile(sitePath(project));
    }

    // The site's block with its version location put in place; with `served`, Nginx serves it.
    std::string install(const Project& project, bool served = true) {
        // The "previous" mark lets a test ask through the version location which block Nginx is
        // really serving.
        const std::string block = withVersion(configuration.serverBlock(project, endpoint), "previous");
        FileImage::write(block, sitePath(project), FileImage::read(sitePath(project)), 0644);
        // Without this reload the block is on disk, but Nginx, which reads its configuration at
        // start and on reload, does not know it yet.
        if (served) {
            reload()();
            EXPECT_TRUE(eventually([&] { return answers(project); })) << health(project);
        }
        return block;
    }

    CommandResult curl(const Project& project, const std::vector<std::string>& arguments,
                       const std::string& path) const {
        const std::string address = project.hostname + ":" + std::to_string(project.httpPort);
        std::vector<std::string> all{"--disable",  "--noproxy", "*",         "--silent",
                                     "--max-time", "3",         "--resolve", address + ":127.0.0.1"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        all.push_back("http://" + address + path);
        return runner.run(curlProgram, all, {}, std::nullopt, 5, 100'000, nullptr, std::nullopt);
    }

    // "<status> <site header>" of the site's health location.
    std::string health(const Project& project) const {
        // When nothing answers, curl writes the status 000 and an empty header, which cannot equal
        // the text that answers() expects.
        return curl(project, {"--output", "/dev/null", "--write-out", "%{http_code} %header{x-fenmarl-works-site}"},
                    "/__fenmarl_works_health_" + project.id.lowercaseText())
            .stdout;
    }

    // Status and identifier must both match, so a reply from another server on that port does not
    // count as this site being served.
    bool answers(const Project& project) const { return health(project) == "204 " + project.id.text(); }

    std::string version(const Project& project) const {
        return testing::versionAnswer(project.hostname, project.httpPort);
    }

    std::string journalFolder() const { return configuration.store.directory + "/Configuration Journal"; }
    std::string backupFolder() const { return configuration.store.directory + "/Backups"; }

    std::vector<ConfigurationRecovery> journal() const { return testing::journalEntries(journalFolder()); }

    // Maps the full path of each backup to its content, so one comparison checks how many there
    // are, where they lie and what they hold.
    std::map<std::string, std::string> backups() const { return testing::folderFiles(backupFolder()); }

    // Every name in the servers folder, hidden ones included.
    std::set<std::string> serversFolder() const {
        std::set<std::string> names;
        for (const fs::directory_entry& item : fs::directory_iterator(nginx->serversDirectory())) {
            names.insert(item.path().filename().string());
        }
        return names;
    }

    // Staged files of any kind left anywhere in the configuration.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        // Searches the whole prefix, not just the servers folder. The removal's aside copy has
        // this prefix too, so an empty result also means that the aside copy is gone.
        for (const fs::directory_entry& item : fs::recursive_directory_iterator(nginx->prefix())) {
            if (item.path().filename().string().starts_with(".fenmarl-works-")) {
                found.push_back(item.path().string());
            }
        }
        return found;
    }

    // Validates the configuration on disk, whatever the running Nginx has loaded, so it works with
    // Nginx stopped as well. The answer is "(no error)" when the files are accepted.
    std::string liveCheck() const {
        return messageOf([&] { configuration.validate(context(), nginx->configuration(), std::nullopt); });
    }

    // {path}, {aside}, {backup}, {id}, {host} and {port} in `text` replaced by the values of the site and
    // its removal's journal entry.
    std::string expanded(std::string text, const Project& project, const ConfigurationRecovery& entry) const {
        // An entry may lack these paths, as the empty entry used for failures before the journal
        // is written does. Their placeholders then become "(none)".
        replaceAll(text, "{path}", sitePath(project));
        replaceAll(text, "{aside}", entry.stagedPath.value_or("(none)"));
        replaceAll(text, "{backup}", entry.backup.value_or("(none)"));
        replaceAll(text, "{id}", entry.id.text());
        replaceAll(text, "{host}", project.hostname);
        replaceAll(text, "{port}", std::to_string(project.httpPort));
        return text;
    }

    // The fixture's nginx ends; its configuration stays for `nginx -t`.
    void stopNginx() const {
        // SIGTERM ends Nginx without waiting for open connections. The wait below makes sure that
        // its port is closed before a test goes on as if it were stopped.
        ASSERT_EQ(::kill(nginxPID, SIGTERM), 0);
        ASSERT_TRUE(eventually([&] { return !testing::acceptsTCP("127.0.0.1", nginx->port()); }));
    }

    // Members are built in this order: the runner needs the folder, and the service needs both.
    // Destruction runs backwards, so Nginx ends before the temporary folder goes.
    TemporaryDirectory folder;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    ProjectConfiguration configuration{runner, StateStore(canonical(folder.path()) + "/state")};
    std::unique_ptr<NginxServer> nginx;
    int nginxPID = 0;
    Project site;
    int unregistered = 0;
};

TEST_F(SiteRemoval, TheRegistrationGoesOnlyOnceNginxStoppedServingTheSiteAndNothingOfItRemains) {
    const std::string block = install(site);
    // A second served site shows that the reload drops the removed block and leaves its neighbour
    // answering.
    const Project blog = makeSite("blog");
    install(blog);
    std::vector<std::string> atUnregister;
    const auto unregister = [&] {
        // Records what holds at the moment of unregistering: the state already saved in the
        // journal, and whether Nginx still answers. The expected text proves that both were
        // settled before the registration went.
        atUnregister.push_back(journal().front().state + (answers(site) ? ", answering" : ", not answering"));
        ++unregistered;
    };

    const std::optional<ConfigurationRecovery> entry =
        configuration.remove(site, context(), nginxPID, reload(), unregister);

    ASSERT_TRUE(entry);
    EXPECT_EQ(atUnregister, std::vector<std::string>{std::string(verifiedState) + ", not answering"});
    EXPECT_EQ(unregistered, 1);
    EXPECT_EQ(entry->state, verifiedState);
    EXPECT_EQ(entry->description, description);
    EXPECT_EQ(entry->path, sitePath(site));
    EXPECT_EQ(entry->basePath, nginx->configuration());
    // The aside copy stays named in the entry after the file itself has been deleted. It lay
    // beside the block under a hidden name that carries the entry's identifier.
    EXPECT_EQ(entry->stagedPath, nginx->serversDirectory() + "/.fenmarl-works-removal-" + entry->id.text());
    ASSERT_TRUE(entry->backup);
    EXPECT_EQ(backups(), (std::map<std::string, std::string>{{*entry->backup, block}}));
    EXPECT_TRUE(fs::path(*entry->backup).filename().string().ends_with("-" + siteFileName(site)));
    EXPECT_EQ(untimed(journal()), untimed({*entry}));
    // Neither the block nor its aside copy: only the fixture's server and the neighbour stay.
    EXPECT_EQ(serversFolder(), (std::set<std::string>{"default.conf", siteFileName(blog)}));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(answers(site));
    EXPECT_TRUE(answers(blog));
    EXPECT_EQ(liveCheck(), "(no error)");
}

TEST_F(SiteRemoval, AFailedUnregisterPutsTheBlockBackAndNginxServesItAgain) {
    const std::string block = install(site);
    const FileImage before = *FileImage::read(sitePath(site));
    // Unregistering comes last, when the block is already aside and Nginx has been reloaded
    // without it. Its failure therefore has to undo both the move and the reload.
    const auto failingUnregister = [] { throw FenmarlError(registrationChanged); };

    const std::string message =
        messageOf([&] { configuration.remove(site, context(), nginxPID, reload(), failingUnregister); });

    ASSERT_EQ(journal().size(), 1U);
    const ConfigurationRecovery entry = journal().front();
    // The message gives the original failure first, then how the undo ended, then the identifier
    // of the journal entry.
    EXPECT_EQ(message,
              std::string(registrationChanged) + " Restored previous configuration. Journal " + entry.id.text() + ".");
    EXPECT_EQ(entry.state, restoredState);
    // The very file came back, not a copy of it.
    EXPECT_EQ(FileImage::read(sitePath(site)), before);
    EXPECT_TRUE(answers(site)) << health(site);
    EXPECT_EQ(version(site), "previous");
    EXPECT_EQ(serversFolder(), (std::set<std::string>{"default.conf", siteFileName(site)}));
    ASSERT_TRUE(entry.backup);
    // The backup is kept even though the undo brought the original file back.
    EXPECT_EQ(backups(), (std::map<std::string, std::string>{{*entry.backup, block}}));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(liveCheck(), "(no error)");
}

// A change made by someone else after the files were located: nothing moves, every file stays as the
// other party left it and the site keeps being served.
TEST_F(SiteRemoval, AnOutsideEditSkipsTheRemovalAndLeavesTheFilesAsTheyAre) {
    const std::string block = install(site);
    const std::string neighbour = nginx->serversDirectory() + "/other.conf";
    const struct {
        const char* name;
        std::function<void()> edit;
        std::string message;
    } cases[] = {
        {"the block edited", [&] { append(sitePath(site), "# edited by hand\n"); },
         "The file changed outside Kestrow. Review it again at " + sitePath(site) + "."},
        {"a neighbour added", [&] { writeFile(neighbour, "# another server\n"); },
         "Another Nginx server include changed. Review the site again."},
        {"the main file edited", [&] { append(nginx->configuration(), "# edited by hand\n"); },
         "The file changed outside Kestrow. Review it again at " + nginx->configuration() + "."},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Restores the block edited by the case before. The main file is not restored, which is
        // why its edit stands last in the table.
        writeFile(sitePath(site), block);
        std::map<std::string, std::string> edited;
        configuration.observer = [&](TransactionStep step) {
            // At this step the files have been located but not yet moved, so the edit falls into
            // the gap that the removal must check for. The texts are recorded right after the
            // edit, as the state the removal has to leave alone.
            if (step == TransactionStep::backup) {
                item.edit();
                for (const std::string& path : {sitePath(site), nginx->configuration()}) {
                    edited[path] = readFile(path);
                }
            }
        };

        const std::string message =
            messageOf([&] { configuration.remove(site, context(), nginxPID, reload(), countingUnregister()); });

        EXPECT_EQ(message, item.message);
        ASSERT_EQ(journal().size(), 1U);
        EXPECT_EQ(journal().front().state, "Removal skipped. " + item.message);
        for (const auto& [path, text] : edited) {
            EXPECT_EQ(readFile(path), text) << path;
        }
        EXPECT_TRUE(leftovers().empty());
        EXPECT_TRUE(answers(site));
        EXPECT_EQ(unregistered, 0);
        // Runs for the cases without a neighbour too, as removing a missing file is not an error.
        // Clearing the journal below lets the next case expect exactly one entry again.
        fs::remove(neighbour);
        fs::remove_all(journalFolder());
    }
}

TEST_F(SiteRemoval, ASiteWithoutABlockIsOnlyUnregistered) {
    const std::optional<ConfigurationRecovery> entry =
        configuration.remove(site, context(), nginxPID, reload(), countingUnregister());

    // No block means nothing to undo, so the result is empty and neither a journal entry nor a
    // backup is written, but the unregistering still runs once.
    EXPECT_EQ(entry, std::nullopt);
    EXPECT_EQ(unregistered, 1);
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(backups().empty());
    EXPECT_EQ(serversFolder(), std::set<std::string>{"default.conf"});
}

// A neighbour whose name Nginx would read as a pattern ("[1]") is proven like any other.
TEST_F(SiteRemoval, AConfigurationInvalidWithoutTheSiteStopsBeforeTheBackup) {
    const std::string block = install(site);
    for (const std::string name : {"broken.conf", "broken[1].conf"}) {
        SCOPED_TRACE(name);
        const std::string broken = nginx->serversDirectory() + "/" + name;
        // "bogus" is no valid parameter of listen, so Nginx refuses the configuration even though
        // the site's own block is sound.
        writeFile(broken, "server {\n    listen 127.0.0.1:1 bogus;\n}\n");

        const std::string message =
            messageOf([&] { configuration.remove(site, context(), nginxPID, reload(), countingUnregister()); });

        EXPECT_TRUE(message.starts_with("Validate assembled Nginx configuration exited with status 1. ")) << message;
        EXPECT_NE(message.find(broken), std::string::npos) << message;
        EXPECT_EQ(liveFile(site), block);
        // Nginx loaded its configuration before the broken file was written and is not reloaded,
        // so the site goes on being served.
        EXPECT_TRUE(answers(site));
        EXPECT_TRUE(journal().empty());
        EXPECT_TRUE(backups().empty());
        EXPECT_TRUE(leftovers().empty());
        EXPECT_EQ(unregistered, 0);
        fs::remove(broken);
    }
}

// Every state a removal's journal can end in, with Nginx running (a reload action) and stopped (none).
// The expected texts are `expanded`; in the folder listings {block} and {aside} stand for the names of
// the block and its aside copy.
TEST_F(SiteRemoval, EveryJournalStateWithNginxRunningAndStopped) {
    // Replaces the service's waits with one that returns at once, so that the case where Nginx
    // keeps serving does not take real time.
    configuration.pause = [](std::chrono::milliseconds) {};
    // The faults act at different moments. editBlock strikes at the backup step and occupyAside
    // just before the move, while unregisterFails, occupyBlock and editAside act inside the
    // unregister callback. reloadKeepsServing uses a reload that does nothing.
    enum class Fault { none, editBlock, occupyAside, unregisterFails, reloadKeepsServing, occupyBlock, editAside };
    const std::string changed = "The file changed outside Kestrow. Review it again at {path}.";
    const std::string restored = " Restored previous configuration. Journal {id}.";
    // The undo moves the block back but does not overwrite a file it finds there. Both files then
    // stay, and the text names the aside copy and the backup.
    const std::string attention = "Recovery requires attention. Move failed for {aside}. File exists Backup: {backup}.";
    // Added to a successful end state: the site is unregistered, but an aside copy that someone
    // edited is left in place, not deleted.
    const std::string remains = ". A recovery copy remains at {aside}";
    const std::set<std::string> blockOnly{"default.conf", "{block}"};
    const std::set<std::string> nothing{"default.conf"};
    const std::set<std::string> blockAndAside{"default.conf", "{block}", "{aside}"};
    const std::set<std::string> asideOnly{"default.conf", "{aside}"};
    const struct {
        const char* name;
        // Cases with Nginx stopped must come after those with it running, because it is stopped
        // once and not started again.
        bool running;
        bool served; // Nginx serves the block before the removal
        Fault fault;
        std::string state;
        std::string message;
        std::set<std::string> folder; // the servers folder afterwards
        bool unregistered;
    } cases[] = {
        {"served, then not", true, true, Fault::none, verifiedState, "(no error)", nothing, true},
        {"written but never loaded", true, false, Fault::none, requestedState, "(no error)", nothing, true},
        {"block edited outside", true, true, Fault::editBlock, "Removal skipped. " + changed, changed, blockOnly,
         false},
        {"aside name taken", true, true, Fault::occupyAside, "Removal skipped. Move failed for {path}. File exists",
         "Move failed for {path}. File exists", blockAndAside, false},
        {"unregister fails", true, true, Fault::unregisterFails, restoredState, registrationChanged + restored,
         blockOnly, false},
        {"reload keeps serving", true, true, Fault::reloadKeepsServing, restoredState,
         "Nginx is still serving {host} at port {port}." + restored, blockOnly, false},
        {"block path taken before the undo", true, true, Fault::occupyBlock, attention,
         std::string(registrationChanged) + " " + attention + " Journal {id}.", blockAndAside, false},
        {"aside copy edited", true, true, Fault::editAside, verifiedState + remains, "(no error)", asideOnly, true},
        {"stopped", false, false, Fault::none, stoppedState, "(no error)", nothing, true},
        {"stopped, block edited outside", false, false, Fault::editBlock, "Removal skipped. " + changed, changed,
         blockOnly, false},
        {"stopped, unregister fails", false, false, Fault::unregisterFails, restoredState,
         registrationChanged + restored, blockOnly, false},
        {"stopped, block path taken before the undo", false, false, Fault::occupyBlock, attention,
         std::string(registrationChanged) + " " + attention + " Journal {id}.", blockAndAside, false},
        {"stopped, aside copy edited", false, false, Fault::editAside, stoppedState + remains, "(no error)", asideOnly,
         true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Stops Nginx at the first stopped case; later ones find the port closed already.
        if (!item.running && testing::acceptsTCP("127.0.0.1", nginx->port())) {
            stopNginx();
        }
        // The address difference is the case's index, so each case has its own site: site0, site1
        // and so on. This needs the loop variable to be a reference into the array.
        const Project project = makeSite("site" + std::to_string(&item - cases));
        const std::string block = install(project, item.served);
        const std::string path = sitePath(project);
        // Read when first needed: the identifier exists only once the removal has begun.
        const auto asidePath = [&] { return *journal().front().stagedPath; };
        std::vector<std::string> statesAtMove;
        configuration.observer = [&](TransactionStep step) {
            if (step == TransactionStep::backup && item.fault == Fault::editBlock) {
                append(path, "# edited by hand\n");
            }
            if (step == TransactionStep::replace) {
                // Read just before the move, to show that the entry was saved as "Prepared" while
                // the block was still in place. A removal skipped for an edited block does not get
                // this far and records nothing.
                statesAtMove.push_back(journal().front().state);
                if (item.fault == Fault::occupyAside) {
                    writeFile(asidePath(), "# not ours\n");
                }
            }
        };
        bool unregisteredRow = false;
        const auto unregister = [&] {
            switch (item.fault) {
            case Fault::unregisterFails:
                throw FenmarlError(registrationChanged);
            case Fault::occupyBlock:
                // Puts a foreign file where the undo must move the block, and then fails so that
                // the undo starts.
                writeFile(path, "# not ours\n");
                throw FenmarlError(registrationChanged);
            case Fault::editAside:
                // Alters the aside copy and lets the unregistering succeed, so the change arrives
                // just before the copy would be deleted.
                append(asidePath(), "# edited by hand\n");
                break;
            default:
                break;
            }
            unregisteredRow = true;
        };
        ProjectConfiguration::ReloadAction reloadAction;
        if (item.running) {
            // A callable that does nothing differs from an empty action: the first claims a reload
            // that had no effect, the second says that Nginx is not running.
            reloadAction = item.fault == Fault::reloadKeepsServing ? [] {} : reload();
        }

        std::optional<ConfigurationRecovery> result;
        const std::string message =
            messageOf([&] { result = configuration.remove(project, context(), nginxPID, reloadAction, unregister); });

        const std::vector<ConfigurationRecovery> entries = journal();
        ASSERT_EQ(entries.size(), 1U);
        const ConfigurationRecovery& entry = entries.front();
        const auto expand = [&](const std::string& text) { return expanded(text, project, entry); };
        EXPECT_EQ(message, expand(item.message));
        EXPECT_EQ(entry.state, expand(item.state));
        // Set when remove returned normally; after a throw it stays empty. The returned entry must
        // match the one saved in the journal.
        if (result) {
            EXPECT_EQ(untimed({*result}), untimed(entries));
        }
        EXPECT_EQ(statesAtMove,
                  item.fault == Fault::editBlock ? std::vector<std::string>{} : std::vector<std::string>{"Prepared"});
        std::set<std::string> folderNames;
        for (const std::string& name : item.folder) {
            folderNames.insert(name == "{block}"   ? siteFileName(project)
                               : name == "{aside}" ? fs::path(*entry.stagedPath).filename().string()
                                                   : name);
        }
        EXPECT_EQ(serversFolder(), folderNames);
        EXPECT_EQ(unregisteredRow, item.unregistered);
        // Where the block is back or was not moved, it must hold its original text. The editBlock
        // case is left out because its edit is meant to stay.
        if (item.folder == blockOnly && item.fault != Fault::editBlock) {
            EXPECT_EQ(liveFile(project), block);
        }
        // In the occupyBlock case a file stands under the block's name, but it is the foreign one,
        // so the site must not answer.
        if (item.running) {
            // Served exactly when the block is back where Nginx reads it.
            EXPECT_EQ(answers(project),
                      item.served && item.folder.contains("{block}") && item.fault != Fault::occupyBlock)
                << health(project);
        }
        EXPECT_EQ(liveCheck(), "(no error)");

        configuration.observer = nullptr;
        // The set of names is read once, before the loop, so deleting files does not disturb the
        // iteration. The reload below then makes Nginx drop the site as well.
        for (const std::string& name : serversFolder()) {
            if (name != "default.conf") {
                fs::remove(nginx->serversDirectory() + "/" + name);
            }
        }
        if (item.running) {
            reload()();
        }
        fs::remove_all(journalFolder());
        fs::remove_all(backupFolder());
    }
}

// Each step of a removal of a served site fails in turn. The undo's own steps fail after the unregistering
// has failed first; until the block is back under its name Nginx is left as the failed step found it.
TEST_F(SiteRemoval, AFailureAtEachStepLeavesTheBlockWhereTheJournalSays) {
    constexpr const char* injected = "Injected failure.";
    const std::string restored = std::string(injected) + " Restored previous configuration. Journal {id}.";
    // Two failures meet here: the registration error that started the undo comes first, then the
    // one injected into the undo itself.
    const std::string attention = std::string(registrationChanged) +
                                  " Recovery requires attention. Injected failure. Backup: {backup}. Journal {id}.";
    const std::string attentionState = "Recovery requires attention. Injected failure. Backup: {backup}.";
    enum class Block { inPlace, aside };
    const struct {
        TransactionStep step;
        std::string message;
        // The first two steps fail before an entry is saved. From the replace step on there is one
        // that tells how the removal ended.
        std::optional<std::string> state; // none: no journal entry
        Block block;
        // Being in place is not the same as being served. After a failure at restoreValidate or
        // restoreReload the block is back on disk, but Nginx still runs without it; at restoreWait
        // the reload has already happened, so the site answers.
        bool answers;
    } cases[] = {
        {TransactionStep::backup, injected, std::nullopt, Block::inPlace, true},
        {TransactionStep::journalPrepared, injected, std::nullopt, Block::inPlace, true},
        {TransactionStep::replace, injected, "Removal skipped. Injected failure.", Block::inPlace, true},
        {TransactionStep::validateLive, restored, restoredState, Block::inPlace, true},
        {TransactionStep::reload, restored, restoredState, Block::inPlace, true},
        {TransactionStep::waitForRemoval, restored, restoredState, Block::inPlace, true},
        {TransactionStep::journalApplied, restored, restoredState, Block::inPlace, true},
        {TransactionStep::commit, restored, restoredState, Block::inPlace, true},
        {TransactionStep::restoreCheck, attention, attentionState, Block::aside, false},
        {TransactionStep::restoreWrite, attention, attentionState, Block::aside, false},
        {TransactionStep::restoreValidate, attention, attentionState, Block::inPlace, false},
        {TransactionStep::restoreReload, attention, attentionState, Block::inPlace, false},
        {TransactionStep::restoreWait, attention, attentionState, Block::inPlace, true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(static_cast<int>(item.step));
        // Relies on the order of TransactionStep: the steps of the undo must be declared from
        // restoreCheck on, after those of the removal itself.
        const bool undoStep = item.step >= TransactionStep::restoreCheck;
        const std::string block = install(site);
        configuration.observer = [&](TransactionStep step) {
            // Fails the one step under test. When that is a step of the removal, the undo
            // announces other steps and runs through undisturbed.
            if (step == item.step) {
                throw FenmarlError(injected);
            }
        };
        const auto unregister = [&] {
            // The undo's steps are reached just after something has failed, so the last step of
            // the removal is made to fail first.
            if (undoStep) {
                throw FenmarlError(registrationChanged);
            }
        };

        const std::string message =
            messageOf([&] { configuration.remove(site, context(), nginxPID, reload(), unregister); });

        const std::vector<ConfigurationRecovery> entries = journal();
        ASSERT_EQ(entries.size(), item.state ? 1U : 0U);
        // An empty entry stands in where none was saved, so the expected text can be expanded the
        // same way in each case.
        const ConfigurationRecovery entry = item.state ? entries.front() : ConfigurationRecovery{};
        EXPECT_EQ(message, expanded(item.message, site, entry));
        if (item.state) {
            EXPECT_EQ(entry.state, expanded(*item.state, site, entry));
        }
        const std::string name =
            item.block == Block::inPlace ? siteFileName(site) : fs::path(*entry.stagedPath).filename().string();
        // The block exists under exactly one of its two names, and its bytes are unchanged under
        // either.
        EXPECT_EQ(serversFolder(), (std::set<std::string>{"default.conf", name}));
        EXPECT_EQ(readFile(nginx->serversDirectory() + "/" + name), block);
        EXPECT_EQ(answers(site), item.answers) << health(site);
        EXPECT_EQ(liveCheck(), "(no error)");

        configuration.observer = nullptr;
        // No reload is needed here, as in the test before: the next round's install writes the
        // block again and reloads Nginx itself.
        for (const std::string& left : serversFolder()) {
            if (left != "default.conf") {
                fs::remove(nginx->serversDirectory() + "/" + left);
            }
        }
        fs::remove_all(journalFolder());
        fs::remove_all(backupFolder());
    }
}

} // namespace
} // namespace fenmarl
