#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Persistence/JSONCoding.hpp"
#include "FenmarlCore/SiteDatabase.hpp"

namespace fenmarl {

// The per-user state directory: "preferences.json" with the registered sites and the user's
// settings, the restricted folders ("Backups", "Configuration Journal", "TLS") and the lock file
// of OperationLock. Holds nothing in memory but its directory: every operation reads the file
// afresh, and every change is a read-modify-write through FileImage under the PreferencesLock, so
// changes made at once by threads or processes follow one another instead of losing one, and a
// write by anything else between this operation's read and its rename is refused. A failed
// operation leaves the file as it was. Operations may run on any thread.
struct StateStore {
    std::string directory;

    explicit StateStore(std::string directory) : directory(std::move(directory)) {}

    bool operator==(const StateStore&) const = default;

    // "<directory>/preferences.json".
    std::string preferencesPath() const;

    // "<directory>/preferences.lock", the PreferencesLock that every change of the file holds from
    // its read to its rename (not `load`, which only reads).
    std::string preferencesLockPath() const;

    // Creates the state directory and any missing parents, each with mode 0700 whatever the umask;
    // an existing directory is accepted unchanged.
    void prepare() const;

    // The stored preferences; `Preferences{}` when there is no file. Creates nothing.
    Preferences load() const;

    // Replaces the whole file with `preferences` (new file: mode 0600; an existing one keeps its
    // owner, group and mode). Whatever another writer stored before this call is overwritten.
    void save(const Preferences& preferences) const;

    // Stores the plain settings of `preferences` (everything but `projects`) over a fresh read of
    // the file, keeping the sites the file holds now, so sites that another running copy
    // registered meanwhile survive. Returns the preferences as written.
    Preferences savePlainSettings(const Preferences& preferences) const;

    // `value` as the bytes of the stored format (pretty-printed, sorted keys).
    template <typename T> static std::string encode(const T& value) {
        return encodePrettySorted(nlohmann::json(value));
    }

    // Registers a new site unless one with the same id, or on the same port with a shared host
    // name, exists: "This hostname or one of its aliases is already registered on port <port>.".
    // With `makePortDefault`, its port becomes `newSiteHTTPPort`. Returns the preferences as written.
    Preferences addProject(const Project& project, bool makePortDefault) const;

    // Site edits. Each takes the caller's copy of the site and refuses with "The site registration
    // changed. Reopen Kestrow and try again." unless the stored site equals it in every field;
    // without a file: "The site registration could not be read. Reopen Kestrow and try again.".
    // Each returns the preferences as written.
    Preferences completeProjectConfiguration(const Project& project) const;
    Preferences changeProjectDatabase(const Project& project, const std::optional<SiteDatabase>& link) const;
    Preferences removeProject(const Project& project) const;
    // Port 1 to 65535 (checked before the file is read); no other site may use it with a shared name.
    Preferences changeProjectPort(const Project& project, int port) const;
    // No other site with HTTPS on may share a name with this one, on any port.
    Preferences enableProjectHTTPS(const Project& project) const;

    // "<directory>/<name>", created with mode 0700 where missing; refused with "The application’s
    // <name> directory resolves to another location." when it resolves elsewhere (a symbolic link).
    std::string restrictedFolder(const std::string& name) const;

    // Writes `data` to a new file "<UUID>-<label>" (mode 0600) in "Backups" and returns its path.
    std::string backup(const std::string& data, const std::string& label) const;

private:
    using ProjectEdit = std::function<void(Preferences&, std::size_t)>;
    Preferences editProject(const Project& project, const ProjectEdit& edit) const;
};

} // namespace fenmarl
