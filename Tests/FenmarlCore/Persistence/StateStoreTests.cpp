/*
 * Checks how preferences are stored, changed and protected: format and file modes, the rules for
 * each site edit, locking between writers, and the private folders beside the file. A change is
 * given the caller's copy of a site, compared with what the file holds, and either written whole
 * or refused with the file left byte for byte as it was. Tests therefore read the file before and
 * after a refusal. Concurrency is tried with Writer children and threads that a file lock holds
 * back until they can start together.
 */
#include "FenmarlCore/Persistence/StateStore.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/OwnedDescriptor.hpp"
#include "FenmarlCore/Persistence/PreferencesLock.hpp"
#include "FenmarlCore/Unicode/Regex.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl {
namespace {

using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

const std::string siteChanged = "The site registration changed. Reopen Kestrow and try again.";

using testing::messageOf;

// Uses lstat, so a symbolic link would show its own mode and not that of its target. The mask
// keeps the permission bits plus setuid, setgid and sticky, dropping the file type.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A dangling link counts as existing, because lstat does not follow it. Any failure, not just a
// missing file, reads as absent.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Name and folders derive from the hostname, so "shop.test" gives "Site shop.test" and
// /Users/me/Sites/shop.test/public. Clashes between two sites made here thus come down to the
// hostname, port and aliases a test passes.
Project site(const std::string& hostname, int port, std::vector<std::string> aliases = {}) {
    Project project =
        Project::make("Site " + hostname, "/Users/me/Sites/" + hostname, "/Users/me/Sites/" + hostname + "/public",
                      hostname, port, "homebrew:/opt/homebrew:php", "homebrew:/opt/homebrew:nginx");
    project.aliases = std::move(aliases);
    return project;
}

// Sets the umask for one block and restores it on the way out, even when a fatal assertion returns
// early. The umask belongs to the whole process, so a leaked one would change the modes seen by
// later tests.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(StateStoreTests, LoadWithoutAFileGivesDefaultsAndCreatesNothing) {
    TemporaryDirectory folder;
    // Two levels of the path are missing, and the last check looks at the upper one, so not even a
    // parent folder may appear through loading.
    const StateStore store(folder / "Application Support/Fenmarl Works");

    const Preferences preferences = store.load();

    EXPECT_TRUE(preferences.projects.empty());
    EXPECT_TRUE(preferences.showInspector);
    EXPECT_FALSE(preferences.phpDefault || preferences.mysqlDefault || preferences.appearance ||
                 preferences.newSiteHTTPPort);
    EXPECT_FALSE(exists(folder / "Application Support"));
}

TEST(StateStoreTests, SaveCreatesAPrivateFolderAndFileWhateverTheUmask) {
    TemporaryDirectory folder;
    const StateStore store(folder / "Application Support/Fenmarl Works");
    {
        // A mask that would leave the folders unusable: modes are set explicitly.
        const UmaskScope scope(0277);
        // Under this mask a plain mkdir with 0700 would give 0500 and a new 0600 file 0400: the
        // folder could not be written to, and the checks below would fail.
        store.save(Preferences{});
    }

    EXPECT_EQ(modeOf(folder / "Application Support"), 0700U);
    EXPECT_EQ(modeOf(store.directory), 0700U);
    EXPECT_EQ(modeOf(store.preferencesPath()), 0600U);
}

TEST(StateStoreTests, SaveReproducesTheStoredFormatByteForByte) {
    TemporaryDirectory folder;
    const std::string golden = readFile(FENMARL_TEST_FIXTURES "/Preferences/one-project.json");
    const StateStore existing(folder / "existing");
    // The golden file is written directly and not through save, so its folder has to be made
    // first.
    existing.prepare();
    writeFile(existing.preferencesPath(), golden);
    const Preferences loaded = existing.load();
    // Fatal, because the next line indexes the first site.
    ASSERT_EQ(loaded.projects.size(), 1U);
    EXPECT_EQ(loaded.projects[0].hostname, "cafe.test");

    // Two routes to the same bytes: replacing a file that is already there and creating one in a
    // folder that does not exist yet. The encoder is then compared on its own.
    existing.save(loaded);
    const StateStore fresh(folder / "fresh");
    fresh.save(loaded);

    EXPECT_EQ(readFile(existing.preferencesPath()), golden);
    EXPECT_EQ(readFile(fresh.preferencesPath()), golden);
    EXPECT_EQ(StateStore::encode(loaded), golden);
}

