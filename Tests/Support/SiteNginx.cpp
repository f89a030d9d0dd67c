#include "Support/SiteNginx.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "Support/Eventually.hpp"
#include "Support/PidFile.hpp"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace fenmarl::testing {

namespace {

// The child processes of the nginx master.
std::set<int> workers(int master) {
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
    const std::set<int> before = workers(master);
    if (::kill(master, SIGHUP) != 0) {
        throw FenmarlError("Reload Nginx failed.");
    }
    const bool reloaded = eventually(
        [&] {
            const std::set<int> now = workers(master);
            return !now.empty() &&
                   std::none_of(now.begin(), now.end(), [&](int worker) { return before.contains(worker); });
        },
        10);
    if (!reloaded) {
        throw FenmarlError("Nginx did not reload.");
    }
}

std::string withVersion(std::string block, const std::string& version) {
    return block.insert(block.rfind("}\n"),
                        "\n    location = /version {\n        return 200 \"" + version + "\";\n    }\n");
}

std::vector<ConfigurationRecovery> untimed(std::vector<ConfigurationRecovery> entries) {
    for (ConfigurationRecovery& entry : entries) {
        entry.created = {};
    }
    return entries;
}

} // namespace fenmarl::testing
