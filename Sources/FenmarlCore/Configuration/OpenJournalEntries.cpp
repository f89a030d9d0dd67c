#include "FenmarlCore/Configuration/OpenJournalEntries.hpp"

#include "FenmarlCore/Command/OwnedDescriptor.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Persistence/JSONCoding.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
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
// where it is missing, cannot be read or does not read as one. Whatever stands in its place that is not a
// file this reader takes (a folder, a link, a file over the size limit) is moved aside to `setAside`, so
// that the record can be written anew; a damaged file is only overwritten, it is this program's own.
struct RecordOnDisk {
    std::optional<FileImage> image;
    std::optional<OpenJournalRecord> record;
    std::optional<std::string> setAside;
};

std::optional<std::string> setAsideRecord(const std::string& path) noexcept {
    try {
        const std::string aside = path + ".set-aside-" + Uuid::random().text();
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            return aside;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

RecordOnDisk readRecord(const StateStore& store) {
    RecordOnDisk disk;
    const std::string path = openJournalRecordPath(store);
    try {
        disk.image = FileImage::read(path);
    } catch (const std::exception&) {
        disk.setAside = setAsideRecord(path);
        return disk;
    }
    try {
        if (disk.image) {
            disk.record = nlohmann::json::parse(disk.image->data).get<OpenJournalRecord>();
        }
    } catch (const std::exception&) {
        disk.record.reset();
    }
    return disk;
}

std::string journalFolderPath(const StateStore& store) {
    return store.directory + "/Configuration Journal";
}

// The journal folder as the record names it; empty when it cannot be looked at, which no record names.
std::string journalFolderStamp(const StateStore& store) {
    struct stat status {};
    if (::stat(journalFolderPath(store).c_str(), &status) != 0) {
        return {};
    }
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
           std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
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

// The record names the journal folder as it is when it is written: only a caller that has just read
// the journal, or has just written the entry it records, may write it. Only a listing must be on disk
// before its entry is written (`durable`); a record whose later write a crash loses names the folder as it
// was, or lists a closed entry, and the next read sets it right.
void writeRecord(const StateStore& store, OpenJournalRecord record, const std::optional<FileImage>& image,
                 bool durable = true) {
    record.journalFolder = journalFolderStamp(store);
    FileImage::write(StateStore::encode(record), openJournalRecordPath(store), image, recordMode);
    if (durable) {
        syncFolder(store.directory);
    }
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

// The site files an unreadable journal file may concern, as `OpenJournalRecord::concerns` lists them.
std::vector<std::string> concernedSiteFiles(const StateStore& store, const UnreadableJournalEntry& unreadable) {
    if (unreadable.path) {
        return {std::filesystem::path(*unreadable.path).filename().string()};
    }
    std::vector<std::string> files;
    try {
        for (const Project& site : store.load().projects) {
            files.push_back("fenmarl-works-" + site.id.lowercaseText() + ".conf");
        }
    } catch (const std::exception&) {
    }
    if (files.empty()) {
        files.emplace_back("*");
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Keeps one journal file when it may still be open: an open entry, or a file that does not read and was
// not settled in the `previous` record; what an unreadable one may concern comes from that record where
// it says.
void keepWhenOpen(const StateStore& store, OpenJournal& journal, ConfigurationJournalFiles file,
                  const std::string& name, const OpenJournalRecord* previous) {
    const bool open = !file.unreadable.empty() || (!file.entries.empty() && file.entries.front().open);
    if (!open) {
        return;
    }
    if (!file.unreadable.empty()) {
        if (previous && std::binary_search(previous->settled.begin(), previous->settled.end(), name)) {
            journal.record.settled.push_back(name);
            return;
        }
        const auto known = previous ? previous->concerns.find(name) : journal.record.concerns.end();
        journal.record.concerns[name] = previous && known != previous->concerns.end()
                                            ? known->second
                                            : concernedSiteFiles(store, file.unreadable.front());
    }
    journal.record.open.push_back(name);
    std::move(file.entries.begin(), file.entries.end(), std::back_inserter(journal.files.entries));
    std::move(file.unreadable.begin(), file.unreadable.end(), std::back_inserter(journal.files.unreadable));
}

// The listed entries alone; none when the record does not name the journal folder as it is now.
std::optional<OpenJournal> fromRecord(const StateStore& store, const OpenJournalRecord& record) {
    if (record.journalFolder.empty() || record.journalFolder != journalFolderStamp(store)) {
        return std::nullopt;
    }
    OpenJournal journal;
    std::size_t unwritten = 0;
    for (const std::string& name : record.open) {
        ConfigurationJournalFiles file = readConfigurationJournalFile(store, name);
        if (file.entries.empty() && file.unreadable.empty()) {
            // Listed by a process that died before it wrote the entry.
            ++unwritten;
            continue;
        }
        keepWhenOpen(store, journal, std::move(file), name, &record);
    }
    journal.record.entryFiles = std::max(0, record.entryFiles - static_cast<int>(unwritten));
    journal.record.journalFolder = record.journalFolder;
    // The settled files are not read again: they stay settled.
    journal.record.settled = record.settled;
    journal.changed = journal.record != record;
    return journal;
}

// The whole journal read; what a `previous` record that can no longer be trusted settled stays settled.
OpenJournal fromWholeJournal(const StateStore& store, const std::vector<std::string>& names,
                             const OpenJournalRecord* previous) {
    OpenJournal journal;
    for (const std::string& name : names) {
        keepWhenOpen(store, journal, readConfigurationJournalFile(store, name), name, previous);
    }
    journal.record.entryFiles = static_cast<int>(names.size());
    journal.changed = true;
    return journal;
}

OpenJournal currentJournal(const StateStore& store, const RecordOnDisk& disk) {
    if (disk.record) {
        if (std::optional<OpenJournal> journal = fromRecord(store, *disk.record)) {
            return std::move(*journal);
        }
    }
    return fromWholeJournal(store, configurationJournalFileNames(store), disk.record ? &*disk.record : nullptr);
}

bool listed(const OpenJournalRecord& record, const std::string& name) {
    return std::binary_search(record.open.begin(), record.open.end(), name);
}

} // namespace

namespace {

nlohmann::json uncheckedRecord(const OpenJournalRecord& record) {
    nlohmann::json json = nlohmann::json::object();
    json["open"] = record.open;
    json["entryFiles"] = record.entryFiles;
    json["journalFolder"] = record.journalFolder;
    json["concerns"] = record.concerns;
    json["settled"] = record.settled;
    return json;
}

std::string recordCheck(const OpenJournalRecord& record) {
    return candidateDigest(uncheckedRecord(record).dump());
}

} // namespace

void to_json(nlohmann::json& json, const OpenJournalRecord& record) {
    json = uncheckedRecord(record);
    json["check"] = recordCheck(record);
}

void from_json(const nlohmann::json& json, OpenJournalRecord& record) {
    const JSONReader reader(json, "open journal entries");
    record.open = reader.requiredStringArray("open");
    record.entryFiles = reader.requiredInt("entryFiles");
    record.journalFolder = reader.requiredString("journalFolder");
    record.settled = reader.requiredStringArray("settled");
    const nlohmann::json& concerns = json.at("concerns");
    if (!concerns.is_object()) {
        throw FenmarlError("The open journal entries could not be read.");
    }
    for (const auto& [name, files] : concerns.items()) {
        record.concerns[name] = files.get<std::vector<std::string>>();
    }
    if (!std::is_sorted(record.settled.begin(), record.settled.end()) ||
        !std::all_of(record.settled.begin(), record.settled.end(), plainEntryName) ||
        !std::all_of(record.concerns.begin(), record.concerns.end(),
                     [](const auto& each) { return plainEntryName(each.first); }) ||
        record.entryFiles < 0 || !std::all_of(record.open.begin(), record.open.end(), plainEntryName) ||
        !std::is_sorted(record.open.begin(), record.open.end()) ||
        std::adjacent_find(record.open.begin(), record.open.end()) != record.open.end() ||
        reader.requiredString("check") != recordCheck(record)) {
        throw FenmarlError("The open journal entries could not be read.");
    }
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

void syncJournalFolder(const std::string& folder) {
    syncFolder(folder);
}

void recordWrittenJournalEntry(const StateStore& store, const std::string& name, bool created, bool open,
                               const std::string& folderBefore, const JournalFolderSync& sync) noexcept {
    try {
        const RecordOnDisk disk = readRecord(store);
        // A record that did not name the folder as it was before this write does not account for it,
        // and is left for the next read to rebuild.
        if (!disk.record || disk.record->journalFolder != folderBefore) {
            return;
        }
        OpenJournalRecord record = *disk.record;
        if (!open) {
            // Off the list only once the closing write is on disk: before it, a crash could bring back
            // the open entry under a record that no longer lists it.
            sync(journalFolderPath(store));
            std::erase(record.open, name);
            record.entryFiles += created ? 1 : 0;
        }
        writeRecord(store, record, disk.image, false);
    } catch (const std::exception&) {
    }
}

void settleUnreadableJournalEntries(const StateStore& store, const std::string& siteFile) noexcept {
    try {
        std::error_code error;
        if (!std::filesystem::is_directory(journalFolderPath(store), error)) {
            return;
        }
        const RecordOnDisk disk = readRecord(store);
        OpenJournal journal = currentJournal(store, disk);
        OpenJournalRecord& record = journal.record;
        bool changed = journal.changed;
        for (auto each = record.concerns.begin(); each != record.concerns.end();) {
            std::vector<std::string>& sites = each->second;
            const std::size_t before = sites.size();
            std::erase(sites, siteFile);
            std::erase(sites, std::string("*"));
            changed = changed || sites.size() != before;
            if (!sites.empty() || sites.size() == before) {
                ++each;
                continue;
            }
            std::erase(record.open, each->first);
            record.settled.insert(std::lower_bound(record.settled.begin(), record.settled.end(), each->first),
                                  each->first);
            each = record.concerns.erase(each);
        }
        if (changed) {
            writeRecord(store, record, disk.image);
        }
    } catch (const std::exception&) {
    }
}

bool openJournalRecordTrusted(const StateStore& store) noexcept {
    try {
        const std::optional<FileImage> image = FileImage::read(openJournalRecordPath(store));
        if (!image) {
            return false;
        }
        const OpenJournalRecord record = nlohmann::json::parse(image->data).get<OpenJournalRecord>();
        return !record.journalFolder.empty() && record.journalFolder == journalFolderStamp(store);
    } catch (const std::exception&) {
        return false;
    }
}

std::string currentJournalFolder(const StateStore& store) {
    return journalFolderStamp(store);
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
    journal.files.recordSetAside = disk.setAside;
    return std::move(journal.files);
}

std::vector<ConfigurationRecovery> configurationJournal(const StateStore& store) {
    return readConfigurationJournal(store).entries;
}

} // namespace fenmarl
