#include "Platform/DaemonRegistration.hpp"

#include "Platform/CodeIdentity.hpp"
#include "Platform/DurableFile.hpp"
#include "Platform/PropertyList.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl {

namespace {

using Errors = DaemonServiceErrors;

DaemonServiceError failure(long code, const std::string& description) {
    return DaemonServiceError(Errors::domain, code, description);
}

// The whole file, or none when it is not a regular file of at most `limit` bytes or cannot be read.
std::optional<std::string> readLimited(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string bytes;
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    char buffer[8192];
    while (ok) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            ok = count == 0;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
        ok = bytes.size() <= limit;
    }
    ::close(fd);
    return ok ? std::optional<std::string>(std::move(bytes)) : std::nullopt;
}

// A path inside the bundle: relative, without empty, "." or ".." parts.
bool insideBundle(const std::string& relative) {
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string::npos) {
        return false;
    }
    std::string::size_type start = 0;
    while (start <= relative.size()) {
        const auto end = std::min(relative.find('/', start), relative.size());
        const std::string part = relative.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Whether no one but root can change `path` or anything on the way to it: every folder above it
// owned by root and writable by no one else, or sticky (others cannot replace root's entries there).
bool onlyRootCanReplace(const std::string& path) {
    for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
        struct stat folder {};
        if (::lstat(path.substr(0, slash).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != 0 ||
            ((folder.st_mode & 022) != 0 && (folder.st_mode & S_ISVTX) == 0)) {
            return false;
        }
    }
    struct stat top {};
    return ::lstat("/", &top) == 0 && top.st_uid == 0 && (top.st_mode & 022) == 0;
}

// The canonical path of the bundle's program when it carries a trusted signature as `label` with a
// team and lies where only root can replace it; otherwise none.
std::optional<std::string> trustedProgram(const std::string& path, const std::string& label) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    const std::string canonical = resolved;
    std::free(resolved);
    const int fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    const auto signature = trustedCodeSignature(fd);
    ::close(fd);
    if (!signature || signature->identifier != label || signature->team.empty() || !onlyRootCanReplace(canonical)) {
        return std::nullopt;
    }
    return canonical;
}

// The plist name must be a file name of its own, never a path out of either folder.
void requirePlainName(const std::string& plistName) {
    if (plistName.empty() || plistName.find('/') != std::string::npos || plistName == "." || plistName == ".." ||
        plistName.find('\0') != std::string::npos) {
        throw failure(Errors::invalidPlist, "The helper's property-list name is not a file name.");
    }
}

std::string firstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

// launchctl's refusal as an error of the daemon services.
DaemonServiceError launchctlFailure(const LaunchctlOutcome& outcome, const std::string& what) {
    const std::string detail = firstLine(outcome.error);
    const std::string description = what + (detail.empty() ? "" : ": " + detail) + ".";
    switch (outcome.status) {
    case 1:
        return failure(Errors::operationNotPermitted, description);
    case 37:
        return failure(Errors::alreadyRegistered, description);
    case 119:
        return failure(Errors::launchDeniedByUser, description);
    default:
        return failure(Errors::internalFailure, description);
    }
}

// Writes `bytes` as `path` by a rename from a private file beside it, mode 0644.
void replaceFile(const std::string& folder, const std::string& path, const std::string& bytes) {
    const auto refuse = [&](const std::string& step) {
        const int error = errno;
        const long code = error == EACCES || error == EPERM || error == EROFS ? Errors::operationNotPermitted
                                                                               : Errors::internalFailure;
        return failure(code, "The helper's registration could not be " + step + " in " + folder + ": " +
                                 std::strerror(error) + ".");
    };
    // The system folder exists on every installed system; a fresh platform root may lack it.
    for (auto slash = folder.find('/', 1); true; slash = folder.find('/', slash + 1)) {
        const std::string level = folder.substr(0, slash);
        if (::mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) {
            throw refuse("created");
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    if (const int error = replaceFileDurably(folder + "/.registration.XXXXXX", path, bytes, 0644)) {
        errno = error;
        throw refuse("written");
    }
}

// Whether this process may write the folder, or create it in its nearest existing parent.
bool mayWriteFolder(std::string folder) {
    while (!folder.empty()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0) {
            return S_ISDIR(info.st_mode) && ::access(folder.c_str(), W_OK) == 0;
        }
        const auto slash = folder.rfind('/');
        folder = slash == std::string::npos || slash == 0 ? "/" : folder.substr(0, slash);
        if (folder == "/") {
            return ::access("/", W_OK) == 0;
        }
    }
    return false;
}

// A private folder of this user's for the property list handed to the supervisor.
struct StagedRequest {
    std::string folder;
    std::string path;
    ~StagedRequest() {
        if (!path.empty()) {
            ::unlink(path.c_str());
        }
        if (!folder.empty()) {
            ::rmdir(folder.c_str());
        }
    }
};

} // namespace

