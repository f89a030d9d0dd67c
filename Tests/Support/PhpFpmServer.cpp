/*
 * Runs PHP-FPM in the foreground from a temporary prefix, with one configuration section for each
 * pool. The constructor only settles the pools and writes the configuration; start launches the
 * process and waits for the pools, and stop ends it. The same resolved listen addresses go into
 * the configuration and into the wait, so the two cannot differ.
 */
#include "Support/PhpFpmServer.hpp"

#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace fenmarl::testing {

namespace {

namespace fs = std::filesystem;

std::string substitutingPrefix(std::string text, const std::string& prefix) {
    const std::string placeholder = "{prefix}";
    // With prefix /tmp/x, "{prefix}/run/a.sock" becomes "/tmp/x/run/a.sock" and the search goes on
    // at index 6, behind the inserted text, so a prefix that itself held the placeholder could not
    // loop forever.
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
        text.replace(at, placeholder.size(), prefix);
        at += prefix.size();
    }
    return text;
}

// PHP-FPM refuses pools of root; an ordinary user's pools run as that user whatever they say.
std::string poolAccount() {
    if (::geteuid() != 0) {
        return "";
    }
    const passwd* account = ::getpwnam("nobody");
    if (account == nullptr) {
        throw std::runtime_error("PHP-FPM pools of root need the account nobody.");
    }
    const group* primary = ::getgrgid(account->pw_gid);
    // A primary group id without a name falls back to nogroup.
    return "user = nobody\ngroup = " + std::string(primary != nullptr ? primary->gr_name : "nogroup") + "\n";
}

std::string configurationText(const std::string& prefix, const std::vector<PhpFpmPool>& pools) {
    std::string text = "[global]\n"
                       "pid = " +
                       prefix + "/run/php-fpm.pid\nerror_log = " + prefix + "/log/php-fpm.log\n";
    const std::string account = poolAccount();
    for (const PhpFpmPool& pool : pools) {
        text +=
            "\n[" + pool.name + "]\n" + account + "listen = " + pool.listen + "\npm = static\npm.max_children = 1\n";
        // The timeout is written along with the path because PHP-FPM logs no slow requests while
        // it is zero, its default.
        if (pool.slowlog) {
            text += "slowlog = " + *pool.slowlog + "\nrequest_slowlog_timeout = 5s\n";
        }
    }
    return text;
}

} // namespace

bool PhpFpmServer::installed() {
    return ::access(program, X_OK) == 0;
}

PhpFpmServer::PhpFpmServer(std::vector<PhpFpmPool> pools) {
    if (pools.empty()) {
        // The port is only chosen here; nothing listens on it until start.
        pools.push_back({"www", "127.0.0.1:" + std::to_string(freeLoopbackPort()), std::nullopt});
    }
    for (PhpFpmPool& pool : pools) {
        pool.listen = substitutingPrefix(pool.listen, prefix());
        if (pool.slowlog) {
            pool.slowlog = substitutingPrefix(*pool.slowlog, prefix());
        }
    }
    pools_ = std::move(pools);
    for (const char* folder : {"etc", "log", "run"}) {
        fs::create_directories(folder_ / folder);
    }
    writeFile(configuration(), configurationText(prefix(), pools_));
}

PhpFpmServer::~PhpFpmServer() {
    stop();
}

std::vector<std::string> PhpFpmServer::arguments() const {
    // Staying in the foreground keeps the master as the very process that was started, so stopping
    // that process reaches it.
    return {program, "--nodaemonize", "--fpm-config", configuration(), "-p", prefix()};
}

void PhpFpmServer::start() {
    const std::vector<std::string> command = arguments();
    process_ = std::make_unique<ServerProcess>(program, std::vector<std::string>(command.begin() + 1, command.end()),
                                               folder_ / "log/output.log");
    process_->waitUntil(
        [this] {
            // One pool that does not accept yet keeps the whole server waiting.
            for (const PhpFpmPool& pool : pools_) {
                if (!acceptsAtListen(pool.listen)) {
                    return false;
                }
            }
            return true;
        },
        "php-fpm", [this] { return readFileOrEmpty(errorLog()) + readFileOrEmpty(folder_ / "log/output.log"); });
}

void PhpFpmServer::stop() {
    if (process_) {
        process_->stop();
        // Clearing the pointer makes a second stop do nothing, and start may be called again with
        // the same configuration.
        process_.reset();
    }
}

bool acceptsAtListen(const std::string& listen) {
    if (listen.starts_with("/")) {
        return acceptsUnix(listen);
    }
    // The last colon separates the port because IPv6 addresses contain colons too: "[::1]:9000"
    // splits at index 5 into "[::1]" and 9000, and the brackets are then removed to give "::1".
    const std::size_t colon = listen.rfind(':');
    if (colon == std::string::npos) {
        // A bare port such as "9000" is tried on the IPv4 loopback.
        return acceptsTCP("127.0.0.1", std::stoi(listen));
    }
    std::string host = listen.substr(0, colon);
    if (host.starts_with("[") && host.ends_with("]")) {
        host = host.substr(1, host.size() - 2);
    }
    if (host == "0.0.0.0" || host == "localhost") {
        host = "127.0.0.1";
    }
    return acceptsTCP(host, std::stoi(listen.substr(colon + 1)));
}

} // namespace fenmarl::testing
