/*
 * Reads a launchd property list and turns it into a JobDefinition, throwing LoadError at the first
 * thing it refuses, so a caller never gets a half-filled job. readJobDefinition joins the two
 * halves: readPropertyListFile fetches the bytes under a size limit and, when an owner is given,
 * checks who could have changed the file, and parseJobDefinition interprets bytes without touching
 * the disk. The parsing helpers work on nodes borrowed from one libplist tree, which
 * parseJobDefinition keeps alive until the job is complete, and copy out what they keep.
 */
#include "JobDefinition.hpp"

#include "ControlProtocol.hpp"
#include "Descriptor.hpp"

#include "Platform/PropertyList.hpp"

#include <plist/plist.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace fenmarl::launchd {

namespace {

// Frees a whole tree from its root. Nodes fetched from the tree belong to it: they must not be
// freed on their own or used after the root is gone.
struct PlistDeleter {
    void operator()(void* node) const { ::plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

std::string systemError(int error) {
    return std::strerror(error);
}

std::string readLink(const std::string& link) {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink neither adds a terminator nor reports truncation, so a result that fills the buffer
    // may be cut short and is refused.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        throw LoadError("the file's own path cannot be read: " + systemError(errno));
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

// The folder that holds `path`, with every symbolic link on the way resolved.
std::string realFolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // "/Library/a.plist" gives "/Library", and "/a.plist" gives "/" rather than an empty name.
    const std::string folder = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    // Given a null buffer, realpath allocates its result with malloc, hence the release with free.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
    if (!real) {
        throw LoadError("the folder " + folder + " cannot be resolved: " + systemError(errno));
    }
    return real.get();
}

// Opens first and examines the open descriptor, so the file whose type, owner and mode are checked
// is the one that is read, even if the name is pointed elsewhere meanwhile. Without an owner the
// ownership, mode and folder checks are skipped; the type and size checks remain.
std::string readBounded(const std::string& path, std::optional<uid_t> owner) {
    // O_NONBLOCK keeps a FIFO put in place of the file from stalling the supervisor.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        throw LoadError("the file cannot be opened: " + systemError(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        throw LoadError("the file cannot be examined: " + systemError(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw LoadError("the path is not a regular file");
    }
    if (owner && info.st_uid != 0 && info.st_uid != *owner) {
        throw LoadError("the file is owned by uid " + std::to_string(info.st_uid) + ", not by root or uid " +
                        std::to_string(*owner));
    }
    if (owner && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw LoadError("the file is writable by its group or by other users");
    }
    if (owner) {
        // Both the folder the path names and the one that holds the file a link leads to.
        requireSafeFolders(realFolderOf(path), *owner);
        // The kernel's link for the descriptor names the file actually opened. If /a/x.plist is a
        // symbolic link to /b/y.plist, the call above checks /a and its parents, and this one /b
        // and its parents.
        requireSafeFolders(realFolderOf(readLink("/proc/self/fd/" + std::to_string(fd.get()))), *owner);
    }
    std::string bytes;
    char buffer[16384];
    while (true) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw LoadError("the file cannot be read: " + systemError(errno));
        }
        if (count == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
        // Tested after each chunk rather than from the size fstat gave, so a file that grows while
        // it is read is still stopped, at most one buffer past the limit. A file of exactly the
        // limit passes.
        if (bytes.size() > maxPropertyListSize) {
            throw LoadError("the file is larger than " + std::to_string(maxPropertyListSize) + " bytes");
        }
    }
}

// Empty input skips both libplist steps, leaves root null and gets the same error as a malformed
// list.
PlistPtr parse(const std::string& bytes) {
    plist_t root = nullptr;
    // Some hostile binary lists (a NUL byte in a key) abort inside libplist: the whole supervisor would go.
    if (!bytes.empty() && !fenmarl::libplistCanReadSafely(bytes)) {
        throw LoadError("the file is not a valid property list");
    }
    if (!bytes.empty()) {
        ::plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    }
    // Takes ownership before the checks below, so a tree whose root is not a dictionary is freed
    // when they throw.
    PlistPtr owned(root);
    if (!owned) {
        throw LoadError("the file is not a valid property list");
    }
    if (::plist_get_node_type(root) != PLIST_DICT) {
        throw LoadError("the property list is not a dictionary");
    }
    return owned;
}

// A string value that holds no NUL byte, or a LoadError naming `what`.
std::string stringValue(plist_t node, const std::string& what) {
    if (::plist_get_node_type(node) != PLIST_STRING) {
        throw LoadError(what + " is not a string");
    }
    uint64_t length = 0;
    const char* text = ::plist_get_string_ptr(node, &length);
    // The node's own length counts bytes past a NUL, while strlen stops there: "a", NUL, "b" has
    // length 3 but strlen 1. Refusing the difference keeps a later C call from seeing a shorter
    // string than the one checked. The pointer belongs to the node and is copied below.
    if (text == nullptr || std::strlen(text) != length) {
        throw LoadError(what + " holds a NUL byte");
    }
    return std::string(text, length);
}

// Only a real Boolean node passes; the integer 1 or the string "true" is refused rather than
// converted.
bool boolValue(plist_t node, const std::string& what) {
    if (::plist_get_node_type(node) != PLIST_BOOLEAN) {
        throw LoadError(what + " is not a Boolean");
    }
    uint8_t value = 0;
    ::plist_get_bool_val(node, &value);
    return value != 0;
}

// Absence is normal and gives nothing, but a key that is present with another type throws, naming
// the key.
std::optional<std::string> optionalString(plist_t dictionary, const char* key) {
    plist_t node = ::plist_dict_get_item(dictionary, key);
    return node == nullptr ? std::nullopt : std::optional<std::string>(stringValue(node, key));
}

// The dictionary under `key`, nullptr when absent, or a LoadError when it is something else.
plist_t optionalDictionary(plist_t dictionary, const char* key) {
    plist_t node = ::plist_dict_get_item(dictionary, key);
    if (node != nullptr && ::plist_get_node_type(node) != PLIST_DICT) {
        throw LoadError(std::string(key) + " is not a dictionary");
    }
    return node;
}

// Calls `visit(key, value)` for every entry of a dictionary.
template <typename Visit> void forEachEntry(plist_t dictionary, Visit visit) {
    plist_dict_iter iterator = nullptr;
    ::plist_dict_new_iter(dictionary, &iterator);
    // The iterator and each key are allocated by libplist and owned here, so they are released
    // even when `visit` throws. The values stay part of the tree.
    std::unique_ptr<void, decltype(&std::free)> ownedIterator(iterator, &std::free);
    while (true) {
        char* rawKey = nullptr;
        plist_t value = nullptr;
        ::plist_dict_next_item(dictionary, iterator, &rawKey, &value);
        std::unique_ptr<char, decltype(&std::free)> key(rawKey, &std::free);
        // A null value marks the end of the dictionary.
        if (value == nullptr) {
            return;
        }
        visit(std::string(rawKey != nullptr ? rawKey : ""), value);
    }
}

// Items are numbered from 0 in errors, as in "ProgramArguments item 2 is not a string". An empty
// array gives an empty vector.
std::vector<std::string> stringArray(plist_t node, const std::string& what) {
    if (::plist_get_node_type(node) != PLIST_ARRAY) {
        throw LoadError(what + " is not an array of strings");
    }
    std::vector<std::string> values;
    const uint32_t size = ::plist_array_get_size(node);
    for (uint32_t i = 0; i < size; ++i) {
        values.push_back(stringValue(::plist_array_get_item(node, i), what + " item " + std::to_string(i)));
    }
    return values;
}

std::map<std::string, std::string> environmentVariables(plist_t dictionary) {
    std::map<std::string, std::string> environment;
    plist_t node = optionalDictionary(dictionary, "EnvironmentVariables");
    if (node == nullptr) {
        return environment;
    }
    forEachEntry(node, [&](const std::string& key, plist_t value) {
        // The environment is passed as NAME=value text, where the first "=" ends the name: a name
        // "A=B" with the value "C" would be read as A set to "B=C".
        if (key.empty() || key.find('=') != std::string::npos) {
            throw LoadError("EnvironmentVariables holds the invalid name \"" + key + "\"");
        }
        environment[key] = stringValue(value, "EnvironmentVariables value " + key);
    });
    return environment;
}

// An absent key leaves the defaults, a Boolean sets `always`, and a dictionary sets only the
// conditions it holds. The two conditions stay optional, so that wantsRestart can tell "not given"
// from "false".
KeepAlive keepAlive(plist_t dictionary) {
    KeepAlive result;
    plist_t node = ::plist_dict_get_item(dictionary, "KeepAlive");
    if (node == nullptr) {
        return result;
    }
    if (::plist_get_node_type(node) == PLIST_BOOLEAN) {
        result.always = boolValue(node, "KeepAlive");
        return result;
    }
    if (::plist_get_node_type(node) != PLIST_DICT) {
        throw LoadError("KeepAlive is neither a Boolean nor a dictionary");
    }
    // Only the exit conditions are understood; other conditions never hold here.
    if (plist_t value = ::plist_dict_get_item(node, "SuccessfulExit")) {
        result.successfulExit = boolValue(value, "KeepAlive SuccessfulExit");
    }
    if (plist_t value = ::plist_dict_get_item(node, "Crashed")) {
        result.crashed = boolValue(value, "KeepAlive Crashed");
    }
    return result;
}

// Allows visible ASCII only. A byte of 0x80 or more fails whether char is signed or not: it is
// either negative, so below the space, or above "~".
bool validSocketName(const std::string& name) {
    if (name.empty() || name.size() > 255) {
        return false;
    }
    for (const char c : name) {
        // LISTEN_FDNAMES separates names with ":".
        if (c <= ' ' || c > '~' || c == ':') {
            return false;
        }
    }
    return true;
}

// Gives a port and a service name the same form, text: the integer 8080 becomes "8080". Only
// integers are held to the port range; a string, such as "http", is kept as it stands if it is not
// empty.
std::string serviceValue(plist_t node, const std::string& what) {
    if (::plist_get_node_type(node) == PLIST_UINT) {
        uint64_t port = 0;
        ::plist_get_uint_val(node, &port);
        if (port == 0 || port > 65535) {
            throw LoadError(what + " is not a port number from 1 to 65535");
        }
        return std::to_string(port);
    }
    const std::string text = stringValue(node, what);
    if (text.empty()) {
        throw LoadError(what + " is empty");
    }
    return text;
}

// Settings that ask for a kind of socket not offered here are errors instead of being skipped,
// since the job would otherwise load with a socket other than the one it described.
SocketDefinition socketDefinition(const std::string& name, plist_t node) {
    const std::string what = "Sockets entry " + name;
    if (::plist_get_node_type(node) != PLIST_DICT) {
        throw LoadError(what + " is not a dictionary");
    }
    if (::plist_dict_get_item(node, "SockPathName") != nullptr) {
        throw LoadError(what + " asks for a Unix-domain socket, which this supervisor does not open");
    }
    // Absent and true both mean a listening socket; only an explicit false is refused.
    if (plist_t passive = ::plist_dict_get_item(node, "SockPassive");
        passive != nullptr && !boolValue(passive, what + " SockPassive")) {
        throw LoadError(what + " asks for a connected socket, which this supervisor does not open");
    }
    SocketDefinition socket;
    socket.name = name;
    socket.node = optionalString(node, "SockNodeName");
    plist_t service = ::plist_dict_get_item(node, "SockServiceName");
    if (service == nullptr) {
        throw LoadError(what + " has no SockServiceName");
    }
    socket.service = serviceValue(service, what + " SockServiceName");
    // Without SockType the default of SocketDefinition stays; a value outside the table is an
    // error, not a fallback. SockFamily below works the same way.
    if (const auto type = optionalString(node, "SockType")) {
        const auto parsed = parseSocketType(*type);
        if (!parsed) {
            throw LoadError(what + " has the unknown SockType \"" + *type + "\"");
        }
        socket.type = *parsed;
    }
    if (const auto family = optionalString(node, "SockFamily")) {
        const auto parsed = parseSocketFamily(*family);
        if (!parsed) {
            throw LoadError(what + " has the unknown SockFamily \"" + *family + "\"");
        }
        socket.family = *parsed;
    }
    return socket;
}

// An entry is either one dictionary or an array of them, and the items of an array all take the
// entry's name. An empty array adds nothing.
std::vector<SocketDefinition> sockets(plist_t dictionary) {
    std::vector<SocketDefinition> result;
    plist_t node = optionalDictionary(dictionary, "Sockets");
    if (node == nullptr) {
        return result;
    }
    forEachEntry(node, [&](const std::string& name, plist_t value) {
        if (!validSocketName(name)) {
            throw LoadError("Sockets holds the invalid name \"" + name + "\"");
        }
        const bool array = ::plist_get_node_type(value) == PLIST_ARRAY;
        const uint32_t size = array ? ::plist_array_get_size(value) : 1;
        // The limit covers the whole job, not one entry, and is tested before the entry's items
        // are parsed: with 3 sockets collected, an array of 4 is compared as 7.
        if (result.size() + size > maxSocketEntriesPerJob) {
            throw LoadError("Sockets holds more than " + std::to_string(maxSocketEntriesPerJob) +
                            " entries, more than one job may open");
        }
        for (uint32_t i = 0; i < size; ++i) {
            result.push_back(socketDefinition(name, array ? ::plist_array_get_item(value, i) : value));
        }
    });
    return result;
}

// Keeps the names only. The value is checked for its type but not used, so an entry set to false
// is listed like one set to true.
std::vector<std::string> machServices(plist_t dictionary) {
    std::vector<std::string> names;
    plist_t node = optionalDictionary(dictionary, "MachServices");
    if (node == nullptr) {
        return names;
    }
    forEachEntry(node, [&](const std::string& name, plist_t value) {
        const plist_type type = ::plist_get_node_type(value);
        if (name.empty() || (type != PLIST_BOOLEAN && type != PLIST_DICT)) {
            throw LoadError("MachServices entry \"" + name + "\" is neither a Boolean nor a dictionary");
        }
        names.push_back(name);
    });
    return names;
}

// The label is the one key that must be present under its own name; it has to pass validLabel, as
// it becomes part of service targets.
std::string label(plist_t dictionary) {
    const auto value = optionalString(dictionary, "Label");
    if (!value) {
        throw LoadError("the property list has no Label");
    }
    if (!validLabel(*value)) {
        throw LoadError("the Label \"" + *value + "\" is not a valid label");
    }
    return *value;
}

void requireProgram(const JobDefinition& job) {
    // Comes before executable() is called, so that call is made only when at least one of its
    // sources is present.
    if (!job.program && job.arguments.empty()) {
        throw LoadError("neither Program nor ProgramArguments names the program to run");
    }
    if (job.executable().empty()) {
        throw LoadError("the program to run is an empty path");
    }
}

} // namespace