DaemonRegistration::DaemonRegistration(std::string bundle, std::string systemLaunchDaemons, LaunchctlCall launchctl)
    : bundle_(std::move(bundle)), systemLaunchDaemons_(std::move(systemLaunchDaemons)),
      launchctl_(std::move(launchctl)) {}

std::string DaemonRegistration::bundlePropertyList(const std::string& plistName) const {
    return bundle_ + "/Contents/Library/LaunchDaemons/" + plistName;
}

std::string DaemonRegistration::installedPropertyList(const std::string& plistName) const {
    return systemLaunchDaemons_ + "/" + plistName;
}

std::string DaemonRegistration::labelOf(const std::string& plistName) const {
    requirePlainName(plistName);
    const auto bytes = readLimited(bundlePropertyList(plistName), maxPropertyListSize);
    if (!bytes) {
        throw failure(Errors::jobPlistNotFound, "The helper's property list is missing from the application bundle.");
    }
    const auto list = readPropertyList(*bytes);
    const PropertyList* label = list ? list->find("Label") : nullptr;
    if (label == nullptr || label->string() == nullptr || label->string()->empty()) {
        throw failure(Errors::invalidPlist, "The helper's property list in the application bundle has no label.");
    }
    return *label->string();
}

std::string DaemonRegistration::installedForm(const std::string& plistName, std::string& label) const {
    label = labelOf(plistName);
    const std::string bytes = *readLimited(bundlePropertyList(plistName), maxPropertyListSize);
    const auto list = readPropertyList(bytes);
    const PropertyList* program = list->find("BundleProgram");
    if (program == nullptr || program->string() == nullptr || !insideBundle(*program->string()) ||
        list->find("Program") != nullptr) {
        throw failure(Errors::invalidPlist, "The helper's property list must name its program inside the bundle.");
    }
    if (!libplistCanReadSafely(bytes)) {
        throw failure(Errors::invalidPlist, "The helper's property list in the application bundle is not readable.");
    }
    plist_t root = nullptr;
    ::plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (root == nullptr || ::plist_get_node_type(root) != PLIST_DICT) {
        if (root != nullptr) {
            ::plist_free(root);
        }
        throw failure(Errors::invalidPlist, "The helper's property list in the application bundle is not readable.");
    }
    const auto trusted = trustedProgram(bundle_ + "/" + *program->string(), label);
    if (!trusted) {
        ::plist_free(root);
        throw failure(Errors::invalidSignature, "The helper " + label +
                                                    " is not a program signed as that helper that only root can replace.");
    }
    ::plist_dict_remove_item(root, "BundleProgram");
    ::plist_dict_set_item(root, "Program", ::plist_new_string(trusted->c_str()));
    char* xml = nullptr;
    uint32_t length = 0;
    ::plist_to_xml(root, &xml, &length);
    ::plist_free(root);
    if (xml == nullptr) {
        throw failure(Errors::internalFailure, "The helper's property list could not be prepared for registration.");
    }
    std::string text(xml, length);
    std::free(xml);
    return text;
}

