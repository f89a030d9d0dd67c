#include "Platform/PeerAccount.hpp"

#include "Platform/PeerProcess.hpp"

#include <charconv>
#include <cstdint>
#include <fcntl.h>
#include <linux/nsfs.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <set>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fenmarl {
namespace {

// The kernel nests user namespaces 32 deep at most.
constexpr int maxNamespaceDepth = 33;

struct HeldFile {
    int fd = -1;
    ~HeldFile() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::optional<uid_t> uidOfRangeOwner(std::string_view name) {
    uid_t numeric = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), numeric);
    if (!name.empty() && error == std::errc() && end == name.data() + name.size()) {
        return numeric;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    const std::string text(name);
    if (::getpwnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return found->pw_uid;
}

bool hasAccount(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    return ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
}

std::string readRangesPrefix(const std::string& path, std::size_t limit) {
    HeldFile file{path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    std::string bytes;
    if (file.fd < 0) {
        return bytes;
    }
    bytes.resize(limit);
    std::size_t done = 0;
    while (done < limit) {
        const ssize_t count = ::read(file.fd, bytes.data() + done, limit - done);
        if (count <= 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    bytes.resize(done);
    return bytes;
}

template <typename Number> std::optional<Number> rangeNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// "name:start:count" holds `uid`: the owner named there (a name or a number), else none.
std::optional<uid_t> ownerInLine(std::string_view line, uid_t uid) {
    const auto first = line.find(':');
    const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    const auto start = rangeNumber<std::uint64_t>(line.substr(first + 1, second - first - 1));
    const auto count = rangeNumber<std::uint64_t>(line.substr(second + 1));
    if (!start || !count || uid < *start || uid - *start >= *count) {
        return std::nullopt;
    }
    return uidOfRangeOwner(line.substr(0, first));
}

struct RangeMatch {
    std::string_view line;
    uid_t owner = 0;
};

// The first line of `ranges` that holds `uid` for an account.
std::optional<RangeMatch> rangeHolding(std::string_view ranges, uid_t uid) {
    std::string_view rest = ranges;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        // A line cut off by the limit is not read as a shorter range.
        if (end == std::string_view::npos && ranges.size() >= AccountOfPeer::maxFileSize) {
            break;
        }
        const std::string_view line = rest.substr(0, end);
        if (const auto owner = ownerInLine(line, uid)) {
            return RangeMatch{line, *owner};
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return std::nullopt;
}

// A line of the ranges file for a log: printable ASCII as it is, every other byte as \xNN.
std::string shownLine(std::string_view line) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string shown;
    for (const char c : line.substr(0, 200)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            shown += c;
        } else {
            shown += {'\\', 'x', digits[byte >> 4], digits[byte & 15]};
        }
    }
    return shown;
}

// Whether two open namespace files name the same namespace.
bool sameUserNamespace(int a, int b) {
    struct stat first {};
    struct stat second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The uid (as this service sees it) of whoever made the outermost user namespace below this
// process's own that `procFolder`'s process runs in; none in this process's own namespace.
std::optional<uid_t> outermostNamespaceOwner(int procFolder) {
    HeldFile own{::open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC)};
    HeldFile current{::openat(procFolder, "ns/user", O_RDONLY | O_CLOEXEC)};
    if (own.fd < 0 || current.fd < 0 || sameUserNamespace(own.fd, current.fd)) {
        return std::nullopt;
    }
    for (int depth = 0; depth < maxNamespaceDepth; ++depth) {
        HeldFile parent{::ioctl(current.fd, NS_GET_PARENT)};
        // No parent within reach: the namespace is not below this one at all, and counts as it is.
        if (parent.fd < 0 || sameUserNamespace(parent.fd, own.fd)) {
            break;
        }
        std::swap(current.fd, parent.fd);
    }
    uid_t owner = 0;
    if (::ioctl(current.fd, NS_GET_OWNER_UID, &owner) != 0) {
        return std::nullopt;
    }
    return owner;
}

} // namespace

// The ranges already named, by line and id, so that each is named once however often it is met.
struct AccountOfPeer::Notes {
    // Past this many, further ones are not named: the log stays bounded whatever the file holds.
    static constexpr std::size_t maxNamed = 1024;

    std::mutex lock;
    std::set<std::pair<std::string, uid_t>> named;
};

AccountOfPeer::AccountOfPeer(std::string subordinateIdsFile, Log log)
    : file_(std::move(subordinateIdsFile)), log_(std::move(log)), notes_(std::make_shared<Notes>()) {}

void AccountOfPeer::noteIgnoredRange(std::string_view line, uid_t uid) const {
    if (!notes_) {
        return;
    }
    {
        const std::lock_guard guard(notes_->lock);
        if (notes_->named.size() >= Notes::maxNamed || !notes_->named.emplace(std::string(line), uid).second) {
            return;
        }
    }
    const std::string whose = uid == 0 ? "root's" : "an account's own";
    const std::string text = "the subordinate id range \"" + shownLine(line) + "\" of " + shownLine(file_) +
                             " is not read for uid " + std::to_string(uid) + ": it is " + whose + " id";
    if (log_) {
        log_(text);
        return;
    }
    const std::string entry = text + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, entry.data(), entry.size());
}

PeerAccount AccountOfPeer::ofUid(uid_t uid) const {
    if (uid == PeerAccount::noAccount) {
        return {};
    }
    const std::string ranges = readRangesPrefix(file_, maxFileSize);
    const auto range = rangeHolding(ranges, uid);
    // Root, and an id the user database gives an account, are themselves: a range the file draws
    // over them must not make one account of two.
    if (uid == 0 || hasAccount(uid)) {
        if (range) {
            noteIgnoredRange(range->line, uid);
        }
        return PeerAccount{uid};
    }
    return range ? PeerAccount{range->owner} : PeerAccount{};
}

PeerAccount AccountOfPeer::ofProcess(const PeerProcess& peer) const {
    HeldFile folder{peer.openProcFolder()};
    const auto owner = folder.fd >= 0 ? outermostNamespaceOwner(folder.fd) : std::nullopt;
    // Root's namespaces (a container it runs) map ranges of their own, which the ranges file names.
    if (!owner || *owner == 0 || !peer.alive()) {
        return ofUid(peer.uid());
    }
    return ofUid(*owner);
}

} // namespace fenmarl