// Whoever may rename entries in a folder on the way to the file may put another file in its place:
// every folder from the file's own up to "/" must belong to root or the owner and be writable by
// no one else (a sticky folder such as /tmp excepted, where only an entry's owner may rename it).
void requireSafeFolders(std::string folder, uid_t owner) {
    // Goes from "/Library/LaunchDaemons" to "/Library" to "/", and checks "/" too before
    // returning. stat follows symbolic links, so the folder should already be resolved, as
    // realFolderOf does; otherwise the parents walked would be those of the link. The sticky bit
    // excuses the write permission only, never a foreign owner.
    while (true) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) {
            throw LoadError("the folder " + folder + " cannot be examined: " + systemError(errno));
        }
        if (info.st_uid != 0 && info.st_uid != owner) {
            throw LoadError("the folder " + folder + " is owned by uid " + std::to_string(info.st_uid) +
                            ", not by root or uid " + std::to_string(owner));
        }
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
            throw LoadError("the folder " + folder + " is writable by its group or by other users");
        }
        if (folder == "/") {
            return;
        }
        const auto slash = folder.rfind('/');
        folder = slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
    }
}

// The conditions are alternatives: one that holds is enough. With SuccessfulExit false, exit code
// 1 restarts the job and exit code 0 does not. With Crashed true, an end by signal restarts it;
// with Crashed false, an end without one does.
bool KeepAlive::wantsRestart(std::optional<int> exitCode, std::optional<int> signal) const {
    // An end by signal never counts as a success, whatever exit code is passed along.
    const bool succeeded = exitCode && *exitCode == 0 && !signal;
    return always || (successfulExit && *successfulExit == succeeded) || (crashed && *crashed == signal.has_value());
}