TEST(StateStoreTests, SaveKeepsTheModeOfAnExistingFile) {
    TemporaryDirectory folder;
    const StateStore store(folder.path());
    store.save(Preferences{});
    // 0640 differs from the 0600 a new file gets, so a save that replaced the file without
    // carrying the mode over would be noticed.
    ASSERT_EQ(::chmod(store.preferencesPath().c_str(), 0640), 0);

    store.save(Preferences{});

    EXPECT_EQ(modeOf(store.preferencesPath()), 0640U);
}

TEST(StateStoreTests, FileErrorsAndStrictReadingFailuresPassThrough) {
    TemporaryDirectory folder;
    const StateStore store(folder.path());
    // The target holds valid preferences, so following the link would succeed; the expected ELOOP
    // shows that it is not followed.
    const std::string elsewhere = writeFile(folder / "elsewhere.json", R"({"projects":[],"showInspector":true})");
    ASSERT_EQ(::symlink(elsewhere.c_str(), store.preferencesPath().c_str()), 0);

    EXPECT_EQ(messageOf([&] { store.load(); }),
              "Open failed for " + store.preferencesPath() + ". " + std::strerror(ELOOP));

    // The link has to go first, or writeFile below could write through it into elsewhere.json.
    ASSERT_EQ(::unlink(store.preferencesPath().c_str()), 0);
    // A site without "aliases" makes the whole file unreadable, for every operation.
    const std::string broken = R"({"projects":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a",)"
                               R"("directory":"/a","documentRoot":"/a","hostname":"a.test","httpPort":80,)"
                               R"("phpID":"p","nginxID":"n","https":false}],"showInspector":true})";
    writeFile(store.preferencesPath(), broken);
    // The expected sentence comes from decoding the same bytes directly, so this test requires the
    // store to pass it on unchanged without fixing its wording.
    const std::string decoderError = messageOf([&] { preferencesFromBytes(broken); });
    // If decoding succeeded, the comparisons below would be between two "(no error)" texts and
    // prove nothing.
    ASSERT_NE(decoderError, "(no error)");

    EXPECT_EQ(messageOf([&] { store.load(); }), decoderError);
    EXPECT_EQ(messageOf([&] { store.addProject(site("b.test", 80), false); }), decoderError);
    EXPECT_EQ(messageOf([&] { store.savePlainSettings(Preferences{}); }), decoderError);
    // The edits must not replace a file they could not read, which would lose the sites in it.
    EXPECT_EQ(readFile(store.preferencesPath()), broken);

    // A number beyond a double is the reader's sentence too, not the JSON library's exception.
    const std::string overflow = R"({"newSiteHTTPPort" : 1e999, "projects" : [], "showInspector" : true})";
    // 1e999 is well-formed JSON but far above the largest double, about 1.8e308, so it fails on
    // range and not on syntax.
    writeFile(store.preferencesPath(), overflow);
    EXPECT_EQ(messageOf([&] { store.load(); }), "The preferences could not be read: the data holds a number out of "
                                                "range (number overflow parsing '1e999').");
    EXPECT_EQ(messageOf([&] { store.addProject(site("b.test", 80), false); }), messageOf([&] { store.load(); }));
    EXPECT_EQ(readFile(store.preferencesPath()), overflow);
}

