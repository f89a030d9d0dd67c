// The record of open journal entries: what a start and a change read instead of the journal's history,
// and the whole journal read in its place wherever the record cannot be trusted.

#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"

#include "Support/JournalEntry.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

constexpr int finishedCount = 40;

class OpenJournalEntries : public ::testing::Test {
public:
    ConfigurationRecovery entry() const { return testing::openReplacementEntry(); }

    // A transaction's entry as it writes it: open first, then closed with its outcome.
    ConfigurationRecovery finished() const {
        ConfigurationRecovery made = entry();
        saveConfigurationRecovery(store, made);
        made.state = "Applied, reloaded and site responded";
        made.open = false;
        saveConfigurationRecovery(store, made);
        return made;
    }

    // `finishedCount` finished entries and one cut short while open, as a killed process leaves it.
    void history() {
        for (int index = 0; index < finishedCount; ++index) {
            closed.push_back(finished());
        }
        open = entry();
        saveConfigurationRecovery(store, open);
    }

    std::string journalFile(const ConfigurationRecovery& made) const {
        return store.directory + "/Configuration Journal/" + made.id.text() + ".json";
    }
    std::string recordPath() const { return store.directory + "/open-journal-entries.json"; }
    // What the record lists and counts; the folder it names, its check and what unreadable files concern
    // are shown elsewhere.
    nlohmann::json record() const {
        nlohmann::json listing = nlohmann::json::parse(readFile(recordPath()));
        listing.erase("journalFolder");
        listing.erase("check");
        listing.erase("concerns");
        listing.erase("settled");
        return listing;
    }
    nlohmann::json recordListing(const std::vector<ConfigurationRecovery>& listed, int files) const {
        std::vector<std::string> names;
        for (const ConfigurationRecovery& each : listed) {
            names.push_back(each.id.text() + ".json");
        }
        std::sort(names.begin(), names.end());
        return {{"entryFiles", files}, {"open", names}};
    }

    static std::vector<Uuid> ids(const std::vector<ConfigurationRecovery>& entries) {
        std::vector<Uuid> found;
        for (const ConfigurationRecovery& each : entries) {
            found.push_back(each.id);
        }
        return found;
    }

    TemporaryDirectory folder;
    StateStore store{folder / "state"};
    std::vector<ConfigurationRecovery> closed;
    ConfigurationRecovery open;
};

TEST_F(OpenJournalEntries, AStartReadsTheOpenEntryAloneAndNotTheHistory) {
    history();
    // A finished entry damaged later would be named as unreadable if the history were read.
    writeFile(journalFile(closed[finishedCount / 2]), "not an entry");

    const ConfigurationJournalFiles journal = readConfigurationJournal(store);

    EXPECT_EQ(ids(journal.entries), std::vector<Uuid>{open.id});
    EXPECT_TRUE(journal.unreadable.empty());
    EXPECT_EQ(ids(configurationJournal(store)), std::vector<Uuid>{open.id});
    EXPECT_EQ(record(), recordListing({open}, finishedCount + 1));

    // Once closed, the entry leaves the record and nothing is left to read.
    open.open = false;
    saveConfigurationRecovery(store, open);
    EXPECT_EQ(record(), recordListing({}, finishedCount + 1));
    EXPECT_TRUE(readConfigurationJournal(store).entries.empty());
    EXPECT_EQ(fs::exists(journalFile(closed.front())), true) << "the history is kept";
}

// Wherever the record cannot be trusted, the whole journal is read, and the record written anew lists
// the open entry and counts every file, so that the read after it needs the open entry alone.
TEST_F(OpenJournalEntries, AnUntrustedRecordFallsBackToTheWholeJournalAndIsRepaired) {
    const struct {
        const char* name;
        std::function<void(OpenJournalEntries&, const std::string& before)> spoil;
    } cases[] = {
        {"missing", [](OpenJournalEntries& test, const std::string&) { fs::remove(test.recordPath()); }},
        {"cut short",
         [](OpenJournalEntries& test, const std::string&) {
             const std::string text = readFile(test.recordPath());
             writeFile(test.recordPath(), text.substr(0, text.size() / 2));
         }},
        {"not a record",
         [](OpenJournalEntries& test, const std::string&) {
             writeFile(test.recordPath(), R"({"entryFiles": -1, "open": ["../preferences.json"]})");
         }},
        // The record's last write lost, as by a crash before it reached the disk, or the state folder put
        // back from an older copy: it lists nothing and counts one file too few.
        {"from before the open entry",
         [](OpenJournalEntries& test, const std::string& before) { writeFile(test.recordPath(), before); }},
        // The open entry written by a version that kept no record.
        {"that never saw the open entry",
         [](OpenJournalEntries& test, const std::string& before) {
             fs::remove(test.journalFile(test.open));
             writeFile(test.recordPath(), before);
             writeFile(test.journalFile(test.open), StateStore::encode(test.open));
         }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        fs::remove_all(store.directory);
        closed.clear();
        for (int index = 0; index < finishedCount; ++index) {
            closed.push_back(finished());
        }
        const std::string before = readFile(recordPath());
        open = entry();
        saveConfigurationRecovery(store, open);
        each.spoil(*this, before);

        const ConfigurationJournalFiles journal = readConfigurationJournal(store);

        EXPECT_EQ(ids(journal.entries), std::vector<Uuid>{open.id});
        EXPECT_EQ(record(), recordListing({open}, finishedCount + 1));
        writeFile(journalFile(closed.front()), "not an entry");
        EXPECT_TRUE(readConfigurationJournal(store).unreadable.empty()) << "the repaired record is used";
    }
}

// The record is written before the entry: a record that cannot be written leaves no entry, and an entry
// whose own write failed after it was listed is dropped from the record by the next read.
TEST_F(OpenJournalEntries, AnEntryIsListedBeforeItIsWritten) {
    for (int index = 0; index < 3; ++index) {
        closed.push_back(finished());
    }
    ConfigurationRecovery unlisted = entry();
    ASSERT_EQ(::chmod(store.directory.c_str(), 0500), 0);
    EXPECT_THROW(saveConfigurationRecovery(store, unlisted), std::exception);
    ASSERT_EQ(::chmod(store.directory.c_str(), 0700), 0);
    EXPECT_FALSE(fs::exists(journalFile(unlisted))) << "an entry the record does not list";

    const std::string journalFolder = store.directory + "/Configuration Journal";
    ConfigurationRecovery unwritten = entry();
    ASSERT_EQ(::chmod(journalFolder.c_str(), 0500), 0);
    EXPECT_THROW(saveConfigurationRecovery(store, unwritten), std::exception);
    ASSERT_EQ(::chmod(journalFolder.c_str(), 0700), 0);
    EXPECT_EQ(record(), recordListing({unwritten}, 4)) << "listed, though its file was never written";

    EXPECT_TRUE(readConfigurationJournal(store).entries.empty());
    EXPECT_EQ(record(), recordListing({}, 3));
    open = entry();
    saveConfigurationRecovery(store, open);
    EXPECT_EQ(ids(configurationJournal(store)), std::vector<Uuid>{open.id});
}

} // namespace
} // namespace fenmarl