DaemonServiceStatus DaemonRegistration::status(const std::string& plistName) const {
    std::string label;
    try {
        label = labelOf(plistName);
    } catch (const DaemonServiceError&) {
        return DaemonServiceStatus::notFound;
    }
    const auto disabled = launchctl_({"print-disabled", "system"});
    if (disabled.status != 0) {
        return DaemonServiceStatus::notFound;
    }
    if (disabled.output.find("\t\"" + label + "\" => disabled\n") != std::string::npos) {
        return DaemonServiceStatus::requiresApproval;
    }
    const auto printed = launchctl_({"print", "system/" + label});
    if (printed.status == 0) {
        return DaemonServiceStatus::enabled;
    }
    if (printed.status != 113) {
        return DaemonServiceStatus::unknown;
    }
    struct stat installed {};
    return ::lstat(installedPropertyList(plistName).c_str(), &installed) == 0 ? DaemonServiceStatus::notFound
                                                                              : DaemonServiceStatus::notRegistered;
}

void DaemonRegistration::registerService(const std::string& plistName) const {
    std::string label;
    const std::string text = installedForm(plistName, label);
    if (::geteuid() != 0 && !mayWriteFolder(systemLaunchDaemons_)) {
        requestRegistration(plistName, label, text);
        return;
    }
    const std::string installed = installedPropertyList(plistName);
    replaceFile(systemLaunchDaemons_, installed, text);
    const auto outcome = launchctl_({"bootstrap", "system", installed});
    if (outcome.status != 0) {
        // A copy the supervisor did not take would read as registered but not found ever after.
        if (outcome.status != 37) {
            ::unlink(installed.c_str());
        }
        throw launchctlFailure(outcome, "The service supervisor did not load " + label);
    }
}

// The supervisor keeps its own copy of what it is handed and loads it once an administrator
// approves, so the staged file goes as soon as the supervisor has answered.
void DaemonRegistration::requestRegistration(const std::string& plistName, const std::string& label,
                                             const std::string& text) const {
    const char* temporary = std::getenv("TMPDIR");
    std::string folder =
        std::string(temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp") + "/registration.XXXXXX";
    StagedRequest staged;
    if (::mkdtemp(folder.data()) == nullptr) {
        throw failure(Errors::internalFailure,
                      "The helper's registration could not be prepared: " + std::string(std::strerror(errno)) + ".");
    }
    staged.folder = folder;
    staged.path = folder + "/" + plistName;
    const int fd = ::open(staged.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fd >= 0;
    for (std::size_t written = 0; ok && written < text.size();) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        ok = count > 0;
        written += ok ? static_cast<std::size_t>(count) : 0;
    }
    if (fd >= 0) {
        ok = ::close(fd) == 0 && ok;
    }
    if (!ok) {
        throw failure(Errors::internalFailure,
                      "The helper's registration could not be prepared: " + std::string(std::strerror(errno)) + ".");
    }
    const auto outcome = launchctl_({"bootstrap", "system", staged.path});
    if (outcome.status != 0) {
        throw launchctlFailure(outcome, "The service supervisor did not take the registration of " + label);
    }
}

void DaemonRegistration::unregisterService(const std::string& plistName) const {
    const std::string label = labelOf(plistName);
    const std::string installed = installedPropertyList(plistName);
    const auto outcome = launchctl_({"bootout", "system/" + label});
    struct stat status {};
    const bool wasInstalled = ::lstat(installed.c_str(), &status) == 0;
    if (outcome.status == 113 && !wasInstalled) {
        throw failure(Errors::jobNotFound, "The helper " + label + " is not registered.");
    }
    if (outcome.status != 0 && outcome.status != 113) {
        throw launchctlFailure(outcome, "The service supervisor did not unload " + label);
    }
    if (wasInstalled && ::unlink(installed.c_str()) != 0 && errno != ENOENT) {
        throw failure(errno == EACCES || errno == EPERM ? Errors::operationNotPermitted : Errors::internalFailure,
                      "The helper's registration could not be removed from " + systemLaunchDaemons_ + ": " +
                          std::strerror(errno) + ".");
    }
}

} // namespace fenmarl