TEST(StateStoreTests, AddProjectRefusesASharedNameOnTheSamePortOnly) {
    TemporaryDirectory folder;
    const StateStore store(folder.path());
    const Project shop = site("shop.test", 8080);
    store.addProject(shop, false);
    const std::string before = readFile(store.preferencesPath());

    const struct {
        const char* change;
        Project candidate;
    } refused[] = {
        {"alias equals a registered hostname", site("admin.test", 8080, {"shop.test"})},
        {"same id",
         [&] {
             Project copy = shop;
             copy.hostname = "other.test";
             copy.httpPort = 9090;
             return copy;
         }()},
    };
    for (const auto& item : refused) {
        // Asks for the port to become the default as well, so the unchanged bytes below also show
        // that a refused site leaves the default alone.
        EXPECT_EQ(messageOf([&] { store.addProject(item.candidate, true); }),
                  "This hostname or one of its aliases is already registered on port " +
                      std::to_string(item.candidate.httpPort) + ".")
            << item.change;
    }
    EXPECT_EQ(readFile(store.preferencesPath()), before);

    // The alias refused on 8080 is accepted on 9090: a name is taken only together with its port.
    const Preferences written = store.addProject(site("admin.test", 9090, {"shop.test"}), false);
    ASSERT_EQ(written.projects.size(), 2U);
    EXPECT_EQ(written.projects[1].hostname, "admin.test");
    EXPECT_EQ(store.load().projects, written.projects);
}

TEST(StateStoreTests, AddProjectMakesItsPortTheDefaultOnlyWhenAsked) {
    TemporaryDirectory folder;
    const StateStore store(folder.path());

    EXPECT_EQ(store.addProject(site("a.test", 8081), false).newSiteHTTPPort, std::nullopt);
    EXPECT_EQ(store.addProject(site("b.test", 8082), true).newSiteHTTPPort, 8082);
    // Passing false keeps the earlier default of 8082; it neither clears it nor replaces it with
    // 8083.
    EXPECT_EQ(store.addProject(site("c.test", 8083), false).newSiteHTTPPort, 8082);
    EXPECT_EQ(store.load().newSiteHTTPPort, 8082);
}

TEST(StateStoreTests, SiteEditsChangeOnlyTheirSite) {
    TemporaryDirectory folder;
    const StateStore store(folder.path());
    Project first = site("first.test", 8080);
    first.configurationPending = true;
    first.databaseEndpoint = "127.0.0.1:3306";
    const Project second = site("second.test", 8080);
    const Project third = site("third.test", 8080);
    // The three sites have different hostnames, so they can share port 8080.
    for (const Project& project : {first, second, third}) {
        store.addProject(project, false);
    }

    Preferences written = store.completeProjectConfiguration(first);
    // The local copy follows each stored change. Edits refuse a copy that differs from the file,
    // so skipping one of these updates would make the next call fail, besides breaking the
    // comparison.
    first.configurationPending = std::nullopt;
    EXPECT_EQ(written.projects, (std::vector<Project>{first, second, third}));

    const SiteDatabase link = SiteDatabase::make(DatabaseEngine::mysql, "shop", "127.0.0.1");
    written = store.changeProjectDatabase(first, link);
    first.databaseLink = link;
    // Setting a link also drops the older endpoint text, so a site does not carry both.
    first.databaseEndpoint = std::nullopt;
    EXPECT_EQ(written.projects, (std::vector<Project>{first, second, third}));

    written = store.changeProjectPort(first, 8080); // its own port: it does not clash with itself
    written = store.changeProjectPort(first, 9000);
    first.httpPort = 9000;
    EXPECT_EQ(written.projects, (std::vector<Project>{first, second, third}));

    written = store.enableProjectHTTPS(first);
    first.https = true;
    EXPECT_EQ(written.projects, (std::vector<Project>{first, second, third}));

    // Removing the middle site shows that the ones before and after it keep their content and
    // order.
    written = store.removeProject(second);
    EXPECT_EQ(written.projects, (std::vector<Project>{first, third}));
    EXPECT_EQ(store.load().projects, written.projects);
}

