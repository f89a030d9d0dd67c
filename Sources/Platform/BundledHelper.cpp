/*
 * Finds and checks a helper program that ships inside an application bundle with its property
 * list, and produces the list in the form to install. bundledHelperLocation and bundleOfProgram
 * work on path text alone and touch no file. readBundledHelper does the real work in order: it
 * reads and parses the list, checks label and program name, requires that root alone controls the
 * files, compares signatures, and only then rewrites the list. Each refusal there is a
 * BundledHelperError whose problem tells the caller which kind of rule failed.
 */
#include "Platform/BundledHelper.hpp"

#include "Platform/CodeIdentity.hpp"
#include "Platform/PropertyList.hpp"

#include <plist/plist.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl {

namespace {

using Problem = BundledHelperError::Problem;

constexpr std::string_view bundleSuffix = ".app";
constexpr std::string_view listSuffix = ".plist";
// Both folder constants begin and end with "/", so they match whole path components; code that
// needs another form strips a slash.
constexpr std::string_view listFolder = "/Contents/Library/LaunchDaemons/";
constexpr std::string_view programFolder = "/Contents/MacOS/";

// An open file that closes itself.
struct OpenFile {
    int fd = -1;
    OpenFile() = default;
    explicit OpenFile(int fd) : fd(fd) {}
    // A copy would close the same descriptor twice.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// A name of one folder entry: no "/", not "." or "..", no NUL.
bool plainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // Strictly longer, so a bare ".app" or ".plist" does not count. This leaves a non-empty name
    // once the suffix is cut off.
    return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The last entry name of `path`.
std::string_view lastName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// An absolute bundle path whose last name is "<something>.app".
bool bundlePath(std::string_view bundle) {
    // A trailing slash makes the last name empty and is refused, so "/Applications/A.app" passes
    // and "/Applications/A.app/" does not.
    return bundle.size() > 1 && bundle.front() == '/' && plainName(lastName(bundle)) &&
           endsWith(lastName(bundle), bundleSuffix) && bundle.find('\0') == std::string_view::npos;
}

// <bundle>/Contents/MacOS/<bundle name without ".app">
std::string mainProgramOf(const std::string& bundle) {
    // `bundle` must have passed bundlePath, or cutting the suffix could wrap.
    // "/Applications/A.app" gives "/Applications/A.app/Contents/MacOS/A": the name comes from the
    // folder, not from a setting inside the bundle.
    const std::string_view name = lastName(bundle);
    return bundle + std::string(programFolder) + std::string(name.substr(0, name.size() - bundleSuffix.size()));
}

// Every folder from `folder` up to "/" is a folder (no link), belongs to root and is writable by no
// one else; a sticky folder such as /tmp may be writable by others, who cannot rename root's entries
// in it. Throws naming the first folder that is not.
void requireRootAlone(const std::string& folder) {
    // `folder` must be absolute and without a trailing slash: the loop ends only on reaching "/",
    // and lstat would follow a link whose name ends in a slash.
    std::string current = folder;
    while (true) {
        struct stat info {};
        // lstat examines the entry itself, so a link shows up as a link and fails the folder test
        // below.
        if (::lstat(current.c_str(), &info) != 0) {
            throw BundledHelperError(Problem::untrusted,
                                     "the folder " + current + " cannot be examined: " + std::strerror(errno));
        }
        if (!S_ISDIR(info.st_mode)) {
            throw BundledHelperError(Problem::untrusted, "the folder " + current + " is a link");
        }
        if (info.st_uid != 0) {
            throw BundledHelperError(Problem::untrusted, "the folder " + current + " is owned by uid " +
                                                             std::to_string(info.st_uid) + ", not by root");
        }
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
            throw BundledHelperError(Problem::untrusted,
                                     "the folder " + current + " is writable by its group or by other users");
        }
        if (current == "/") {
            return;
        }
        const auto slash = current.rfind('/');
        // A slash at position 0 means the parent is the root folder, where cutting would leave an
        // empty string. "/Applications/A.app" goes to "/Applications" and then to "/".
        current = slash == 0 ? "/" : current.substr(0, slash);
    }
}

// Opens `path` itself, never what a link there leads to.
int openWithoutLinks(const std::string& path) {
    // O_NOFOLLOW covers only the last component, so readBundledHelper checks the folders above
    // separately. O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

// Reads the whole list from the open descriptor, so type and contents belong to the same file even
// if the path is replaced meanwhile.
std::string readList(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw BundledHelperError(Problem::unreadable, "the property list " + path + " is not a regular file");
    }
    std::string bytes;
    char buffer[16384];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw BundledHelperError(Problem::unreadable,
                                     "the property list " + path + " cannot be read: " + std::strerror(errno));
        }
        if (count == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
        // Tested while reading rather than from the size fstat gave, so a file that grows is still
        // stopped, at most one buffer past the limit. A list of exactly the limit is accepted.
        if (bytes.size() > maxBundledHelperListSize) {
            throw BundledHelperError(Problem::unreadable, "the property list " + path + " is larger than " +
                                                              std::to_string(maxBundledHelperListSize) + " bytes");
        }
    }
}

