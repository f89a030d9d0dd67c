/*
 * Runs changes to the stored preferences as lock, read, modify and replace, passing the image from
 * the read to the write so that the replacement is tied to the bytes it was based on. Site edits
 * share one routine that finds the site, compares it with the caller's copy and applies a small
 * callback to the loaded preferences. A callback that throws ends the edit before anything is
 * written. Directory creation is here too, because the lock file and the backups need their folder
 * to exist first.
 */
#include "FenmarlCore/Persistence/StateStore.hpp"

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Models/Uuid.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Persistence/PreferencesLock.hpp"

namespace fenmarl {

namespace {

constexpr mode_t privateFolderMode = 0700;
constexpr std::uint16_t privateFileMode = 0600;

// Creates `path` and its missing parents. Each folder created gets `mode` exactly: the umask
// would otherwise decide, and a state folder must never be readable by others.
void createDirectories(const std::filesystem::path& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) {
        if (::chmod(path.c_str(), mode) != 0) {
            throw FileImage::failure("Set permissions", path.string());
        }
        return;
    }
    // A missing parent is created first and the folder is then retried: with only "/a" present,
    // "/a/b/c" recurses to make "/a/b" and comes back for "c". The root is its own parent, so the
    // last test stops the recursion there.
    if (errno == ENOENT && path.has_parent_path() && path.parent_path() != path) {
        createDirectories(path.parent_path(), mode);
        createDirectories(path, mode);
        return;
    }
    // mkdir reports EEXIST for a file as well as for a folder. stat follows links, so a link to a
    // directory is accepted and anything else is an error.
    if (errno == EEXIST) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return;
        }
        // Puts the mkdir error back, since a failing stat would have replaced it in the reported
        // failure.
        errno = EEXIST;
    }
    throw FileImage::failure("Create directory", path.string());
}

FenmarlError addressClash(int port) {
    return FenmarlError("This hostname or one of its aliases is already registered on port " + std::to_string(port) +
                        ".");
}

// True when the two sites have a host name (hostname or alias) in common, whatever their ports.
bool sharesName(const Project& site, const Project& other) {
    // Giving the copy the other site's port makes the ports equal, so only the names decide: sites
    // on 8080 and 80 are compared as if both used 80.
    Project samePort = site;
    samePort.httpPort = other.httpPort;
    return samePort.sharesHTTPAddress(other);
}

// What the file holds now: its image (none when absent) and its preferences.
struct Snapshot {
    // Kept for the write, which takes it as the state it expects to replace.
    std::optional<FileImage> image;
    Preferences preferences;
};

Snapshot readSnapshot(const std::string& path) {
    Snapshot snapshot{FileImage::read(path), Preferences{}};
    if (snapshot.image) {
        snapshot.preferences = preferencesFromBytes(snapshot.image->data);
    }
    return snapshot;
}

Preferences writeReplacing(const std::string& path, const Preferences& preferences,
                           const std::optional<FileImage>& image) {
    FileImage::write(StateStore::encode(preferences), path, image, privateFileMode);
    return preferences;
}

} // namespace

std::string StateStore::preferencesPath() const {
    return directory + "/preferences.json";
}

std::string StateStore::preferencesLockPath() const {
    return directory + "/preferences.lock";
}

void StateStore::prepare() const {
    createDirectories(directory, privateFolderMode);
}

Preferences StateStore::load() const {
    // Takes no lock: writers replace the file by rename, so a reader gets either the old or the
    // new content.
    return readSnapshot(preferencesPath()).preferences;
}

void StateStore::save(const Preferences& preferences) const {
    // Must come before the lock, whose file lies in this directory and cannot be created without
    // it.
    prepare();
    const std::string bytes = encode(preferences);
    const PreferencesLock lock = PreferencesLock::acquire(preferencesLockPath());
    // Only the image is needed; the old content is never decoded, so a file whose preferences do
    // not parse can still be replaced.
    const std::optional<FileImage> image = FileImage::read(preferencesPath());
    FileImage::write(bytes, preferencesPath(), image, privateFileMode);
}

Preferences StateStore::savePlainSettings(const Preferences& preferences) const {
    prepare();
    const PreferencesLock lock = PreferencesLock::acquire(preferencesLockPath());
    const Snapshot current = readSnapshot(preferencesPath());
    Preferences merged = preferences;
    // The caller's site list is ignored: if it has two sites and the file three, three are
    // written.
    merged.projects = current.preferences.projects;
    return writeReplacing(preferencesPath(), merged, current.image);
}

