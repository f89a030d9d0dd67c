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

bool isStageIdentifier(std::string_view text) {
    const std::optional<Uuid> id = Uuid::parse(text);
    return id && id->text() == text;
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
    std::vector<std::string> removed;
    for (const std::string& folder : folders) {
        std::error_code error;
        std::filesystem::directory_iterator listing(folder, error);
        if (error) {
            continue;
        }
        for (const std::filesystem::directory_entry& item : listing) {
            const std::string path = item.path().string();
            struct stat status {};
            if (!isReservedStageName(item.path().filename().string()) || ::lstat(path.c_str(), &status) != 0 ||
                !S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_uid != ::geteuid()) {
                continue;
            }
            if (::unlink(path.c_str()) == 0) {
                removed.push_back(path);
            }
        }
    }
    return removed;
}

} // namespace fenmarl