// The helper's program inside the bundle that its list names, relative to the bundle.
std::string bundleProgram(const PropertyList& list, const std::string& path) {
    const PropertyList* program = list.find("BundleProgram");
    const std::string* relative = program != nullptr ? program->string() : nullptr;
    // Without its leading slash the constant becomes "Contents/MacOS/", the relative form that
    // BundleProgram must have.
    const std::string_view folder = programFolder.substr(1);
    // "Contents/MacOS/tool" passes; "Contents/MacOS/sub/tool" and "Contents/MacOS/.." fail
    // plainName. A list that also has Program is refused, since it would name two programs.
    if (relative == nullptr || relative->size() <= folder.size() || relative->compare(0, folder.size(), folder) != 0 ||
        !plainName(std::string_view(*relative).substr(folder.size())) || list.find("Program") != nullptr) {
        throw BundledHelperError(Problem::programOutside,
                                 "the property list " + path +
                                     " does not name its program by BundleProgram in Contents/MacOS alone");
    }
    return *relative;
}

// The trusted signature of the program at `path`, or a BundledHelperError of `problem` saying why not.
CodeSignature signatureOf(const std::string& path, Problem problem) {
    const OpenFile file(openWithoutLinks(path));
    if (file.fd < 0) {
        throw BundledHelperError(problem, "the program " + path +
                                              " cannot be opened without following a link: " + std::strerror(errno));
    }
    // The signature is taken from the descriptor just opened, not from the path a second time.
    const auto signature = trustedCodeSignature(file.fd);
    if (!signature) {
        throw BundledHelperError(problem, "the program " + path +
                                              " carries no signature, or is not a file that only root may change");
    }
    // Without this, two programs that both lack a team would compare as equal in
    // readBundledHelper.
    if (signature->team.empty()) {
        throw BundledHelperError(problem, "the program " + path + " is signed without a team");
    }
    return *signature;
}

// Rewrites the checked list with libplist for use outside the bundle: BundleProgram is replaced by
// Program with the absolute path, and the other keys are kept. `bytes` are the ones
// readBundledHelper has already parsed, not a second read of the file.
std::string installedForm(const std::string& bytes, const std::string& program, const std::string& path) {
    const auto unreadable = [&] {
        return BundledHelperError(Problem::unreadable, "the property list " + path + " is not readable");
    };
    // Has to come before plist_from_memory, which would otherwise parse bytes that this check
    // refuses.
    if (!libplistCanReadSafely(bytes)) {
        throw unreadable();
    }
    plist_t root = nullptr;
    ::plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    // Frees the tree on each way out, including the throws; a null root is simply not freed. The
    // new string node passes to the dictionary and goes with it.
    const std::unique_ptr<void, decltype(&::plist_free)> owned(root, &::plist_free);
    if (root == nullptr || ::plist_get_node_type(root) != PLIST_DICT) {
        throw unreadable();
    }
    ::plist_dict_remove_item(root, "BundleProgram");
    ::plist_dict_set_item(root, "Program", ::plist_new_string(program.c_str()));
    char* xml = nullptr;
    uint32_t length = 0;
    ::plist_to_xml(root, &xml, &length);
    if (xml == nullptr) {
        throw unreadable();
    }
    // Copied by its length before the C buffer is released.
    std::string text(xml, length);
    std::free(xml);
    return text;
}

} // namespace

// Splits a list path into bundle and file name:
// "/Applications/A.app/Contents/Library/LaunchDaemons/b.plist" gives "/Applications/A.app" and
// "b.plist". nullopt means the path does not have this shape; whether anything exists there is not
// looked at.
std::optional<BundledHelperLocation> bundledHelperLocation(const std::string& path) {
    const std::string_view name = lastName(path);
    // The length test leaves at least one character for the bundle in front of the fixed folder.
    if (!plainName(name) || !endsWith(name, listSuffix) || path.size() <= name.size() + listFolder.size()) {
        return std::nullopt;
    }
    const std::string_view folder = std::string_view(path).substr(0, path.size() - name.size());
    if (!endsWith(folder, listFolder)) {
        return std::nullopt;
    }
    const std::string bundle(folder.substr(0, folder.size() - listFolder.size()));
    if (!bundlePath(bundle)) {
        return std::nullopt;
    }
    return BundledHelperLocation{bundle, std::string(name)};
}