Preferences StateStore::addProject(const Project& project, bool makePortDefault) const {
    prepare();
    const PreferencesLock lock = PreferencesLock::acquire(preferencesLockPath());
    Snapshot current = readSnapshot(preferencesPath());
    for (const Project& registered : current.preferences.projects) {
        // A repeated id is refused with the same message, even when the ports differ.
        if (registered.id == project.id || project.sharesHTTPAddress(registered)) {
            throw addressClash(project.httpPort);
        }
    }
    current.preferences.projects.push_back(project);
    if (makePortDefault) {
        current.preferences.newSiteHTTPPort = project.httpPort;
    }
    return writeReplacing(preferencesPath(), current.preferences, current.image);
}

Preferences StateStore::editProject(const Project& project, const ProjectEdit& edit) const {
    const FenmarlError unreadable("The site registration could not be read. Reopen Kestrow and try again.");
    // An edit creates no state directory: without one there is no file to edit.
    struct stat folder {};
    // Only a missing directory ends the edit here; other stat errors fall through to the lock.
    if (::stat(directory.c_str(), &folder) != 0 && errno == ENOENT) {
        throw unreadable;
    }
    const PreferencesLock lock = PreferencesLock::acquire(preferencesLockPath());
    const std::optional<FileImage> image = FileImage::read(preferencesPath());
    if (!image) {
        throw unreadable;
    }
    Preferences preferences = preferencesFromBytes(image->data);
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < preferences.projects.size(); ++i) {
        if (preferences.projects[i].id == project.id) {
            index = i;
            break;
        }
    }
    // Every edit is based on the copy the user saw; any change since then refuses it.
    if (!index || preferences.projects[*index] != project) {
        throw FenmarlError("The site registration changed. Reopen Kestrow and try again.");
    }
    // The index is valid only for this freshly read list, and the callback must throw to refuse
    // the change.
    edit(preferences, *index);
    return writeReplacing(preferencesPath(), preferences, image);
}

Preferences StateStore::completeProjectConfiguration(const Project& project) const {
    return editProject(project, [](Preferences& preferences, std::size_t index) {
        preferences.projects[index].configurationPending = std::nullopt;
    });
}

Preferences StateStore::changeProjectDatabase(const Project& project, const std::optional<SiteDatabase>& link) const {
    return editProject(project, [&link](Preferences& preferences, std::size_t index) {
        preferences.projects[index].databaseLink = link;
        // Cleared on every link change, removal included, so that no endpoint stored with the old
        // link stays beside the new one.
        preferences.projects[index].databaseEndpoint = std::nullopt;
    });
}

Preferences StateStore::removeProject(const Project& project) const {
    return editProject(project, [](Preferences& preferences, std::size_t index) {
        preferences.projects.erase(preferences.projects.begin() + static_cast<std::ptrdiff_t>(index));
    });
}

Preferences StateStore::changeProjectPort(const Project& project, int port) const {
    if (port < 1 || port > 65535) {
        throw FenmarlError("Enter an HTTP port from 1 to 65535.");
    }
    return editProject(project, [&project, port](Preferences& preferences, std::size_t index) {
        // The caller's copy was just found equal to the stored site, so storing it back changes
        // nothing but the port.
        Project moved = project;
        moved.httpPort = port;
        for (const Project& other : preferences.projects) {
            if (other.id != project.id && moved.sharesHTTPAddress(other)) {
                throw addressClash(port);
            }
        }
        preferences.projects[index] = moved;
    });
}

Preferences StateStore::enableProjectHTTPS(const Project& project) const {
    return editProject(project, [&project](Preferences& preferences, std::size_t index) {
        for (const Project& other : preferences.projects) {
            // Ports are left out on purpose: two sites may share a name on 8080 and 8081, but only
            // one of them can have HTTPS on.
            if (other.id != project.id && other.https && sharesName(project, other)) {
                throw FenmarlError("A site with this hostname already uses HTTPS.");
            }
        }
        preferences.projects[index].https = true;
    });
}

std::string StateStore::restrictedFolder(const std::string& name) const {
    prepare();
    const std::string folder = directory + "/" + name;
    createDirectories(folder, privateFolderMode);
    // createDirectories accepts a link to a folder, so the location is checked afterwards. Both
    // sides are resolved, which lets the state directory itself be reached through a link while a
    // linked subfolder is refused.
    if (canonical(folder) != canonical(directory) + "/" + name) {
        throw FenmarlError("The application\u2019s " + name + " directory resolves to another location.");
    }
    return folder;
}

std::string StateStore::backup(const std::string& data, const std::string& label) const {
    const std::string path = restrictedFolder("Backups") + "/" + Uuid::random().text() + "-" + label;
    FileImage::write(data, path, std::nullopt, privateFileMode);
    return path;
}

} // namespace fenmarl
