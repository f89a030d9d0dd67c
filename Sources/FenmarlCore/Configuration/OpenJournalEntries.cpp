#include "FenmarlCore/Configuration/OpenJournalEntries.hpp"

#include "FenmarlCore/Command/OwnedDescriptor.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Persistence/JSONCoding.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace fenmarl {

namespace {

constexpr std::uint16_t recordMode = 0600;

bool plainEntryName(const std::string& name) {
    return name.size() > 5 && name.ends_with(".json") && !name.starts_with(".") && name.find('/') == std::string::npos;
}

// The record as it is on disk: its image, the token of its replacement, and what it says; no record
// where it is missing, cannot be read or does not read as one.
struct RecordOnDisk {
    std::optional<FileImage> image;
    std::optional<OpenJournalRecord> record;
};

RecordOnDisk readRecord(const StateStore& store) {
    RecordOnDisk disk;
    try {
        disk.image = FileImage::read(openJournalRecordPath(store));
        if (disk.image) {
            disk.record = nlohmann::json::parse(disk.image->data).get<OpenJournalRecord>();
        }
    } catch (const std::exception&) {
        disk.record.reset();
    }
    return disk;
}

// The rename of the record is only on disk once its folder is: before it, a crash could bring back the
// record from before an entry that is already written.
void syncFolder(const std::string& folder) {
    const OwnedDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!descriptor.valid()) {
        throw FileImage::failure("Open", folder);
    }
    if (::fsync(descriptor.get()) != 0) {
        throw FileImage::failure("Sync", folder);
    }
}

void writeRecord(const StateStore& store, const OpenJournalRecord& record, const std::optional<FileImage>& image) {
    FileImage::write(StateStore::encode(record), openJournalRecordPath(store), image, recordMode);
    syncFolder(store.directory);
}

// A repair that cannot be written is made again by the next read.
void writeRecordQuietly(const StateStore& store, const OpenJournalRecord& record,
                        const std::optional<FileImage>& image) noexcept {
    try {
        writeRecord(store, record, image);
    } catch (const std::exception&) {
    }
}

// What the journal may still have open, and the record that lists exactly that.
struct OpenJournal {
    ConfigurationJournalFiles files;
    OpenJournalRecord record;
    bool changed = false; // the record on disk says something else
};

// Keeps one journal file when it may still be open: an open entry, or a file that does not read.
void keepWhenOpen(OpenJournal& journal, ConfigurationJournalFiles file, const std::string& name) {
    const bool open = !file.unreadable.empty() || (!file.entries.empty() && file.entries.front().open);
    if (!open) {
        return;
    }
    journal.record.open.push_back(name);
    std::move(file.entries.begin(), file.entries.end(), std::back_inserter(journal.files.entries));
    std::move(file.unreadable.begin(), file.unreadable.end(), std::back_inserter(journal.files.unreadable));
}

// The listed entries alone; none when the record does not account for the `files` entry files there are.
std::optional<OpenJournal> fromRecord(const StateStore& store, const OpenJournalRecord& record, std::size_t files) {
    OpenJournal journal;
    std::size_t unwritten = 0;
    for (const std::string& name : record.open) {
        ConfigurationJournalFiles file = readConfigurationJournalFile(store, name);
        if (file.entries.empty() && file.unreadable.empty()) {
            // Listed by a process that died before it wrote the entry.
            ++unwritten;
            continue;
        }
        keepWhenOpen(journal, std::move(file), name);
    }
    if (files + unwritten != static_cast<std::size_t>(record.entryFiles)) {
        return std::nullopt;
    }
    journal.record.entryFiles = static_cast<int>(files);
    journal.changed = journal.record != record;
    return journal;
}

OpenJournal fromWholeJournal(const StateStore& store, const std::vector<std::string>& names) {
    OpenJournal journal;
    for (const std::string& name : names) {
        keepWhenOpen(journal, readConfigurationJournalFile(store, name), name);
    }
    journal.record.entryFiles = static_cast<int>(names.size());
    journal.changed = true;
    return journal;
}

// The number of entry files, as `configurationJournalFileNames` would name them, counted straight from
// the folder's listing: all a trusted record needs to know of the history.
std::size_t entryFileCount(const StateStore& store) {
    const std::string folder = store.directory + "/Configuration Journal";
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        return 0;
    }
    std::size_t count = 0;
    while (const dirent* item = ::readdir(listing)) {
        const std::string_view name = item->d_name;
        count += name.ends_with(".json") && !name.starts_with(".") ? 1 : 0;
    }
    ::closedir(listing);
    return count;
}

OpenJournal currentJournal(const StateStore& store, const RecordOnDisk& disk) {
    if (disk.record) {
        if (std::optional<OpenJournal> journal = fromRecord(store, *disk.record, entryFileCount(store))) {
            return std::move(*journal);
        }
    }
    return fromWholeJournal(store, configurationJournalFileNames(store));
}

bool listed(const OpenJournalRecord& record, const std::string& name) {
    return std::binary_search(record.open.begin(), record.open.end(), name);
}

} // namespace

void to_json(nlohmann::json& json, const OpenJournalRecord& record) {
    json = nlohmann::json::object();
    json["open"] = record.open;
    json["entryFiles"] = record.entryFiles;
}

void from_json(const nlohmann::json& json, OpenJournalRecord& record) {
    const JSONReader reader(json, "open journal entries");
    record.open = reader.requiredStringArray("open");
    record.entryFiles = reader.requiredInt("entryFiles");
    if (record.entryFiles < 0 || !std::all_of(record.open.begin(), record.open.end(), plainEntryName)) {
        throw FenmarlError("The open journal entries could not be read.");
    }
    std::sort(record.open.begin(), record.open.end());
    record.open.erase(std::unique(record.open.begin(), record.open.end()), record.open.end());
}

std::string openJournalRecordPath(const StateStore& store) {
    return store.directory + "/open-journal-entries.json";
}

void recordOpenJournalEntry(const StateStore& store, const std::string& name, bool created) {
    const RecordOnDisk disk = readRecord(store);
    if (disk.record && listed(*disk.record, name)) {
        return;
    }
    OpenJournal journal = currentJournal(store, disk);
    std::vector<std::string>& open = journal.record.open;
    const auto at = std::lower_bound(open.begin(), open.end(), name);
    if (at == open.end() || *at != name) {
        open.insert(at, name);
        journal.record.entryFiles += created ? 1 : 0;
    }
    writeRecord(store, journal.record, disk.image);
}

void recordFinalJournalEntry(const StateStore& store, const std::string& name, bool created) noexcept {
    try {
        const RecordOnDisk disk = readRecord(store);
        if (!disk.record) {
            return;
        }
        OpenJournalRecord record = *disk.record;
        const bool wasListed = std::erase(record.open, name) > 0;
        record.entryFiles += created ? 1 : 0;
        if (wasListed || created) {
            writeRecord(store, record, disk.image);
        }
    } catch (const std::exception&) {
    }
}

ConfigurationJournalFiles readConfigurationJournal(const StateStore& store) {
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::path(store.directory) / "Configuration Journal", error)) {
        return {};
    }
    const RecordOnDisk disk = readRecord(store);
    OpenJournal journal = currentJournal(store, disk);
    if (journal.changed) {
        writeRecordQuietly(store, journal.record, disk.image);
    }
    return std::move(journal.files);
}

std::vector<ConfigurationRecovery> configurationJournal(const StateStore& store) {
    return readConfigurationJournal(store).entries;
}

} // namespace fenmarl