TEST(StateStoreTests, EverySiteEditRefusesAStaleCopyAndWritesNothing) {
    TemporaryDirectory folder;
    const StateStore store(folder.path());
    const Project stored = site("shop.test", 8080);
    store.addProject(stored, false);
    const std::string before = readFile(store.preferencesPath());
    Project stale = stored;
    stale.aliases.push_back("www.shop.test"); // the user's copy differs in one field
    // Stands for a site missing from the file, as after another copy removed it; it is refused
    // with the same sentence as a stale one.
    const Project unknown = site("unknown.test", 8080);

    const struct {
        const char* operation;
        std::function<void(const StateStore&, const Project&)> edit;
    } edits[] = {
        {"complete", [](const StateStore& s, const Project& p) { s.completeProjectConfiguration(p); }},
        {"database", [](const StateStore& s, const Project& p) { s.changeProjectDatabase(p, std::nullopt); }},
        {"remove", [](const StateStore& s, const Project& p) { s.removeProject(p); }},
        {"port", [](const StateStore& s, const Project& p) { s.changeProjectPort(p, 9000); }},
        {"https", [](const StateStore& s, const Project& p) { s.enableProjectHTTPS(p); }},
    };
    // Its folder was never created, so there are no preferences at all. That gives a sentence of
    // its own, different from the one for a changed site.
    const StateStore withoutFile(folder / "empty");
    for (const auto& item : edits) {
        EXPECT_EQ(messageOf([&] { item.edit(store, stale); }), siteChanged) << item.operation;
        EXPECT_EQ(messageOf([&] { item.edit(store, unknown); }), siteChanged) << item.operation;
        EXPECT_EQ(messageOf([&] { item.edit(withoutFile, stored); }),
                  "The site registration could not be read. Reopen Kestrow and try again.")
            << item.operation;
    }
    EXPECT_EQ(readFile(store.preferencesPath()), before);
}

TEST(StateStoreTests, ChangeProjectPortChecksTheRangeFirstAndThenClashes) {
    TemporaryDirectory folder;
    // Nothing exists at this path, so a call that read the file before checking the range would
    // fail with a different message.
    const StateStore missing(folder / "never-created");
    // 0 and 65536 lie just outside the range on either side; the end of the test accepts 65535,
    // its upper limit.
    for (const int port : {0, 65536, -1}) {
        EXPECT_EQ(messageOf([&] { missing.changeProjectPort(site("a.test", 8080), port); }),
                  "Enter an HTTP port from 1 to 65535.")
            << port;
    }
    EXPECT_FALSE(exists(missing.directory));

    const StateStore store(folder.path());
    const Project shop = site("shop.test", 8080);
    store.addProject(shop, false);
    store.addProject(site("admin.test", 9000, {"shop.test"}), false);
    const std::string before = readFile(store.preferencesPath());

    // The port is valid and no hostname equals shop.test on 9000, but the admin site there has it
    // as an alias, and that is enough to clash.
    EXPECT_EQ(messageOf([&] { store.changeProjectPort(shop, 9000); }),
              "This hostname or one of its aliases is already registered on port 9000.");
    EXPECT_EQ(readFile(store.preferencesPath()), before);
    EXPECT_EQ(store.changeProjectPort(shop, 65535).projects[0].httpPort, 65535);
}

TEST(StateStoreTests, EnableProjectHTTPSRefusesANameAnotherHTTPSSiteUsesOnAnyPort) {
    TemporaryDirectory folder;
    const StateStore store(folder.path());
    const Project shop = site("shop.test", 8080);
    Project other = site("admin.test", 9000, {"shop.test"});
    store.addProject(shop, false);
    store.addProject(other, false);

    // The other site shares a name on another port but has HTTPS off.
    Preferences written = store.enableProjectHTTPS(other);
    // Index 1 because the other site was added second; shop stays at index 0.
    EXPECT_TRUE(written.projects[1].https);

    // The ports differ, 8080 against 9000, so the pair could be registered. With HTTPS the port no
    // longer separates them, and the shared alias blocks the second site.
    EXPECT_EQ(messageOf([&] { store.enableProjectHTTPS(shop); }), "A site with this hostname already uses HTTPS.");
    EXPECT_FALSE(store.load().projects[0].https);
}

TEST(StateStoreTests, PlainSettingsKeepSitesAnotherCopyRegisteredMeanwhile) {
    TemporaryDirectory folder;
    const StateStore mine(folder.path());
    const StateStore otherCopy(folder.path());
    const Project removedMeanwhile = site("old.test", 8080);
    mine.addProject(removedMeanwhile, false);
    // Taken before the other store's changes, so this view still lists old.test and knows nothing
    // of new.test when it is saved.
    Preferences view = mine.load();

    const Project added = site("new.test", 8080);
    otherCopy.addProject(added, false);
    otherCopy.removeProject(removedMeanwhile);
    view.showInspector = false;
    view.appearance = AppearancePreference::light;
    const Preferences written = mine.savePlainSettings(view);

    const Preferences stored = mine.load();
    // Writing the view's own list would bring old.test back and lose new.test. The sites come from
    // the file, and only the settings come from the view.
    EXPECT_EQ(stored.projects, (std::vector<Project>{added}));
    EXPECT_FALSE(stored.showInspector);
    EXPECT_EQ(stored.appearance, AppearancePreference::light);
    EXPECT_EQ(written.projects, stored.projects);
}

