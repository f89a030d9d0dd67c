// The soak's leak probes on small fixtures: a process that detached from its parent is still found
// and counted, a replaced one of the same command is not; staged names and blocks of removed sites
// are found where the product stages them; journal entries short of a final state are named.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"
#include "Support/Eventually.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Workspace/Frame/Soak/ProcessCensus.hpp"
#include "Workspace/Frame/Soak/SoakPlaces.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

// Paths that match no running program: these tests need the list of descendants, not the trees of
// an application or supervisor.
const CensusLandmarks landmarks{"/nonexistent/application", "/nonexistent/supervisor", ""};

// True when some line contains `text`, whatever else was reported beside it.
bool lists(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A child that starts a sleeper named `marker` and exits at once, so that the sleeper is handed to
// this process, the subreaper.
pid_t detachSleeper(const std::string& marker) {
    // Two forks are needed: the sleeper's parent exits at once and is reaped here, which leaves
    // the sleeper an orphan. The marker is passed as its argv[0], so its command line reads
    // "<marker> 30".
    const pid_t middle = ::fork();
    if (middle == 0) {
        if (::fork() == 0) {
            ::execl("/bin/sleep", marker.c_str(), "30", nullptr);
            ::_exit(127);
        }
        ::_exit(0);
    }
    ::waitpid(middle, nullptr, 0);
    pid_t sleeper = 0;
    // Polled because the sleeper shows this test program's command line until its exec has
    // happened.
    eventually([&] {
        for (const CensusEntry& entry : ProcessCensus::take(landmarks).processes) {
            if (entry.command == marker + " 30") {
                sleeper = entry.pid;
            }
        }
        return sleeper != 0;
    }, 5);
    // Stays 0 when the sleeper did not appear within five seconds; callers assert a positive pid
    // before they send it a signal.
    return sleeper;
}

// Follows one command through three states: newly left running, replaced by a process with another
// pid, and ended without being reaped.
TEST(SoakProbeTests, AProcessThatDetachedIsFoundAndOneReplacedByTheSameCommandIsNot) {
    // Must come before the first detached sleeper, or the orphan would be handed to another reaper
    // and fall outside the census.
    becomeSubreaper();
    // The pid keeps the marker apart from that of another test process running at the same time.
    const std::string marker = "soak-probe-" + std::to_string(::getpid());
    const ProcessCensus before = ProcessCensus::take(landmarks);
    const pid_t first = detachSleeper(marker);
    ASSERT_GT(first, 0) << "the detached sleeper never showed up below this process";
    const ProcessCensus withOne = ProcessCensus::take(landmarks);
    const std::vector<std::string> leaked = leftoverProcesses(before, withOne, false);
    ASSERT_EQ(leaked.size(), 1u);
    EXPECT_NE(leaked[0].find("process " + std::to_string(first) + " left running: " + marker + " 30"),
              std::string::npos)
        << leaked[0];

    // The same command started afresh in its place, as a reload replaces a worker: nothing more.
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    const pid_t second = detachSleeper(marker);
    ASSERT_GT(second, 0);
    // Compared with `withOne`, not `before`: the command had one process then and has one now, so
    // the new pid alone is no leftover.
    EXPECT_TRUE(leftoverProcesses(withOne, ProcessCensus::take(landmarks), false).empty());

    // Ended and not yet reaped: reported as such, and gone once the orphans are reaped.
    ::kill(second, SIGKILL);
    // The signal takes effect a little later, so the census is repeated until it shows the zombie.
    // Nothing waits for the child in between, which is what keeps it in the process table.
    ASSERT_TRUE(eventually([&] {
        return lists(leftoverProcesses(before, ProcessCensus::take(landmarks), false), "left unreaped");
    }, 5));
    // With nothing to keep, every zombie child may be reaped, and the census then matches the one
    // from the start.
    reapOrphans({});
    EXPECT_TRUE(leftoverProcesses(before, ProcessCensus::take(landmarks), false).empty());
}

TEST(SoakProbeTests, DescriptorsOpenedAreCounted) {
    // The test process already holds descriptors of its own, so the count is checked as a
    // difference of one.
    const std::size_t before = openDescriptors(::getpid()).size();
    TemporaryDirectory folder;
    const std::string file = writeFile(folder / "held", "x");
    FILE* held = std::fopen(file.c_str(), "r");
    ASSERT_NE(held, nullptr);
    const std::map<int, std::string> open = openDescriptors(::getpid());
    EXPECT_EQ(open.size(), before + 1);
    // Looking the file up by its descriptor number shows that the new entry is the held file and
    // not some other descriptor.
    EXPECT_EQ(open.at(::fileno(held)), file);
    std::fclose(held);
}

// A small copy of the folders that SoakPlaces::of would derive: the root directly below the
// scratch folder, with the state directory beside it. The temporary folder is declared first
// because the constructor builds every path from it.
struct Layout {
    TemporaryDirectory scratch;
    SoakPlaces places;
    Layout() {
        places.root = scratch / "root";
        places.stateDirectory = scratch / "state";
        places.nginxFolder = places.root + "/opt/homebrew/etc/nginx";
        places.scratch = scratch.path();
        fs::create_directories(places.nginxFolder + "/servers");
        fs::create_directories(places.stateDirectory);
    }
};

// Places one leftover at a time at a given path and checks whether the search reports it, after
// showing that the block of a registered site is not reported.
TEST(SoakProbeTests, StagedNamesAndBlocksOfRemovedSitesAreLeftovers) {
    Layout layout;
    const SoakPlaces& places = layout.places;
    Project kept;
    kept.id = Uuid::random();
    kept.name = "Kept";
    kept.hostname = "kept.test";
    kept.httpPort = 8081;
    Preferences preferences;
    preferences.projects.push_back(kept);
    StateStore(places.stateDirectory).save(preferences);
    const std::string servers = places.nginxFolder + "/servers/";
    writeFile(servers + "fenmarl-works-" + kept.id.lowercaseText() + ".conf", "server {}\n");
    // The kept project's id is in the saved preferences and in the block's file name, so the
    // search starts out empty.
    EXPECT_TRUE(stagedLeftovers(places).empty());

    struct Case {
        std::string path; // below the scratch folder
        bool folder;
        bool found;
    };
    // A new random id that no saved project has, which makes this the block of a removed site.
    const std::string removed = "fenmarl-works-" + Uuid::random().lowercaseText() + ".conf";
    for (const Case& item : std::vector<Case>{
             {"root/opt/homebrew/etc/nginx/servers/.fenmarl-works-candidate-1", false, true},
             {"root/opt/homebrew/etc/nginx/servers/.fenmarl-works-removal-1", false, true},
             {"root/opt/homebrew/etc/nginx/.fenmarl-works-nginx-1", false, true},
             {"root/opt/homebrew/etc/nginx/servers/" + removed, false, true},
             {"state/TLS/.certificate-1", true, true},
             {"state/.fenmarl-works-1", false, true},
             {"home/Sites/.fenmarl-works-starter-1", true, true},
             // Deeper than the site folders' parents, or in the kegs: not where the product stages.
             {"home/Sites/site/vendor/.fenmarl-works-1", false, false},
             {"root/opt/homebrew/Cellar/.fenmarl-works-1", false, false},
         }) {
        const fs::path path = layout.scratch / item.path;
        fs::create_directories(path.parent_path());
        if (item.folder) {
            // Content in the staged folder lets the check below show that the search does not go
            // into it.
            fs::create_directories(path / "inside");
        } else {
            writeFile(path.string(), "staged");
        }
        const std::vector<std::string> found = stagedLeftovers(places);
        EXPECT_EQ(lists(found, path.string()), item.found) << item.path;
        EXPECT_FALSE(lists(found, "inside")) << "a staged folder is named once";
        // Removed after each case so that the next search sees only its own item. The parent
        // folders stay, but their names are not staged ones.
        fs::remove_all(path);
    }
}

TEST(SoakProbeTests, JournalEntriesShortOfAFinalStateAreNamed) {
    TemporaryDirectory folder;
    const StateStore store(folder / "state");
    store.prepare();
    struct Case {
        std::string state;
        std::string finding; // empty: a final state
    };
    // The first six states are final and must give no finding, including the two that tell of a
    // skipped apply and a restored configuration.
    for (const Case& item : std::vector<Case>{
             {"Applied, reloaded and site responded", ""},
             {"Applied and syntax checked; service was stopped", ""},
             {"Restored previous configuration", ""},
             {"Apply skipped. The file changed.", ""},
             {"Removed the server block and verified Nginx stopped serving it", ""},
             {"Removed the server block, validated Nginx, and requested a reload. A recovery copy remains at /x", ""},
             {"Prepared", "still Prepared"},
             {"Recovery requires attention. Nginx failed.", "needs attention"},
         }) {
        const ConfigurationRecovery entry{Uuid::random(), "/servers/site.conf", "/nginx.conf", std::nullopt,
                                          "Apply the site.", item.state, std::chrono::system_clock::now(),
                                          std::nullopt};
        const std::string file = saveConfigurationRecovery(store, entry);
        const std::vector<std::string> found = unfinishedJournalEntries(store.directory);
        if (item.finding.empty()) {
            EXPECT_TRUE(found.empty()) << item.state;
        } else {
            // Exactly one, as each entry's file is deleted at the end of its case.
            ASSERT_EQ(found.size(), 1u) << item.state;
            // The id must stand directly before the finding, as in "journal entry <id> still
            // Prepared".
            EXPECT_NE(found[0].find(entry.id.text() + " " + item.finding), std::string::npos) << found[0];
        }
        fs::remove(file);
    }
    // This is valid JSON that does not make a recovery record, so the refusal comes from the
    // conversion and not from the parser.
    writeFile(store.directory + "/Configuration Journal/broken.json", "{\"id\": 1}");
    EXPECT_TRUE(lists(unfinishedJournalEntries(store.directory), "broken.json unreadable"));
}

} // namespace
} // namespace fenmarl::testing
