#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fenmarl::launchd {

// A property list that cannot be loaded. The message names the cause; the caller adds the path.
class LoadError : public std::runtime_error {
public:
    explicit LoadError(const std::string& message) : std::runtime_error(message) {}
};

// When a job is started again after it ended. Any condition that holds restarts it.
struct KeepAlive {
    bool always = false;
    std::optional<bool> successfulExit; // restart when the exit was (true) or was not (false) status 0
    std::optional<bool> crashed;        // restart when the job was (true) or was not (false) ended by a signal

    bool wantsRestart(std::optional<int> exitCode, std::optional<int> signal) const;
    bool any() const { return always || successfulExit || crashed; }
    bool operator==(const KeepAlive&) const = default;
};

enum class SocketType { stream, datagram };
enum class SocketFamily { any, ipv4, ipv6 };

struct SocketTypeEntry {
    SocketType type;
    const char* raw; // the SockType value
};
inline constexpr SocketTypeEntry socketTypeTable[] = {{SocketType::stream, "stream"}, {SocketType::datagram, "dgram"}};
std::optional<SocketType> parseSocketType(const std::string& raw);
const char* rawValue(SocketType type);

struct SocketFamilyEntry {
    SocketFamily family;
    const char* raw; // the SockFamily value
};
inline constexpr SocketFamilyEntry socketFamilyTable[] = {
    {SocketFamily::any, "IPv4v6"}, {SocketFamily::ipv4, "IPv4"}, {SocketFamily::ipv6, "IPv6"}};
std::optional<SocketFamily> parseSocketFamily(const std::string& raw);

// One entry of a job's Sockets dictionary: a listener the supervisor opens for the job.
struct SocketDefinition {
    std::string name;                // the Sockets key, handed over in LISTEN_FDNAMES
    std::optional<std::string> node; // SockNodeName; absent means every local address
    std::string service;             // SockServiceName: a port number or a service name
    SocketType type = SocketType::stream;
    SocketFamily family = SocketFamily::any;

    bool operator==(const SocketDefinition&) const = default;
};

// What the supervisor takes from a job's property list. Other keys are ignored.
struct JobDefinition {
    std::string label;
    std::string path; // the property list it was read from, as given
    std::optional<std::string> program;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::optional<std::string> workingDirectory;
    std::optional<std::string> standardOutPath;
    std::optional<std::string> standardErrorPath;
    bool runAtLoad = false;
    KeepAlive keepAlive;
    std::optional<std::string> userName;
    std::vector<SocketDefinition> sockets;
    std::vector<std::string> machServices;

    // Program, else the first of ProgramArguments.
    const std::string& executable() const { return program ? *program : arguments.front(); }
    // The argument vector the job is started with.
    std::vector<std::string> argumentVector() const;
    bool operator==(const JobDefinition&) const = default;
};

// Property lists larger than this are refused.
inline constexpr std::size_t maxPropertyListSize = 255999;
// Sockets entries (each item of an array counts) one job may ask for: each becomes at least one
// descriptor the supervisor holds for as long as the job is loaded.
inline constexpr std::size_t maxSocketEntriesPerJob = 16;

// Reads the property list at `path` (XML or binary) and checks every key the supervisor uses.
// With an `owner`, the file must be a regular file owned by root or that user and writable by no one
// else, since whoever can change it chooses what the supervisor runs. Throws LoadError.
JobDefinition readJobDefinition(const std::string& path, std::optional<uid_t> owner);
// The two halves of readJobDefinition: the checked bytes of the file, and the job they describe
// (`path` is only recorded). Both throw LoadError.
std::string readPropertyListFile(const std::string& path, std::optional<uid_t> owner);
JobDefinition parseJobDefinition(const std::string& bytes, const std::string& path);

// Every folder from `folder` up to "/" belongs to root or `owner` and is writable by no one else
// (a sticky folder excepted); throws LoadError naming the first that is not.
void requireSafeFolders(std::string folder, uid_t owner);

} // namespace fenmarl::launchd
