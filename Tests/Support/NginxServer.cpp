#include "Support/NginxServer.hpp"

#include "Support/ScriptFile.hpp"

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fenmarl::testing {

namespace {

namespace fs = std::filesystem;

constexpr int startAttempts = 3;

std::string mainConfiguration(const std::string& prefix) {
    // Relative paths are below the prefix (-p); the include is below the configuration's folder.
    return "worker_processes 1;\n"
           "pid nginx.pid;\n"
           "error_log " +
           prefix +
           "/logs/error.log;\n"
           "events {\n"
           "    worker_connections 64;\n"
           "}\n"
           "http {\n"
           "    access_log logs/access.log;\n"
           "    client_body_temp_path temp/client_body;\n"
           "    proxy_temp_path temp/proxy;\n"
           "    fastcgi_temp_path temp/fastcgi;\n"
           "    uwsgi_temp_path temp/uwsgi;\n"
           "    scgi_temp_path temp/scgi;\n"
           "    include servers/*;\n"
           "}\n";
}

std::string defaultServer(int port) {
    return "server {\n"
           "    listen 127.0.0.1:" +
           std::to_string(port) +
           ";\n"
           "    location / {\n"
           "        return 204;\n"
           "    }\n"
           "}\n";
}

} // namespace

bool NginxServer::installed() {
    return ::access(program, X_OK) == 0;
}

NginxServer::NginxServer() {
    layOut();
    for (int attempt = 1; attempt <= startAttempts; ++attempt) {
        if (start()) {
            return;
        }
    }
    throw std::runtime_error("nginx kept losing its free port to other programs.\n" + readFileOrEmpty(errorLog()));
}

NginxServer::~NginxServer() {
    if (process_) {
        process_->stop();
    }
}

void NginxServer::layOut() const {
    for (const char* folder : {"logs", "temp", "servers"}) {
        fs::create_directories(folder_ / folder);
    }
    writeFile(configuration(), mainConfiguration(prefix()));
}

// False when the port was taken between choosing and binding it.
bool NginxServer::start() {
    port_ = freeLoopbackPort();
    writeServer("default.conf", defaultServer(port_));
    writeFile(errorLog(), "");
    const std::vector<std::string> command = arguments();
    process_ = std::make_unique<ServerProcess>(program, std::vector<std::string>(command.begin() + 1, command.end()),
                                               folder_ / "logs/output.log");
    try {
        // Nginx listens before it writes its pid file: until the file names it, it is still starting.
        const std::string pid = std::to_string(process_->pid()) + "\n";
        process_->waitUntil(
            [&] { return acceptsTCP("127.0.0.1", port_) && readFileOrEmpty(prefix() + "/nginx.pid") == pid; },
            "nginx on port " + std::to_string(port_),
            [this] { return readFileOrEmpty(errorLog()) + readFileOrEmpty(folder_ / "logs/output.log"); });
    } catch (const std::runtime_error&) {
        process_.reset();
        if (readFileOrEmpty(errorLog()).find("Address already in use") != std::string::npos) {
            return false;
        }
        throw;
    }
    return true;
}

std::vector<std::string> NginxServer::arguments() const {
    return {program, "-p", prefix(), "-c", configuration(), "-e", errorLog(), "-g", "daemon off;"};
}

std::string NginxServer::writeServer(const std::string& name, const std::string& text) const {
    return writeFile(serversDirectory() + "/" + name, text);
}

void NginxServer::removeServer(const std::string& name) const {
    fs::remove(serversDirectory() + "/" + name);
}

bool privateNamespacesAvailable() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::close_range(3, ~0U, 0);
        const char* argv[] = {"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "--net",
                              "/bin/true",        nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string isolatedNginx(const std::string& folder) {
    for (const char* name : {"run", "log", "lib"}) {
        fs::create_directories(folder + "/" + name);
    }
    // The outer namespace maps this user to root, which may bind its folders over the compiled-in ones
    // and open low ports in its own network; the inner one drops back to an ordinary user, so nginx
    // neither switches users nor changes owners, and can write only what is this user's.
    const std::string script = "exec /usr/bin/unshare --user --map-root-user --mount --net /bin/sh -c '\n"
                               "set -e\n"
                               "/bin/mount --bind \"$0/run\" /run\n"
                               "/bin/mount --bind \"$0/log\" /var/log/nginx\n"
                               "/bin/mount --bind \"$0/lib\" /var/lib/nginx\n"
                               "echo 0 > /proc/sys/net/ipv4/ip_unprivileged_port_start\n"
                               "exec /usr/bin/unshare --user --map-user=1 --map-group=1 \"$@\"\n"
                               "' '" +
                               folder + "' " + NginxServer::program + " \"$@\"\n";
    return writeScript(folder + "/nginx", script);
}

} // namespace fenmarl::testing
