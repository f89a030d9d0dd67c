#include "MachineOffer.hpp"

#include "Files.hpp"
#include "MachineCatalog.hpp"
#include "ToolError.hpp"

#include <cstdio>
#include <ctime>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl::brewtool {

namespace {

// Where a package's version comes from when a recipe reads it from the package database.
constexpr const char* packageDatabase = "/var/lib/dpkg/status";

void collectPaths(const Json& value, std::set<std::string>& paths) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (!text.empty() && text.front() == '/') {
            paths.insert(text);
        }
    } else if (value.is_structured()) {
        for (const auto& item : value) {
            collectPaths(item, paths);
        }
    }
}

// A file changed within this long may change again under the same time stamp (the kernel stamps
// files from a coarse clock), so an offer that depends on one is not kept.
constexpr std::time_t settling = 2;

struct MachineState {
    std::string text;
    bool settled = true;
};

std::string fileState(const std::string& path, MachineState& state) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return path + " absent";
    }
    // A folder a recipe names (a socket folder such as /tmp, a configuration folder) changes with what
    // is put in it, and no offer depends on its contents, only on its being there.
    if (S_ISDIR(status.st_mode)) {
        return path + " folder";
    }
    if (status.st_ctim.tv_sec + settling >= std::time(nullptr)) {
        state.settled = false;
    }
    const auto nanoseconds = [](const timespec& time) {
        return std::to_string(time.tv_sec) + "." + std::to_string(time.tv_nsec);
    };
    return path + " " + std::to_string(status.st_ino) + " " + std::to_string(status.st_size) + " " +
           nanoseconds(status.st_mtim) + " " + nanoseconds(status.st_ctim);
}

std::optional<Json> keptOffer(const std::string& copy, const std::string& state) {
    try {
        if (!exists(copy)) {
            return std::nullopt;
        }
        Json kept = Json::parse(readTextFile(copy));
        if (kept.is_object() && kept.value("state", std::string()) == state && kept.contains("formulae") &&
            kept["formulae"].is_array()) {
            return std::move(kept["formulae"]);
        }
    } catch (const Json::exception&) {
    } catch (const ToolError&) {
    }
    return std::nullopt;
}

// Written beside and renamed over, so a brew reading at the same time sees the old copy or the new.
void keepOffer(const std::string& copy, const std::string& state, const Json& offered) {
    const std::string staged = copy + "." + std::to_string(::getpid());
    try {
        writeTextFile(staged, Json{{"state", state}, {"formulae", offered}}.dump() + "\n");
        if (std::rename(staged.c_str(), copy.c_str()) != 0) {
            std::remove(staged.c_str());
        }
    } catch (const ToolError&) {
        std::remove(staged.c_str());
    }
}

// The state of every file the offer depends on, one line each ("<path> <inode> <size> <mtime>
// <ctime>", "<path> folder" or "<path> absent"), in a fixed order.
MachineState machineState(const Json& formulae, const std::string& tablePath) {
    std::set<std::string> paths{packageDatabase};
    for (const auto& formula : formulae) {
        if (const auto keg = formula.find("keg"); keg != formula.end()) {
            collectPaths(*keg, paths);
        }
    }
    MachineState state;
    state.text = fileState(tablePath, state) + "\n";
    for (const auto& path : paths) {
        state.text += fileState(path, state) + "\n";
    }
    return state;
}

} // namespace

Json offeredOnThisMachine(const Json& formulae, const std::string& tablePath) {
    const std::string copy = tablePath + ".machine";
    const MachineState state = machineState(formulae, tablePath);
    if (auto kept = keptOffer(copy, state.text)) {
        return std::move(*kept);
    }
    Json offered = machineCatalog(formulae);
    if (state.settled) {
        keepOffer(copy, state.text, offered);
    }
    return offered;
}

} // namespace fenmarl::brewtool
