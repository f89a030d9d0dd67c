/*
 * Compares the paths recorded in a journal entry with folders derived from the current Nginx
 * context and the state store. The main file and its servers folder are checked first, because the
 * site file and aside copy are then judged against that folder. The backup comes last, and the
 * first mismatch is returned.
 */
#include "FenmarlCore/Configuration/RecoveryPaths.hpp"

#include "FenmarlCore/Command/Patterns.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace fenmarl {

namespace {

bool withinFolder(const std::string& path, const std::string& folder) {
    // The added slash stops a sibling passing as a child: "/srv/web-old" is not within "/srv/web".
    return path == folder || path.starts_with(folder + "/");
}

// A plain name right in `folder` (lexically: no "." or ".." and no other folder), that is a regular file
// or absent; a link, even to a file beside it, is not.
bool fileRightIn(const std::string& path, const std::string& folder) {
    const std::filesystem::path lexical(path);
    const std::string name = lexical.filename().string();
    if (lexical.parent_path().string() != folder || name.empty() || name == "." || name == "..") {
        return false;
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        // Only a missing file counts as absent; any other lstat error, such as a denied folder,
        // refuses the path.
        return errno == ENOENT;
    }
    return S_ISREG(status.st_mode);
}

} // namespace

std::optional<std::string> pathOutsideChange(const ConfigurationRecovery& entry, const NginxContext& nginx,
                                             const StateStore& store) {
    const std::string servers = std::filesystem::path(entry.basePath).parent_path().string() + "/servers";
    if (entry.basePath != nginx.configuration || canonical(servers) != servers ||
        !withinFolder(servers, canonical(nginx.writableRoot))) {
        return servers;
    }
    const std::string ownName =
        entry.project ? "fenmarl-works-" + entry.project->lowercaseText() + ".conf" : std::string();
    if (!fileRightIn(entry.path, servers) ||
        (!ownName.empty() && std::filesystem::path(entry.path).filename() != ownName)) {
        return entry.path;
    }
    if (entry.stagedPath &&
        (!fileRightIn(*entry.stagedPath, servers) ||
         std::filesystem::path(*entry.stagedPath).filename() != ".fenmarl-works-removal-" + entry.id.text())) {
        return *entry.stagedPath;
    }
    const std::string backups = store.directory + "/Backups";
    // Both sides are resolved, so the state folder may itself be reached through a link, but
    // "Backups" inside it may not be one.
    if (entry.backup &&
        (!fileRightIn(*entry.backup, backups) || canonical(backups) != canonical(store.directory) + "/Backups")) {
        return *entry.backup;
    }
    return std::nullopt;
}

} // namespace fenmarl
