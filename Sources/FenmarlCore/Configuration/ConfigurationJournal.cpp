/*
 * Keeps the on-disk journal of configuration transactions, one JSON file for each transaction. A
 * save goes through a fixed order: an open entry is listed in the record of open entries, the file
 * is replaced through a separate stages folder, and the record is then told what was written.
 * Reading takes the opposite path and sorts each file into entries that parse and files that do
 * not, keeping whatever path or ID can still be recovered from the latter. Changes of a site ask
 * for those unreadable files before they trust the site's block.
 */
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"

#include "FenmarlCore/Configuration/OpenJournalEntries.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Persistence/JSONCoding.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace fenmarl {

namespace {

// Both names are part of the on-disk layout. Entries are looked up under this exact folder name,
// so renaming it would leave the open entries of an interrupted change unseen.
constexpr const char* journalFolder = "Configuration Journal";
constexpr const char* journalStagesFolder = "Configuration Journal Stages";
constexpr std::uint16_t entryMode = 0600;

// These words are stored in the entries. A changed spelling would no longer match the entries
// already written.
const char* changeName(JournalChange change) {
    switch (change) {
    case JournalChange::apply:
        return "apply";
    case JournalChange::portChange:
        return "portChange";
    case JournalChange::removal:
        return "removal";
    }
    // Reached only by a value outside the enumeration, since the switch returns for each
    // enumerator.
    return "apply";
}

// Compares against what changeName writes, so both directions share one spelling. A new enumerator
// has to be added to this list as well, or it would be written but not recognised on reading.
std::optional<JournalChange> parseChange(std::string_view text) {
    for (const JournalChange change : {JournalChange::apply, JournalChange::portChange, JournalChange::removal}) {
        if (text == changeName(change)) {
            return change;
        }
    }
    return std::nullopt;
}

// The "path" value of an entry's text, where it still reads as a JSON string: entries are written with
// sorted keys, so a file cut short keeps it when it was cut after it.
std::optional<std::string> legiblePath(std::string_view text) {
    // The opening quote is part of the key, so "basePath" and "stagedPath" do not match.
    constexpr std::string_view key = "\"path\"";
    const std::size_t found = text.find(key);
    if (found == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t at = text.find_first_not_of(" \t\r\n", found + key.size());
    if (at == std::string_view::npos || text[at] != ':') {
        return std::nullopt;
    }
    at = text.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string_view::npos || text[at] != '"') {
        return std::nullopt;
    }
    // Looks for the closing quote of the value. A backslash skips the character after it, so in
    // "a\"b" the inner quote does not end the string and the scan stops at the last one.
    for (std::size_t end = at + 1; end < text.size(); ++end) {
        if (text[end] == '\\') {
            ++end;
        } else if (text[end] == '"') {
            try {
                // The slice includes both quotes, which makes it a complete JSON document, and the
                // parser resolves the escapes.
                const nlohmann::json value = nlohmann::json::parse(text.substr(at, end + 1 - at));
                return value.get<std::string>();
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    // The text ended inside the value. A partial path is not returned, because it could be
    // mistaken for another file's path.
    return std::nullopt;
}

} // namespace

void to_json(nlohmann::json& json, const ConfigurationRecovery& entry) {
    json = nlohmann::json::object();
    json["id"] = entry.id.text();
    json["path"] = entry.path;
    json["basePath"] = entry.basePath;
    if (entry.backup) {
        json["backup"] = *entry.backup;
    }
    json["description"] = entry.description;
    json["state"] = entry.state;
    json["created"] = dateToJSON(entry.created);
    if (entry.stagedPath) {
        json["stagedPath"] = *entry.stagedPath;
    }
    if (entry.change) {
        json["change"] = changeName(*entry.change);
    }
    if (entry.project) {
        json["project"] = entry.project->text();
    }
    if (entry.port) {
        json["port"] = *entry.port;
    }
    if (entry.candidateDigest) {
        json["candidateDigest"] = *entry.candidateDigest;
    }
    if (entry.https) {
        json["https"] = true;
    }
    if (entry.open) {
        json["open"] = true;
    }
}

void from_json(const nlohmann::json& json, ConfigurationRecovery& entry) {
    const JSONReader reader(json, "configuration journal entry");
    entry.id = reader.requiredUuid("id");
    entry.path = reader.requiredString("path");
    entry.basePath = reader.requiredString("basePath");
    entry.backup = reader.optionalString("backup");
    entry.description = reader.requiredString("description");
    entry.state = reader.requiredString("state");
    entry.created = reader.requiredDate("created");
    entry.stagedPath = reader.optionalString("stagedPath");
    entry.change = reader.optionalEnum<JournalChange>("change", parseChange);
    // The first read only asks whether the key is present. The value is then read by the same UUID
    // reader as the ID.
    if (reader.optionalString("project")) {
        entry.project = reader.requiredUuid("project");
    }
    entry.port = reader.optionalInt("port");
    entry.candidateDigest = reader.optionalString("candidateDigest");
    entry.https = reader.optionalBool("https").value_or(false);
    entry.open = reader.optionalBool("open").value_or(false);
}

std::string saveConfigurationRecovery(const StateStore& store, const ConfigurationRecovery& entry,
                                      const std::function<void(const std::string&)>& syncJournal) {
    const std::string name = entry.id.text() + ".json";
    const std::string file = store.restrictedFolder(journalFolder) + "/" + name;
    const std::string data = StateStore::encode(entry);
    // The image just read is the token of the replacement: a file someone else rewrote in between is
    // refused rather than overwritten.
    const std::optional<FileImage> current = FileImage::read(file);
    // The last argument tells the record whether this save creates the file: true on the first
    // save of an entry, false when a later state replaces it.
    if (entry.open) {
        recordOpenJournalEntry(store, name, !current);
    }
    // Taken before the write below, because renaming a file into the journal changes the folder.
    // The record receives this earlier state along with the news of the write.
    const std::string folderBefore = currentJournalFolder(store);
    // Staged in a folder of its own: a sweep for the stages of killed writes lists that small folder, not
    // the journal's whole history.
    FileImage::write(data, file, current, entryMode, store.restrictedFolder(journalStagesFolder));
    // An empty syncJournal falls back to the real folder sync, so ordinary callers need not pass
    // one.
    recordWrittenJournalEntry(store, name, !current, entry.open, folderBefore,
                              syncJournal ? syncJournal : JournalFolderSync(syncJournalFolder));
    return file;
}

std::string configurationJournalStagesPath(const StateStore& store) {
    return store.directory + "/" + journalStagesFolder;
}

std::vector<std::string> configurationJournalFileNames(const StateStore& store) {
    const std::filesystem::path folder = std::filesystem::path(store.directory) / journalFolder;
    std::error_code error;
    std::vector<std::string> names;
    if (!std::filesystem::is_directory(folder, error)) {
        return names;
    }
    // With an error code passed, a folder that cannot be opened yields an empty iteration, and so
    // an empty list, instead of an exception here.
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        std::string name = item.path().filename().string();
        if (name.ends_with(".json") && !name.starts_with(".")) {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

ConfigurationJournalFiles readConfigurationJournalFile(const StateStore& store, const std::string& name) {
    const std::string file = store.directory + "/" + journalFolder + "/" + name;
    ConfigurationJournalFiles journal;
    // Declared outside the try so that the handler can tell the two failures apart: with an image
    // the text was read but did not parse, and its path may still be legible; without one nothing
    // was read.
    std::optional<FileImage> image;
    try {
        image = FileImage::read(file);
        if (image) {
            journal.entries.push_back(nlohmann::json::parse(image->data).get<ConfigurationRecovery>());
        }
    } catch (const std::exception&) {
        // Not an entry this version can read: it is the user's to look at, not ours to settle.
        const std::string stem = std::filesystem::path(file).stem().string();
        // The ID is taken from the file name because the contents did not parse.
        journal.unreadable.push_back({file, image ? legiblePath(image->data) : std::nullopt, Uuid::parse(stem)});
    }
    return journal;
}

ConfigurationJournalFiles wholeConfigurationJournal(const StateStore& store) {
    ConfigurationJournalFiles journal;
    for (const std::string& name : configurationJournalFileNames(store)) {
        ConfigurationJournalFiles file = readConfigurationJournalFile(store, name);
        // Appending file by file keeps the sorted name order in both lists.
        std::move(file.entries.begin(), file.entries.end(), std::back_inserter(journal.entries));
        std::move(file.unreadable.begin(), file.unreadable.end(), std::back_inserter(journal.unreadable));
    }
    return journal;
}

std::vector<UnreadableJournalEntry> unreadableEntriesConcerning(const StateStore& store, const std::string& path) {
    std::vector<UnreadableJournalEntry> concerning;
    // The loop keeps the temporary journal alive until it ends, so its elements can be moved out.
    for (UnreadableJournalEntry& each : readConfigurationJournal(store).unreadable) {
        // A file without a legible path counts for every site, since it cannot be ruled out for
        // any of them.
        if (!each.path || *each.path == path) {
            concerning.push_back(std::move(each));
        }
    }
    return concerning;
}

std::string candidateDigest(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    constexpr const char* hex = "0123456789abcdef";
    std::string text;
    // Each byte gives two digits, high half first: 0xa7 becomes "a" from 10 and "7" from 7. The 32
    // bytes make 64 characters.
    for (const unsigned char byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 0x0f];
    }
    return text;
}

// Passes no sync function, so a transaction's saves use the default folder sync.
void ProjectConfiguration::save(const ConfigurationRecovery& entry) const {
    saveConfigurationRecovery(store, entry);
}

} // namespace fenmarl
