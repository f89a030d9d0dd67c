/*
 * Registers, removes and reports a bundle's helper by running launchctl and by keeping a property
 * list in the supervisor's folder. Each operation starts from the list's file name, obtains the
 * label from the bundle's list, asks or tells the supervisor about "system/<label>", and turns
 * exit statuses into a DaemonServiceStatus or a DaemonServiceError. Printed text is parsed into a
 * LabelHolder, which heldByThisBundle compares with the program the bundle names. Nothing about a
 * registration is remembered between calls; the object holds just two paths and the launchctl
 * callback. Order matters when files change: the list is installed before bootstrap, and removed
 * after bootout.
 */
#include "Platform/DaemonRegistration.hpp"

#include "Platform/BundledHelper.hpp"
#include "Platform/DurableFile.hpp"
#include "Platform/PropertyList.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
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
    // O_NOCTTY keeps a terminal device at this path from becoming the process's controlling
    // terminal; the S_ISREG test then turns such a file away.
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
        // The limit is applied to the bytes actually read and not to st_size, so a file that grows
        // meanwhile is still stopped, at most one buffer past the limit. Exactly `limit` bytes
        // pass.
        ok = bytes.size() <= limit;
    }
    ::close(fd);
    return ok ? std::optional<std::string>(std::move(bytes)) : std::nullopt;
}

// The plist name must be a file name of its own, never a path out of either folder.
void requirePlainName(const std::string& plistName) {
    // Both folders are joined with the name by a plain "/", so a slash or ".." would lead
    // elsewhere. A NUL would cut the path short once it is passed on as a C string.
    if (plistName.empty() || plistName.find('/') != std::string::npos || plistName == "." || plistName == ".." ||
        plistName.find('\0') != std::string::npos) {
        throw failure(Errors::invalidPlist, "The helper's property-list name is not a file name.");
    }
}

// Keeps an error description to one sentence: "Denied \r\nmore" becomes "Denied". Text without a
// newline is taken whole, because substr accepts npos as a length.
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
    // Callers that need to act on a certain status must look at the outcome before it is
    // converted, since the statuses under default become indistinguishable here. registerService
    // does so for 37.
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
    // Builds the error for the caller to throw. errno is copied first because the string work
    // after it may overwrite errno.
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
        // A level that exists is the usual case, so EEXIST is no failure.
        if (::mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) {
            throw refuse("created");
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    // The temporary file is in the target's own folder, which keeps the rename within one file
    // system. The returned error number is put into errno because `refuse` reads it from there.
    if (const int error = replaceFileDurably(folder + "/.registration.XXXXXX", path, bytes, 0644)) {
        errno = error;
        throw refuse("written");
    }
}

