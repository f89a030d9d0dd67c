#include "FenmarlCore/Persistence/LeftoverStages.hpp"

#include "FenmarlCore/Models/Uuid.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace fenmarl {

namespace {

constexpr std::string_view prefix = ".fenmarl-works-";
constexpr std::string_view kinds[] = {"", "candidate-", "base-", "nginx-"};
constexpr std::string_view removalKind = "removal-";

bool isStageIdentifier(std::string_view text) {
    const std::optional<Uuid> id = Uuid::parse(text);
    return id && id->text() == text;
}

// A plain file of this user's that no other name links to: one of ours to remove, never a link planted
// under our name or a file another account owns.
bool ownedSingleFile(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
           status.st_uid == ::geteuid();
}

// Removes each file of the folders whose name `wanted` accepts and that is `ownedSingleFile`.
std::vector<std::string> removeFiles(const std::vector<std::string>& folders,
                                     const std::function<bool(const std::filesystem::path&)>& wanted) {
    std::vector<std::string> removed;
    for (const std::string& folder : folders) {
        std::error_code error;
        std::filesystem::directory_iterator listing(folder, error);
        if (error) {
            continue;
        }
        for (const std::filesystem::directory_entry& item : listing) {
            const std::string path = item.path().string();
            if (wanted(item.path()) && ownedSingleFile(path) && ::unlink(path.c_str()) == 0) {
                removed.push_back(path);
            }
        }
    }
    return removed;
}

} // namespace

bool isReservedStageName(std::string_view name) {
    if (!name.starts_with(prefix)) {
        return false;
    }
    const std::string_view rest = name.substr(prefix.size());
    for (const std::string_view kind : kinds) {
        if (rest.starts_with(kind) && isStageIdentifier(rest.substr(kind.size()))) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> removeLeftoverStages(const std::vector<std::string>& folders) {
    return removeFiles(folders,
                       [](const std::filesystem::path& path) { return isReservedStageName(path.filename().string()); });
}

std::optional<std::string> removalCopyIdentifier(std::string_view name) {
    if (!name.starts_with(prefix) || !name.substr(prefix.size()).starts_with(removalKind)) {
        return std::nullopt;
    }
    const std::string_view id = name.substr(prefix.size() + removalKind.size());
    return isStageIdentifier(id) ? std::optional<std::string>(id) : std::nullopt;
}

std::vector<std::string> removeRemovalCopies(const std::vector<std::string>& folders,
                                             const RemovalCopyFilter& unneeded) {
    return removeFiles(folders, [&](const std::filesystem::path& path) {
        const std::optional<std::string> id = removalCopyIdentifier(path.filename().string());
        return id && unneeded(path.string(), *id);
    });
}

} // namespace fenmarl