// The match is exact, including case; the caller turns an empty result into an error that quotes
// the text.
std::optional<SocketType> parseSocketType(const std::string& raw) {
    for (const auto& entry : socketTypeTable) {
        if (raw == entry.raw) {
            return entry.type;
        }
    }
    return std::nullopt;
}

const char* rawValue(SocketType type) {
    for (const auto& entry : socketTypeTable) {
        if (entry.type == type) {
            return entry.raw;
        }
    }
    return "";
}

std::optional<SocketFamily> parseSocketFamily(const std::string& raw) {
    for (const auto& entry : socketFamilyTable) {
        if (raw == entry.raw) {
            return entry.family;
        }
    }
    return std::nullopt;
}

// When ProgramArguments is given it is the full argument vector, its first item included, even if
// Program is set as well. Otherwise the executable is its own sole argument.
std::vector<std::string> JobDefinition::argumentVector() const {
    return arguments.empty() ? std::vector<std::string>{executable()} : arguments;
}

std::string readPropertyListFile(const std::string& path, std::optional<uid_t> owner) {
    if (!validUtf8(path)) {
        // Records and replies carry the path as JSON text.
        throw LoadError("the path is not valid UTF-8");
    }
    return readBounded(path, owner);
}

// The path is recorded in the job as the caller wrote it, not as resolved during the folder
// checks.
JobDefinition readJobDefinition(const std::string& path, std::optional<uid_t> owner) {
    return parseJobDefinition(readPropertyListFile(path, owner), path);
}

