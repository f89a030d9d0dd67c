// The record of open journal entries is this program's cache of the journal: it is used only while it
// provably describes the journal, and whatever stands in its place is put aside and rebuilt, so that
// neither a record edited by hand, a closing write lost with the disk's cache nor a folder or an
// oversized file where the record belongs hides an open entry or refuses a change.

#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/JournalRecovery.hpp"
#include "FenmarlCore/Configuration/OpenJournalEntries.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"

#include "Support/JournalEntry.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

class JournalRecordTrust : public ::testing::Test {
public:
    ConfigurationRecovery entry() const { return testing::openReplacementEntry(); }

    // Finished entries as their transactions leave them, and one left open.
    void history() {
        for (int index = 0; index < 5; ++index) {
            ConfigurationRecovery done = entry();
            saveConfigurationRecovery(store, done);
            done.open = false;
            saveConfigurationRecovery(store, done);
        }
        open = entry();
        saveConfigurationRecovery(store, open);
    }

    std::vector<Uuid> openIDs() const {
        std::vector<Uuid> found;
        for (const ConfigurationRecovery& each : readConfigurationJournal(store).entries) {
            found.push_back(each.id);
        }
        return found;
    }

    std::string journalFolder() const { return store.directory + "/Configuration Journal"; }
    std::string journalFile(const ConfigurationRecovery& made) const {
        return journalFolder() + "/" + made.id.text() + ".json";
    }
    std::string recordPath() const { return store.directory + "/open-journal-entries.json"; }

    TemporaryDirectory folder;
    StateStore store{folder / "state"};
    ConfigurationRecovery open;
};

// The record's count of journal files still matches, but it no longer lists the open entry.
TEST_F(JournalRecordTrust, ARecordEditedToListNoEntryDoesNotHideTheOpenOne) {
    history();
    nlohmann::json record = nlohmann::json::parse(readFile(recordPath()));
    ASSERT_EQ(record["open"].size(), 1U);
    record["open"] = nlohmann::json::array();
    writeFile(recordPath(), record.dump());

    EXPECT_EQ(openIDs(), std::vector<Uuid>{open.id});
    EXPECT_EQ(openIDs(), std::vector<Uuid>{open.id}) << "the record written anew lists it";
}

// An entry's closing write replaces its file; the record lets the entry go only once the journal folder
// is synced, and a closing write that never reached the disk (its folder's sync dropped, the disk then
// keeping the folder as it was before the write) leaves the open entry found.
TEST_F(JournalRecordTrust, AClosingWriteLostWithTheDiskCacheDoesNotHideTheEntry) {
    history();
    const std::string openBytes = readFile(journalFile(open));
    struct stat before {};
    ASSERT_EQ(::stat(journalFolder().c_str(), &before), 0);
    // The closing write falls in a later tick of the file system's clock, as any real change's does.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    for (const bool synced : {true, false}) {
        SCOPED_TRACE(synced ? "synced" : "sync dropped");
        std::vector<std::string> syncs;
        ConfigurationRecovery closing = open;
        closing.state = "Applied, reloaded and site responded";
        closing.open = false;
        saveConfigurationRecovery(store, closing, [&](const std::string& synchronised) {
            syncs.push_back(synchronised);
            const nlohmann::json record = nlohmann::json::parse(readFile(recordPath()));
            EXPECT_EQ(record["open"], nlohmann::json::array({open.id.text() + ".json"}))
                << "the record lets the entry go before its closing write is on disk";
            if (synced) {
                syncJournalFolder(synchronised);
            }
        });
        EXPECT_EQ(syncs, std::vector<std::string>{journalFolder()});
        if (synced) {
            EXPECT_TRUE(openIDs().empty());
            // Opened again for the case that follows.
            saveConfigurationRecovery(store, open);
            ASSERT_EQ(::stat(journalFolder().c_str(), &before), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // The power loss: the record's clear was synced, the journal folder was not.
        writeFile(journalFile(open), openBytes);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, journalFolder().c_str(), times, 0), 0);

        EXPECT_EQ(openIDs(), std::vector<Uuid>{open.id});
    }
}

// A folder, or a file longer than the reader takes, where the record belongs: the start says it set it
// aside, the record is rebuilt from the whole journal, and the next change is not refused for it.
TEST_F(JournalRecordTrust, WhatIsNotARecordIsSetAsideAndRebuilt) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> spoil;
    } cases[] = {
        {"a folder",
         [](const std::string& path) {
             fs::create_directories(path);
             writeFile(path + "/note", "kept");
         }},
        {"an oversized file", [](const std::string& path) { writeFile(path, std::string(3'000'000, ' ')); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        fs::remove_all(store.directory);
        history();
        fs::remove(recordPath());
        each.spoil(recordPath());

        CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
        const ProjectConfiguration configuration{runner, store};
        const std::vector<std::string> lines = recoverConfigurationJournal(configuration, {});

        ASSERT_EQ(lines.size(), 2U);
        const std::string prefix = "The record of open journal entries was not a file that could be read, so it "
                                   "was set aside at " +
                                   recordPath() + ".set-aside-";
        EXPECT_TRUE(lines[0].starts_with(prefix) && lines[0].ends_with(" and rebuilt from the whole journal."))
            << lines[0];
        EXPECT_TRUE(lines[1].starts_with("An interrupted change waits for its Nginx installation: ")) << lines[1];
        const std::size_t from = lines[0].find(" aside at ") + std::string(" aside at ").size();
        const std::string aside = lines[0].substr(from, lines[0].rfind(" and rebuilt") - from);
        EXPECT_TRUE(fs::exists(aside)) << aside;
        EXPECT_TRUE(fs::is_regular_file(recordPath()));

        EXPECT_EQ(recoverConfigurationJournal(configuration, {}).size(), 1U) << "said once";
        ConfigurationRecovery next = entry();
        EXPECT_NO_THROW(saveConfigurationRecovery(store, next));
        EXPECT_EQ(openIDs().size(), 2U);
    }
}

// A start with a record it can trust reads the record, the folder's status and the listed entries: it
// never lists the journal's history, not even for the stages of killed writes, which stand in a folder
// of their own.
TEST_F(JournalRecordTrust, AStartNeverListsTheJournalsHistory) {
    history();
    const std::string stage = store.directory + "/Configuration Journal Stages/.fenmarl-works-" + Uuid::random().text();
    fs::create_directories(fs::path(stage).parent_path());
    writeFile(stage, "a write cut short");
    ASSERT_EQ(::chmod(journalFolder().c_str(), 0300), 0); // its files open by name, it cannot be listed

    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    const ProjectConfiguration configuration{runner, store};
    const std::vector<std::string> lines = recoverInterruptedWork(configuration, {}, folder / "home");

    ASSERT_EQ(::chmod(journalFolder().c_str(), 0700), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"An interrupted change waits for its Nginx installation: " +
                                                   open.description + " Journal " + open.id.text() + ".",
                                               "Removed 1 staged file left by interrupted changes."}));
    EXPECT_FALSE(fs::exists(stage));
}

} // namespace
} // namespace fenmarl
