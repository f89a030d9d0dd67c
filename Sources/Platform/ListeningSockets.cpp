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

namespace fenmarl {
namespace {

constexpr const char* listenState = "0A";

// Adds the inodes of the table's listening sockets on the port at one of `addresses` (the kernel's hex
// form), and their owners' user ids to `accounts` when given; false when the table cannot be read.
bool addListeners(const char* table, int port, const std::set<std::string>& addresses, std::set<std::string>& inodes,
                  std::set<uid_t>* accounts = nullptr) {
    const std::optional<std::string> text = readKernelFile(table);
    if (!text) {
        return false;
    }
    std::istringstream lines(*text);
    std::string line;
    std::getline(lines, line); // the column titles
    char portText[8];
    std::snprintf(portText, sizeof portText, "%04X", static_cast<unsigned>(port));
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
              inode)) {
            continue;
        }
        const std::size_t colon = local.find(':');
        if (state == listenState && colon != std::string::npos && local.substr(colon + 1) == portText &&
            addresses.contains(local.substr(0, colon)) && inode != "0") {
            inodes.insert(inode);
            if (accounts != nullptr && uid.find_first_not_of("0123456789") == std::string::npos) {
                accounts->insert(static_cast<uid_t>(std::stoul(uid)));
            }
        }
    }
    return true;
}

// Adds the port's listeners of both tables; false when one of them cannot be read.
bool addLoopbackListeners(int port, std::set<std::string>& inodes, std::set<uid_t>* accounts = nullptr) {
    // 127.0.0.1 and 0.0.0.0 as the kernel prints them (the address's bytes as a little-endian word), and ::.
    const bool four = addListeners("/proc/net/tcp", port, {"0100007F", "00000000"}, inodes, accounts);
    const bool six = addListeners("/proc/net/tcp6", port, {std::string(32, '0')}, inodes, accounts);
    return four && six;
}

// The listening sockets of the table at one of `addresses`, by inode, with their ports.
void addListenerPorts(const char* table, const std::set<std::string>& addresses, std::map<std::string, int>& ports) {
    const std::optional<std::string> text = readKernelFile(table);
    if (!text) {
        return;
    }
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
        if (state != listenState || colon == std::string::npos || !addresses.contains(local.substr(0, colon)) ||
            inode == "0") {
            continue;
        }
        unsigned port = 0;
        if (std::sscanf(local.c_str() + colon + 1, "%4X", &port) == 1 && port > 0) {
            ports[inode] = static_cast<int>(port);
        }
    }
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
    addListenerPorts("/proc/net/tcp", {"0100007F", "00000000"}, listeners);
    addListenerPorts("/proc/net/tcp6", {std::string(32, '0')}, listeners);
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
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* descriptors = ::opendir(folder.c_str());
    if (descriptors == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(descriptors)) {
        char target[64];
        const std::string path = folder + "/" + entry->d_name;
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length <= 0) {
            continue;
        }
        const std::string link(target, static_cast<std::size_t>(length));
        // "socket:[<inode>]"
        if (link.starts_with("socket:[") && link.ends_with(']') && sockets.contains(link.substr(8, link.size() - 9))) {
            found = true;
            break;
        }
    }
    ::closedir(descriptors);
    return found;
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
