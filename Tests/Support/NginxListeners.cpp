/*
 * Tries a configuration on a real nginx and reports what came of it. A generated shell script does
 * the work inside nested namespaces and leaves its results as files in the caller's folder:
 * verdict, test.log and listeners. Those files are the only channel back, so they are read once
 * the tool has returned.
 */
#include "Support/NginxListeners.hpp"

#include "Support/ScriptFile.hpp"
#include "Support/SystemTool.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fenmarl::testing {

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text. In a fresh folder a refused configuration
// leaves no listeners file, so its set of listeners is empty.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The local addresses of `ss -ltnH` lines (state, queues, local address, peer address).
std::set<std::string> listenersIn(const std::string& table) {
    std::set<std::string> listeners;
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string state, received, sent, local;
        if (fields >> state >> received >> sent >> local) {
            listeners.insert(local);
        }
    }
    return listeners;
}

} // namespace

std::string nginxConfigurationAround(const std::string& servers) {
    return "worker_processes 1;\n"
           "pid nginx.pid;\n"
           "events {\n    worker_connections 16;\n}\n"
           "http {\n"
           "    access_log off;\n"
           "    client_body_temp_path temp/client_body;\n"
           "    proxy_temp_path temp/proxy;\n"
           "    fastcgi_temp_path temp/fastcgi;\n"
           "    uwsgi_temp_path temp/uwsgi;\n"
           "    scgi_temp_path temp/scgi;\n" +
           servers + "\n}\n";
}

NginxVerdict nginxVerdict(const std::string& folder, const std::string& configuration) {
    const fs::path root(folder);
    // The first three folders are mounted over the system's own; temp is the parent of the
    // temporary paths, which nginx does not create by itself.
    for (const char* name : {"run", "log", "lib", "temp"}) {
        fs::create_directories(root / name);
    }
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // nginx reads it.
    std::ofstream(root / "nginx.conf", std::ios::binary) << configuration;
    // The paths stand between single quotes in the script, so the folder's name must not contain
    // one. In the probe, a refusal exits with 0 because it is a result, while an accepted
    // configuration that fails to start exits with 1. Nginx detaches after opening its sockets, so
    // ss can list them, and the loop then waits until the master is gone.
    const std::string nginx = "/usr/sbin/nginx -p '" + folder + "/' -c '" + folder + "/nginx.conf' -e '" + folder +
                              "/error.log'";
    // The inner shell is an ordinary user of the private network, so nginx neither switches users nor
    // binds anything of the machine; the outer one brings loopback up and hides the compiled-in folders.
    writeScript(folder + "/probe", "cd '" + folder +
                                       "'\n"
                                       "if ! " +
                                       nginx +
                                       " -t -q 2>test.log; then echo refused > verdict; exit 0; fi\n"
                                       "echo accepted > verdict\n" +
                                       nginx +
                                       " 2>>test.log || exit 1\n"
                                       "/usr/bin/ss -ltnH > listeners\n"
                                       "master=$(cat nginx.pid)\n"
                                       "kill -TERM \"$master\"\n"
                                       "while kill -0 \"$master\" 2>/dev/null; do sleep 0.02; done\n");
    // Here $0 is the folder, passed as the argument after the script. The loopback and mount steps
    // need the mapped root, so they come before the inner unshare gives it up.
    const std::string outer = "set -e\n"
                              "/usr/sbin/ip link set lo up\n"
                              "/bin/mount --bind \"$0/run\" /run\n"
                              "/bin/mount --bind \"$0/log\" /var/log/nginx\n"
                              "/bin/mount --bind \"$0/lib\" /var/lib/nginx\n"
                              "exec /usr/bin/unshare --user --map-user=1 --map-group=1 /bin/sh \"$0/probe\"\n";
    runTool("/usr/bin/unshare", {"--user", "--map-root-user", "--mount", "--net", "/bin/sh", "-c", outer, folder});
    NginxVerdict verdict;
    verdict.accepted = readFile(root / "verdict") == "accepted\n";
    verdict.messages = readFile(root / "test.log");
    verdict.listeners = listenersIn(readFile(root / "listeners"));
    return verdict;
}

} // namespace fenmarl::testing