TEST(StateStoreTests, PlainSettingsWithoutAFileCreateIt) {
    TemporaryDirectory folder;
    const StateStore store(folder / "state");
    Preferences view;
    view.projects = {site("ghost.test", 8080)}; // sites never come from the caller
    view.phpDefault = "homebrew:/opt/homebrew:php@8.3";

    store.savePlainSettings(view);

    const Preferences stored = store.load();
    EXPECT_TRUE(stored.projects.empty());
    EXPECT_EQ(stored.phpDefault, "homebrew:/opt/homebrew:php@8.3");
    EXPECT_EQ(modeOf(store.preferencesPath()), 0600U);
}

const std::string preferencesBusy = "Another Kestrow operation is saving the preferences. Try again.";

// One preferences-writer child started through the shell, its output read through a pipe.
class Writer {
public:
    // The command goes through a shell, so callers must quote any path in `arguments` that could
    // hold a space.
    explicit Writer(const std::string& arguments)
        : pipe_(::popen((std::string(FENMARL_TEST_CHILDREN) + "/preferences-writer " + arguments).c_str(), "r")) {}
    ~Writer() { finish(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    std::string readLine() {
        std::string line;
        // An int, because EOF has to stay distinct from every byte value; as a char, byte 0xFF
        // could be mistaken for it.
        int c = 0;
        while (pipe_ && (c = std::fgetc(pipe_)) != EOF && c != '\n') {
            line.push_back(static_cast<char>(c));
        }
        return line;
    }
    // The remaining lines, then its exit status.
    std::vector<std::string> rest() {
        std::vector<std::string> lines;
        // An empty line ends the list, whether the output is over or the child printed a blank
        // one.
        for (std::string line = readLine(); !line.empty(); line = readLine()) {
            lines.push_back(line);
        }
        return lines;
    }
    int finish() {
        if (pipe_) {
            // pclose waits for the child and returns a wait status, not a plain exit code; 0 still
            // means a normal exit with code 0. Read the output first, since a child writing to a
            // closed pipe can be ended by SIGPIPE.
            status_ = ::pclose(pipe_);
            pipe_ = nullptr;
        }
        return status_;
    }

private:
    FILE* pipe_;
    int status_ = -1;
};

// Records one outcome line of a writer ("ok <what>" or "error <what>: <sentence>").
void recordOutcome(const std::string& line, std::set<std::string>& succeeded, std::vector<std::string>& refusals) {
    if (line.starts_with("ok ")) {
        // Drops the three characters of "ok ", so "ok thread0-1.test" is stored as
        // "thread0-1.test", ready to compare with the hostnames in the file.
        succeeded.insert(line.substr(3));
    } else {
        refusals.push_back(line);
    }
}

TEST(StateStoreTests, WritersAtOnceInSeveralProcessesAndThreadsLoseNoReportedRegistration) {
    TemporaryDirectory folder;
    const StateStore store(folder / "state");
    store.prepare();
    const std::string gatePath = writeFile(store.directory + "/start.gate", "");
    const OwnedDescriptor gate(::open(gatePath.c_str(), O_RDWR | O_CLOEXEC));
    // The gate is shut before any writer starts, so none that waits on it can run ahead of the
    // others.
    ASSERT_EQ(::flock(gate.get(), LOCK_EX), 0);

    std::vector<std::unique_ptr<Writer>> writers;
    for (int i = 1; i <= 6; ++i) {
        writers.push_back(
            std::make_unique<Writer>("register '" + store.directory + "' process" + std::to_string(i) + " 15"));
    }
    writers.push_back(std::make_unique<Writer>("settings '" + store.directory + "' 15"));
    // Waits until each child has started. Opening the gate earlier would let the first ones finish
    // before the last had begun, with little overlap to test.
    for (const auto& writer : writers) {
        ASSERT_EQ(writer->readLine(), "ready");
    }

    // Two threads of this process register alongside, each call with a descriptor of its own.
    std::vector<std::string> threadLines[2];
    // Declared after threadLines, so on an early return the threads are joined before the vectors
    // they write to are destroyed.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 2; ++t) {
        // `t` is captured by value because the loop goes on changing it. Each thread appends only
        // to its own threadLines[t], so the vectors need no lock.
        threads.emplace_back([&, t] {
            // A flock belongs to the open file description, so the thread opens the gate afresh.
            // Using the gate's own descriptor would convert the exclusive lock to a shared one
            // instead of waiting for it.
            const OwnedDescriptor pass(::open(gatePath.c_str(), O_RDONLY | O_CLOEXEC));
            ::flock(pass.get(), LOCK_SH);
            for (int i = 1; i <= 15; ++i) {
                const std::string name = "thread" + std::to_string(t) + "-" + std::to_string(i) + ".test";
                // An exception leaving a thread's function would end the whole process, so a
                // refusal is turned into text here and judged later.
                const std::string refusal = messageOf([&] { store.addProject(site(name, 8080), false); });
                threadLines[t].push_back(refusal == "(no error)" ? "ok " + name : "error " + name + ": " + refusal);
            }
        });
    }
    ASSERT_EQ(::flock(gate.get(), LOCK_UN), 0);
    // Destroying the jthreads joins them, so threadLines is complete before it is read.
    threads.clear();

    std::set<std::string> succeeded;
    std::vector<std::string> refusals;
    for (const auto& writer : writers) {
        for (const std::string& line : writer->rest()) {
            // Saved settings are no registration and would appear as a name missing from the file.
            // An error line of that writer still goes on to the refusals.
            if (!line.starts_with("ok settings")) {
                recordOutcome(line, succeeded, refusals);
            }
        }
        EXPECT_EQ(writer->finish(), 0);
    }
    for (const auto& lines : threadLines) {
        for (const std::string& line : lines) {
            recordOutcome(line, succeeded, refusals);
        }
    }

    // A change that could not get in says so in the lock's sentence; nothing else may refuse it.
    for (const std::string& refusal : refusals) {
        EXPECT_TRUE(refusal.ends_with(": " + preferencesBusy)) << refusal;
    }
    // If each call had been refused, two empty sets would compare equal below and the test would
    // pass without storing anything.
    EXPECT_FALSE(succeeded.empty());
    std::set<std::string> stored;
    for (const Project& project : store.load().projects) {
        stored.insert(project.hostname);
    }
    EXPECT_EQ(stored, succeeded) << "every reported registration is in the file, and only those";
    // Writers that got in or were refused must not leave a stage file behind, whichever process it
    // came from.
    for (const auto& entry : std::filesystem::directory_iterator(store.directory)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".fenmarl-works-")) << entry.path();
    }
}