// Accepts whatever program lies directly in Contents/MacOS, not just the main one:
// "/Applications/A.app/Contents/MacOS/tool" gives "/Applications/A.app".
std::optional<std::string> bundleOfProgram(const std::string& program) {
    const std::string_view name = lastName(program);
    if (!plainName(name) || program.size() <= name.size() + programFolder.size()) {
        return std::nullopt;
    }
    const std::string_view folder = std::string_view(program).substr(0, program.size() - name.size());
    if (!endsWith(folder, programFolder)) {
        return std::nullopt;
    }
    std::string bundle(folder.substr(0, folder.size() - programFolder.size()));
    return bundlePath(bundle) ? std::optional<std::string>(std::move(bundle)) : std::nullopt;
}

// Returns the helper only when every check has passed and throws otherwise; it installs nothing
// and changes no file.
BundledHelper readBundledHelper(const std::string& bundle, const std::string& plistName) {
    if (!plainName(plistName) || !endsWith(plistName, listSuffix)) {
        throw BundledHelperError(Problem::missing, "\"" + plistName + "\" is not the file name of a property list");
    }
    const std::string path = bundle + std::string(listFolder) + plistName;
    if (!bundlePath(bundle)) {
        throw BundledHelperError(Problem::missing, bundle + " is not an application bundle (a folder named *.app)");
    }
    const OpenFile list(openWithoutLinks(path));
    if (list.fd < 0) {
        // ELOOP is what O_NOFOLLOW gives when the list itself is a link, which counts as a matter
        // of trust rather than a missing file.
        throw BundledHelperError(errno == ELOOP ? Problem::untrusted : Problem::missing,
                                 "the property list " + path +
                                     " cannot be opened without following a link: " + std::strerror(errno));
    }
    const std::string bytes = readList(list.fd, path);
    const auto parsed = readPropertyList(bytes);
    if (!parsed || parsed->dictionary() == nullptr) {
        throw BundledHelperError(Problem::unreadable, "the property list " + path + " is not readable");
    }
    const std::string label = plistName.substr(0, plistName.size() - listSuffix.size());
    const PropertyList* named = parsed->find("Label");
    // The label must be the file name without ".plist", so "b.plist" must carry the label "b". The
    // signature identifier is held to the same label further down.
    if (named == nullptr || named->string() == nullptr || *named->string() != label) {
        throw BundledHelperError(Problem::noLabel, "the property list " + path + " does not have the label " + label);
    }
    const std::string program = bundle + "/" + bundleProgram(*parsed, path);

    // Nothing of it may be anyone's choice but root's: the bundle, its folders and the list itself.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(bundle.c_str(), nullptr), &std::free);
    // realpath resolves links, "." and ".." and doubled slashes, so equality means the caller's
    // spelling was already the real one. A null result, as for a bundle that does not exist, is
    // refused too.
    if (!real || bundle != real.get()) {
        throw BundledHelperError(Problem::untrusted,
                                 "the bundle " + bundle + " is not named by its own path without links");
    }
    // The final slash is cut off because requireRootAlone needs the folder's own name. The two
    // walks share the bundle and its parents but differ below Contents, so both are needed.
    requireRootAlone(bundle + std::string(listFolder.substr(0, listFolder.size() - 1)));
    requireRootAlone(bundle + std::string(programFolder.substr(0, programFolder.size() - 1)));
    struct stat info {};
    // Checks the descriptor the bytes came from, so the owner and mode belong to the file that was
    // read.
    if (::fstat(list.fd, &info) != 0 || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw BundledHelperError(Problem::untrusted,
                                 "the property list " + path + " is not a file that only root may change");
    }
    const CodeSignature signature = signatureOf(program, Problem::untrusted);
    if (signature.identifier != label) {
        throw BundledHelperError(Problem::untrusted, "the program " + program + " is signed as " +
                                                         signature.identifier + ", not as " + label);
    }
    const std::string application = mainProgramOf(bundle);
    // The main program goes through the same signature checks, but its failures are reported as
    // otherTeam, even when it cannot be opened.
    const CodeSignature main = signatureOf(application, Problem::otherTeam);
    // Ties the helper to the application around it: a validly signed program of another team,
    // placed in this bundle, is refused.
    if (main.team != signature.team) {
        throw BundledHelperError(Problem::otherTeam, "the program " + program + " is signed by the team " +
                                                         signature.team + ", the bundle's main program " + application +
                                                         " by the team " + main.team);
    }
    return BundledHelper{label, program, installedForm(bytes, program, path)};
}

} // namespace fenmarl
