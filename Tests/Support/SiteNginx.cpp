/*
 * Lets tests reload a running nginx and inspect its configuration files and journal. The reload
 * compares the master's children before and after SIGHUP and waits until the old ones are gone.
 * The version helpers write a marker location into a block and parse it back, so both must keep
 * exactly the same text and spacing. The folder readers look one level deep and treat an absent
 * folder as empty.
 */
#include "Support/SiteNginx.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "Support/Eventually.hpp"
#include "Support/PidFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace fenmarl::testing {

namespace {

// The child processes of the nginx master.
std::set<int> workers(int master) {
    // Linux lists children per thread; the main thread's id equals the process id, hence the
    // number appears twice. A file that cannot be read gives an empty set.
    std::ifstream list("/proc/" + std::to_string(master) + "/task/" + std::to_string(master) + "/children");
    std::set<int> found;
    for (int pid = 0; list >> pid;) {
        found.insert(pid);
    }
    return found;
}

} // namespace

NginxContext contextOf(const NginxServer& server) {
    NginxContext context;
    context.binary = NginxServer::program;
    context.configuration = server.configuration();
    context.prefix = server.prefix();
    context.global = "daemon off;";
    context.startupErrorLog = server.errorLog();
    context.writableRoot = server.prefix();
    return context;
}

void reloadAndSettle(const NginxServer& server) {
    const int master = pidFromFile(server.prefix() + "/nginx.pid");
    // This must be taken before the signal, or new workers could land in the old set and the wait
    // would never succeed.
    const std::set<int> before = workers(master);
    if (::kill(master, SIGHUP) != 0) {
        throw FenmarlError("Reload Nginx failed.");
    }
    const bool reloaded = eventually(
        [&] {
            const std::set<int> now = workers(master);
            // From {11, 12}, the sets {11, 12, 21} and {12, 21, 22} keep waiting and {21, 22}
            // passes. An empty set does not count as settled, since no worker would be there to
            // answer.
            return !now.empty() &&
                   std::none_of(now.begin(), now.end(), [&](int worker) { return before.contains(worker); });
        },
        10);
    if (!reloaded) {
        throw FenmarlError("Nginx did not reload.");
    }
}

std::string withVersion(std::string block, const std::string& version) {
    // The last "}\n" is taken as the block's closing brace, so the location lands inside the
    // block, after any nested ones. A block without it makes insert throw std::out_of_range.
    return block.insert(block.rfind("}\n"),
                        "\n    location = /version {\n        return 200 \"" + version + "\";\n    }\n");
}

std::string versionIn(std::string_view block) {
    constexpr std::string_view opening = "location = /version {\n        return 200 \"";
    const std::size_t start = block.find(opening);
    if (start == std::string_view::npos) {
        return "";
    }
    const std::string_view rest = block.substr(start + opening.size());
    // Without a closing quote, everything after the opening text is returned.
    return std::string(rest.substr(0, rest.find('"')));
}

std::vector<ConfigurationRecovery> untimed(std::vector<ConfigurationRecovery> entries) {
    for (ConfigurationRecovery& entry : entries) {
        entry.created = {};
    }
    return entries;
}

std::vector<ConfigurationRecovery> journalEntries(const std::string& folder) {
    std::vector<ConfigurationRecovery> entries;
    if (std::filesystem::exists(folder)) {
        for (const std::filesystem::directory_entry& item : std::filesystem::directory_iterator(folder)) {
            // A file that is not valid JSON throws here, so a damaged entry is not silently
            // skipped.
            entries.push_back(nlohmann::json::parse(readFile(item.path().string())).get<ConfigurationRecovery>());
        }
    }
    return entries;
}

std::map<std::string, std::string> folderFiles(const std::string& folder) {
    std::map<std::string, std::string> files;
    if (std::filesystem::exists(folder)) {
        for (const std::filesystem::directory_entry& item : std::filesystem::directory_iterator(folder)) {
            files[item.path().string()] = readFile(item.path().string());
        }
    }
    return files;
}

} // namespace fenmarl::testing