TEST(StateStoreTests, APreferencesLockThatCannotBeHadRefusesTheChangeAndLeavesTheFile) {
    // `make` occupies the lock's path and returns a lock only in the first case. An empty result
    // marks an obstacle that must fail at once, and the timing checks below depend on that
    // difference.
    const struct {
        const char* kind;
        std::function<std::optional<PreferencesLock>(const std::string&)> make;
        std::function<std::string(const std::string&)> message;
    } cases[] = {
        {"held by another writer",
         [](const std::string& path) { return std::optional<PreferencesLock>(PreferencesLock::acquire(path)); },
         [](const std::string&) { return preferencesBusy; }},
        // Opened without blocking, so no writer waits for a reader.
        {"a FIFO",
         [](const std::string& path) {
             EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
             return std::optional<PreferencesLock>();
         },
         [](const std::string& path) {
             return "Open preferences lock failed for " + path + ". " + std::strerror(ENXIO);
         }},
        {"a directory",
         [](const std::string& path) {
             std::filesystem::create_directory(path);
             return std::optional<PreferencesLock>();
         },
         [](const std::string& path) {
             return "Open preferences lock failed for " + path + ". " + std::strerror(EISDIR);
         }},
    };
    for (const auto& item : cases) {
        TemporaryDirectory folder;
        const StateStore store(folder.path());
        const Project shop = site("shop.test", 8080);
        store.addProject(shop, false);
        const std::string before = readFile(store.preferencesPath());
        // addProject left a lock file at this path; mkfifo and create_directory need the name to
        // be free.
        ASSERT_EQ(::unlink(store.preferencesLockPath().c_str()), 0);
        // Kept in a variable so that a lock, if there is one, lasts until the end of this round
        // and covers both edits.
        const std::optional<PreferencesLock> held = item.make(store.preferencesLockPath());
        const std::string expected = item.message(store.preferencesLockPath());

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(messageOf([&] { store.addProject(site("blog.test", 8080), false); }), expected) << item.kind;
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(messageOf([&] { store.removeProject(shop); }), expected) << item.kind;
        EXPECT_EQ(readFile(store.preferencesPath()), before) << item.kind;
        if (held) {
            // Held for the whole test: gives up only after its patience, and then for good.
            EXPECT_GE(waited, PreferencesLock::patience) << "gives up only after waiting";
            // The upper bound catches a wait without end, while leaving a slow machine three times
            // the patience as slack.
            EXPECT_LT(waited, 4 * PreferencesLock::patience);
        } else {
            EXPECT_LT(waited, PreferencesLock::patience) << item.kind << ": must not wait";
        }
    }
}