// `path` is only stored, never opened, so the bytes may come from somewhere other than that file.
JobDefinition parseJobDefinition(const std::string& bytes, const std::string& path) {
    // Must outlive each use of `dictionary` and of the nodes fetched from it, which are all
    // borrowed.
    const PlistPtr root = parse(bytes);
    plist_t dictionary = root.get();
    JobDefinition job;
    job.label = label(dictionary);
    job.path = path;
    job.program = optionalString(dictionary, "Program");
    if (plist_t arguments = ::plist_dict_get_item(dictionary, "ProgramArguments")) {
        job.arguments = stringArray(arguments, "ProgramArguments");
    }
    // Needs both program and arguments filled in, so it follows them. An empty ProgramArguments
    // array counts as none and is refused unless Program is present.
    requireProgram(job);
    job.environment = environmentVariables(dictionary);
    job.workingDirectory = optionalString(dictionary, "WorkingDirectory");
    job.standardOutPath = optionalString(dictionary, "StandardOutPath");
    job.standardErrorPath = optionalString(dictionary, "StandardErrorPath");
    if (plist_t runAtLoad = ::plist_dict_get_item(dictionary, "RunAtLoad")) {
        job.runAtLoad = boolValue(runAtLoad, "RunAtLoad");
    }
    job.keepAlive = keepAlive(dictionary);
    job.userName = optionalString(dictionary, "UserName");
    // Absent and empty differ: without the key userName stays unset, while an empty name is
    // refused here and so never reaches a user lookup.
    if (job.userName && job.userName->empty()) {
        throw LoadError("UserName is empty");
    }
    job.sockets = sockets(dictionary);
    job.machServices = machServices(dictionary);
    return job;
}

} // namespace fenmarl::launchd
