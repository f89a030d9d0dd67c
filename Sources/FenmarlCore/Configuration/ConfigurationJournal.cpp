#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"

#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Persistence/JSONCoding.hpp"

namespace fenmarl {

namespace {

constexpr const char* journalFolder = "Configuration Journal";
constexpr std::uint16_t entryMode = 0600;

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
}

std::string saveConfigurationRecovery(const StateStore& store, const ConfigurationRecovery& entry) {
    const std::string file = store.restrictedFolder(journalFolder) + "/" + entry.id.text() + ".json";
    const std::string data = StateStore::encode(entry);
    // The image just read is the token of the replacement: a file someone else rewrote in between is
    // refused rather than overwritten.
    const std::optional<FileImage> current = FileImage::read(file);
    FileImage::write(data, file, current, entryMode);
    return file;
}

void ProjectConfiguration::save(const ConfigurationRecovery& entry) const {
    saveConfigurationRecovery(store, entry);
}

} // namespace fenmarl