// Whether this process may write the folder, or create it in its nearest existing parent.
bool mayWriteFolder(std::string folder) {
    // Climbs until something exists. If "/srv/x/daemons" and "/srv/x" are both missing, the answer
    // is the one for "/srv", where the first new folder would have to be made.
    while (!folder.empty()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0) {
            // An existing path that is not a folder ends the search with false; its parent is not
            // asked.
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

// What holds a label in the supervisor for this process's user, as `launchctl print system/<label>`
// shows it: a loaded job, or this user's own filing awaiting approval. Other users' filings of the
// label wait beside this user's and hold nothing against it (`othersWaiting` when only they wait).
struct LabelHolder {
    // `none` comes from status 113 and `unknown` from any other failure of the print. The fields
    // below stay empty for these two and for othersWaiting, so a comparison with `program` has to
    // allow for an empty text.
    enum class Kind { none, loaded, waiting, othersWaiting, unknown };
    Kind kind = Kind::none;
    std::string program;          // the "program = " line
    std::optional<uid_t> filedBy; // waiting: the uid of the "filed by = " line
    std::string filer;            // waiting: the whole "filed by = " value
};

// The value of the first line "\t<name> = <value>" of a print.
std::optional<std::string> printedValue(const std::string& text, const std::string& name) {
    // The newline and single tab tie the match to a line of the block's first level; a line
    // indented by two tabs does not match. The name must also follow the tab directly, so
    // "program" is not found inside a longer name.
    const std::string start = "\n\t" + name + " = ";
    const auto at = text.find(start);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const auto from = at + start.size();
    const auto end = text.find('\n', from);
    // A value on the last line without a newline runs to the end of the text.
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// The uid at the end of "<user name> (uid <uid>)".
std::optional<uid_t> filerUid(const std::string& filer) {
    // Searching from the right finds the final "(uid " even when the user name contains the same
    // text.
    const auto open = filer.rfind(" (uid ");
    if (open == std::string::npos || filer.size() <= open + 7 || filer.back() != ')') {
        return std::nullopt;
    }
    // The opening mark is 6 characters and the closing parenthesis 1, hence the 7. For "ann (uid
    // 501)" the mark is at 3 and the size is 13, so 3 characters from position 9 give "501".
    const std::string digits = filer.substr(open + 6, filer.size() - open - 7);
    // The checks for digits and length come before std::stoull, which would throw on text without
    // digits or on a number too large for it.
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<uid_t>(std::stoull(digits));
}

// The printed blocks, each from its "system/<label> = {" line to the next.
std::vector<std::string> printedBlocks(const std::string& text) {
    std::vector<std::string> blocks;
    std::size_t from = 0;
    while (from < text.size()) {
        const auto next = text.find("\nsystem/", from);
        // The newline stays with the block before it, so each later block starts with "system/".
        // Since that is at least one character past `from`, the loop always advances. Text without
        // a further header forms the last block.
        const auto end = next == std::string::npos ? text.size() : next + 1;
        blocks.push_back(text.substr(from, end - from));
        from = end;
    }
    return blocks;
}

// Judges by the exit status first, then by the first "state" line of the whole output. Only when
// that says "awaiting approval" are the blocks searched one by one, because printedValue returns
// the first match and would otherwise give the program of one filing with the filer of another.
LabelHolder holderOf(const LaunchctlOutcome& printed) {
    LabelHolder holder;
    if (printed.status == 113) {
        return holder;
    }
    if (printed.status != 0) {
        holder.kind = LabelHolder::Kind::unknown;
        return holder;
    }
    const bool waiting = printedValue(printed.output, "state") == std::optional<std::string>("awaiting approval");
    if (!waiting) {
        holder.kind = LabelHolder::Kind::loaded;
        holder.program = printedValue(printed.output, "program").value_or("");
        return holder;
    }
    // This stands unless a block filed by this process's effective user turns up below.
    holder.kind = LabelHolder::Kind::othersWaiting;
    for (const std::string& block : printedBlocks(printed.output)) {
        const std::string filer = printedValue(block, "filed by").value_or("");
        // A filer without a readable uid gives nullopt, which equals no uid, so such a block
        // counts as someone else's.
        if (filerUid(filer) == ::geteuid()) {
            holder = {.kind = LabelHolder::Kind::waiting,
                      .program = printedValue(block, "program").value_or(""),
                      .filedBy = filerUid(filer),
                      .filer = filer};
            break;
        }
    }
    return holder;
}

// The sentence naming what holds `label` when it is not this bundle's helper.
std::string heldBy(const std::string& label, const LabelHolder& holder) {
    if (holder.kind == LabelHolder::Kind::waiting) {
        return "The helper's label " + label + " is taken by a registration awaiting approval that runs " +
               holder.program + ", filed by " + holder.filer + ".";
    }
    return "The helper's label " + label + " is taken by a loaded service that runs " + holder.program + ".";
}

// The bundle's helper, or the daemon services' error for why it cannot be registered.
BundledHelper checkedHelper(const std::string& bundle, const std::string& plistName) {
    using Problem = BundledHelperError::Problem;
    // Cuts the 6 characters of ".plist" for use in messages, so "com.example.helper.plist" gives
    // "com.example.helper". The label that is registered comes from readBundledHelper instead.
    const std::string label = plistName.size() > 6 ? plistName.substr(0, plistName.size() - 6) : plistName;
    try {
        return readBundledHelper(bundle, plistName);
    } catch (const BundledHelperError& error) {
        switch (error.problem) {
        case Problem::missing:
            throw failure(Errors::jobPlistNotFound,
                          "The helper's property list is missing from the application bundle.");
        case Problem::noLabel:
            throw failure(Errors::invalidPlist, "The helper's property list in the application bundle has no label.");
        case Problem::unreadable:
            throw failure(Errors::invalidPlist,
                          "The helper's property list in the application bundle is not readable.");
        case Problem::programOutside:
            throw failure(Errors::invalidPlist, "The helper's property list must name its program inside the bundle.");
        case Problem::untrusted:
            throw failure(Errors::invalidSignature,
                          "The helper " + label +
                              " is not a program signed as that helper that only root can replace.");
        case Problem::otherTeam:
            throw failure(Errors::invalidSignature,
                          "The helper " + label + " is not signed by the team of the application that holds it.");
        }
        // Reached when the problem is none of the listed values; the original error then goes on
        // unchanged.
        throw;
    }
}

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

// Checks the name before any path is built from it, which also covers the later steps of status
// and unregisterService. It reads just the label and does not apply the checks of
// readBundledHelper, so a helper can be asked about or removed even when it could not be
// registered.
std::string DaemonRegistration::labelOf(const std::string& plistName) const {
    requirePlainName(plistName);
    const auto bytes = readLimited(bundlePropertyList(plistName), maxPropertyListSize);
    if (!bytes) {
        throw failure(Errors::jobPlistNotFound, "The helper's property list is missing from the application bundle.");
    }
    const auto list = readPropertyList(*bytes);
    // The pointer leads into `list`, so `list` must outlive its use; the result is a copy.
    const PropertyList* label = list ? list->find("Label") : nullptr;
    if (label == nullptr || label->string() == nullptr || label->string()->empty()) {
        throw failure(Errors::invalidPlist, "The helper's property list in the application bundle has no label.");
    }
    return *label->string();
}

// Gives an empty text for every failure and leaves the meaning to heldByThisBundle. With the
// bundle "/Applications/Foo.app" and the value "Contents/MacOS/food" the result is
// "/Applications/Foo.app/Contents/MacOS/food".
std::string DaemonRegistration::bundleProgramOf(const std::string& plistName) const {
    const auto bytes = readLimited(bundlePropertyList(plistName), maxPropertyListSize);
    const auto list = bytes ? readPropertyList(*bytes) : std::nullopt;
    const PropertyList* program = list ? list->find("BundleProgram") : nullptr;
    return program != nullptr && program->string() != nullptr ? bundle_ + "/" + *program->string() : "";
}

bool DaemonRegistration::heldByThisBundle(const std::string& plistName, const LaunchctlOutcome& printed) const {
    const LabelHolder holder = holderOf(printed);
    const std::string program = bundleProgramOf(plistName);
    // The test for empty matters: a print without a program line also gives an empty text, and the
    // two would count as equal. The comparison is by exact text, so another spelling of the same
    // path does not match.
    if (program.empty() || holder.program != program) {
        return false;
    }
    return holder.kind == LabelHolder::Kind::loaded ||
           (holder.kind == LabelHolder::Kind::waiting && holder.filedBy == ::geteuid());
}

DaemonServiceStatus DaemonRegistration::status(const std::string& plistName) const {
    std::string label;
    // Every failure to obtain the label becomes notFound here, since callers of status expect no
    // DaemonServiceError.
    try {
        label = labelOf(plistName);
    } catch (const DaemonServiceError&) {
        return DaemonServiceStatus::notFound;
    }
    const auto disabledList = launchctl_({"print-disabled", "system"});
    if (disabledList.status != 0) {
        return DaemonServiceStatus::notFound;
    }
    // Matching the quotes and the whole line end keeps one label from being found inside another:
    // "com.a" does not match the line of "com.a.b".
    bool disabled = disabledList.output.find("\t\"" + label + "\" => disabled\n") != std::string::npos;
    const auto printed = launchctl_({"print", "system/" + label});
    const LabelHolder holder = holderOf(printed);
    // Loaded and waiting labels are answered within the switch. The kinds none and othersWaiting
    // leave it, to be decided by the disabled mark and then by the installed file.
    switch (holder.kind) {
    case LabelHolder::Kind::unknown:
        return DaemonServiceStatus::unknown;
    case LabelHolder::Kind::waiting:
        return heldByThisBundle(plistName, printed) ? DaemonServiceStatus::requiresApproval
                                                    : DaemonServiceStatus::notFound;
    case LabelHolder::Kind::othersWaiting:
        // The label is disabled while their filings wait; this user has filed nothing yet.
        disabled = false;
        break;
    case LabelHolder::Kind::loaded:
        if (!heldByThisBundle(plistName, printed)) {
            return DaemonServiceStatus::notFound;
        }
        // A loaded job can still be disabled, so being loaded is not enough to report it as
        // enabled.
        return disabled ? DaemonServiceStatus::requiresApproval : DaemonServiceStatus::enabled;
    case LabelHolder::Kind::none:
        break;
    }
    if (disabled) {
        return DaemonServiceStatus::requiresApproval;
    }
    // lstat looks at the entry itself, so a link whose target is gone still counts as installed. A
    // list that is present while nothing is loaded gives notFound, not notRegistered.
    struct stat installed {};
    return ::lstat(installedPropertyList(plistName).c_str(), &installed) == 0 ? DaemonServiceStatus::notFound
                                                                              : DaemonServiceStatus::notRegistered;
}

// The helper is checked before the supervisor is asked, so a bundle that fails the checks causes
// no launchctl run and no file change.
void DaemonRegistration::registerService(const std::string& plistName) const {
    requirePlainName(plistName);
    const BundledHelper helper = checkedHelper(bundle_, plistName);
    // A label something else holds is never taken over, nor read as this helper's.
    const auto printed = launchctl_({"print", "system/" + helper.label});
    const LabelHolder holder = holderOf(printed);
    // A label held by this same helper passes and is registered again, with bootstrap deciding the
    // outcome. Filings of other users do not stop it either.
    if ((holder.kind == LabelHolder::Kind::waiting || holder.kind == LabelHolder::Kind::loaded) &&
        !heldByThisBundle(plistName, printed)) {
        throw failure(Errors::alreadyRegistered, heldBy(helper.label, holder));
    }
    // Root goes straight to installing the list, whatever the folder test would say. Anyone else
    // installs it only if the folder, or the nearest existing parent, is writable.
    if (::geteuid() != 0 && !mayWriteFolder(systemLaunchDaemons_)) {
        // The supervisor reads the bundle's own list itself and keeps it until an administrator approves.
        const auto outcome = launchctl_({"bootstrap", "system", bundlePropertyList(plistName)});
        // Nothing was written on this path, so a refusal leaves no file to remove.
        if (outcome.status != 0) {
            throw launchctlFailure(outcome, "The service supervisor did not take the registration of " + helper.label);
        }
        return;
    }
    const std::string installed = installedPropertyList(plistName);
    // The supervisor is given this path next, so the list has to be complete under its final name
    // first. The installed form is used because it names the program by absolute path, while the
    // bundle's list names it relative to the bundle.
    replaceFile(systemLaunchDaemons_, installed, helper.installedForm);
    const auto outcome = launchctl_({"bootstrap", "system", installed});
    // Status 37 keeps the copy and is reported as alreadyRegistered. After any other refusal the
    // copy is removed, because status would find the file with nothing loaded and answer notFound.
    if (outcome.status != 0) {
        // A copy the supervisor did not take would read as registered but not found ever after.
        if (outcome.status != 37) {
            ::unlink(installed.c_str());
        }
        throw launchctlFailure(outcome, "The service supervisor did not load " + helper.label);
    }
}

void DaemonRegistration::unregisterService(const std::string& plistName) const {
    const std::string label = labelOf(plistName);
    const std::string installed = installedPropertyList(plistName);
    // Booting out comes before the file is removed, so when the supervisor refuses, the list is
    // still in place and the call can be repeated.
    const auto outcome = launchctl_({"bootout", "system/" + label});
    struct stat status {};
    const bool wasInstalled = ::lstat(installed.c_str(), &status) == 0;
    // Status 113 alone is no error: a list left behind without a loaded job is still removed
    // below. Only when the file is absent too was there nothing to unregister.
    if (outcome.status == 113 && !wasInstalled) {
        throw failure(Errors::jobNotFound, "The helper " + label + " is not registered.");
    }
    if (outcome.status != 0 && outcome.status != 113) {
        throw launchctlFailure(outcome, "The service supervisor did not unload " + label);
    }
    // ENOENT means the file went away after the lstat above, which is the result wanted. A
    // registration that never had an installed copy, such as one filed from the bundle's own list,
    // skips this step.
    if (wasInstalled && ::unlink(installed.c_str()) != 0 && errno != ENOENT) {
        throw failure(errno == EACCES || errno == EPERM ? Errors::operationNotPermitted : Errors::internalFailure,
                      "The helper's registration could not be removed from " + systemLaunchDaemons_ + ": " +
                          std::strerror(errno) + ".");
    }
}

} // namespace fenmarl
