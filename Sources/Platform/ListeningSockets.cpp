#include "Platform/ListeningSockets.hpp"

#include "Platform/KernelFiles.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fenmarl {
namespace {

constexpr const char* listenState = "0A";

// One listening socket of a kernel table: its inode, port and owner's user id.
struct TableListener {
    std::string inode;
    int port = 0;
    std::optional<uid_t> uid;
};

// The table's listening sockets at one of `addresses` (the kernel's hex form); absent when the table
// cannot be read.
std::optional<std::vector<TableListener>> tableListeners(const char* table, const std::set<std::string>& addresses) {
    const std::optional<std::string> text = readKernelFile(table);
    if (!text) {
        return std::nullopt;
    }
    std::vector<TableListener> listeners;
    std::istringstream lines(*text);
    std::string line;
    std::getline(lines, line); // the column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
              inode)) {
            continue;
        }
        const std::size_t colon = local.find(':');
        unsigned port = 0;
        if (state != listenState || colon == std::string::npos || !addresses.contains(local.substr(0, colon)) ||
            inode == "0" || std::sscanf(local.c_str() + colon + 1, "%4X", &port) != 1 || port == 0) {
            continue;
        }
        TableListener listener{inode, static_cast<int>(port), std::nullopt};
        if (!uid.empty() && uid.find_first_not_of("0123456789") == std::string::npos) {
            listener.uid = static_cast<uid_t>(std::stoul(uid));
        }
        listeners.push_back(std::move(listener));
    }
    return listeners;
}

// 127.0.0.1 and 0.0.0.0 as the kernel prints them (the address's bytes as a little-endian word), and ::.
const std::set<std::string> loopbackIPv4{"0100007F", "00000000"};
const std::set<std::string> loopbackIPv6{std::string(32, '0')};

// Adds the inodes of the port's loopback listeners of both tables, and their owners' user ids to
// `accounts` when given; false when one of the tables cannot be read.
bool addLoopbackListeners(int port, std::set<std::string>& inodes, std::set<uid_t>* accounts = nullptr) {
    bool complete = true;
    for (const auto& [table, addresses] : {std::pair{"/proc/net/tcp", &loopbackIPv4}, {"/proc/net/tcp6", &loopbackIPv6}}) {
        const auto listeners = tableListeners(table, *addresses);
        complete = complete && listeners.has_value();
        for (const TableListener& listener : listeners.value_or(std::vector<TableListener>{})) {
            if (listener.port != port) {
                continue;
            }
            inodes.insert(listener.inode);
            if (accounts != nullptr && listener.uid) {
                accounts->insert(*listener.uid);
            }
        }
    }
    return complete;
}

// The targets of the process's descriptors that are sockets, by inode.
std::set<std::string> socketsHeldBy(pid_t pid) {
    std::set<std::string> held;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* descriptors = pid > 0 ? ::opendir(folder.c_str()) : nullptr;
    if (descriptors == nullptr) {
        return held;
    }
    while (const dirent* entry = ::readdir(descriptors)) {
        char target[64];
        const std::string path = folder + "/" + entry->d_name;
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        const std::string link(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        if (link.starts_with("socket:[") && link.ends_with(']')) {
            held.insert(link.substr(8, link.size() - 9));
        }
    }
    ::closedir(descriptors);
    return held;
}

} // namespace

std::set<int> loopbackPortsHeldBy(pid_t pid) {
    std::map<std::string, int> listeners;
    for (const auto& [table, addresses] : {std::pair{"/proc/net/tcp", &loopbackIPv4}, {"/proc/net/tcp6", &loopbackIPv6}}) {
        for (const TableListener& listener : tableListeners(table, *addresses).value_or(std::vector<TableListener>{})) {
            listeners[listener.inode] = listener.port;
        }
    }
    std::set<int> ports;
    for (const std::string& inode : socketsHeldBy(pid)) {
        if (const auto found = listeners.find(inode); found != listeners.end()) {
            ports.insert(found->second);
        }
    }
    return ports;
}

std::optional<std::set<std::string>> loopbackListenerSockets(int port) {
    std::set<std::string> inodes;
    if (port <= 0 || port > 65535 || !addLoopbackListeners(port, inodes)) {
        return std::nullopt;
    }
    return inodes;
}

bool holdsSocket(pid_t pid, const std::set<std::string>& sockets) {
    if (pid <= 0 || sockets.empty()) {
        return false;
    }
    for (const std::string& inode : socketsHeldBy(pid)) {
        if (sockets.contains(inode)) {
            return true;
        }
    }
    return false;
}

bool listensOnLoopbackPort(pid_t pid, int port) {
    // What one table shows is still the process's own listener when the other cannot be read.
    std::set<std::string> inodes;
    if (port > 0 && port <= 65535) {
        addLoopbackListeners(port, inodes);
    }
    return holdsSocket(pid, inodes);
}

std::set<uid_t> loopbackListenerAccounts(int port) {
    std::set<std::string> inodes;
    std::set<uid_t> accounts;
    if (port > 0 && port <= 65535) {
        addLoopbackListeners(port, inodes, &accounts);
    }
    return accounts;
}

std::optional<std::string> processName(pid_t pid) {
    std::optional<std::string> name = readKernelFile("/proc/" + std::to_string(pid) + "/comm");
    while (name && !name->empty() && name->back() == '\n') {
        name->pop_back();
    }
    if (!name || name->empty()) {
        return std::nullopt;
    }
    return name;
}

} // namespace fenmarl