TEST(StateStoreTests, RestrictedFolderIsPrivateAndMustResolveInsideTheStateDirectory) {
    TemporaryDirectory folder;
    const StateStore store(folder / "state");
    {
        const UmaskScope scope(0277);
        // The first call creates the state directory and the folder in it, under a mask that would
        // take the owner's write permission from both. The repeat further down must accept the
        // folder that is now there.
        EXPECT_EQ(store.restrictedFolder("Configuration Journal"), store.directory + "/Configuration Journal");
    }
    EXPECT_EQ(modeOf(store.directory + "/Configuration Journal"), 0700U);
    EXPECT_EQ(store.restrictedFolder("Configuration Journal"), store.directory + "/Configuration Journal");

    std::filesystem::create_directory(folder / "outside");
    // The name exists and leads to a real folder, so only resolving the path reveals that it lies
    // outside the state directory.
    ASSERT_EQ(::symlink((folder / "outside").c_str(), (store.directory + "/Backups").c_str()), 0);
    EXPECT_EQ(messageOf([&] { store.restrictedFolder("Backups"); }),
              "The application\u2019s Backups directory resolves to another location.");
    EXPECT_EQ(messageOf([&] { store.backup("old bytes", "hosts"); }),
              "The application\u2019s Backups directory resolves to another location.");
    // The backup was refused before any of its bytes reached the linked folder.
    EXPECT_TRUE(std::filesystem::is_empty(folder / "outside"));
}

TEST(StateStoreTests, BackupsAreNewPrivateFilesNamedByAUuidAndTheLabel) {
    TemporaryDirectory folder;
    const StateStore store(folder.path());

    const std::string first = store.backup("old nginx.conf", "nginx.conf");
    const std::string second = store.backup("older nginx.conf", "nginx.conf");

    // Only uppercase hexadecimal digits match, followed by the label as given. \z admits nothing
    // after it, not even the final line break that $ can allow in some regex dialects.
    const Regex name = *Regex::compile("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-nginx\\.conf\\z");
    for (const std::string& path : {first, second}) {
        const std::filesystem::path backup(path);
        EXPECT_EQ(backup.parent_path().string(), store.directory + "/Backups");
        EXPECT_TRUE(name.matches(backup.filename().string())) << path;
        EXPECT_EQ(modeOf(path), 0600U);
    }
    // Both calls use the same label, so only the UUID keeps the second backup from taking the
    // place of the first.
    EXPECT_NE(first, second);
    EXPECT_EQ(readFile(first), "old nginx.conf");
    EXPECT_EQ(readFile(second), "older nginx.conf");
    EXPECT_EQ(modeOf(store.directory + "/Backups"), 0700U);
}

} // namespace
} // namespace fenmarl
