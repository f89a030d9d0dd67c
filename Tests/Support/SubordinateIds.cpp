/*
 * Starts a child program that acts under an account's subordinate user ids. The account's range is
 * looked up in /etc/subuid, or appended there, before the child starts. Parent and child then go
 * in step through the child's output file: the parent waits for "unshared", checks that the
 * namespace is a new one, writes the id map from outside, and waits for "mapped" before it hands
 * the child over.
 */
#include "Support/SubordinateIds.hpp"

#include "Support/Eventually.hpp"
#include "Support/HostChecks.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <algorithm>
#include <fcntl.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

constexpr const char* rangesFile = "/etc/subuid";

// Device and inode together identify a file. stat follows the links under /proc/<pid>/ns, so two
// processes in one namespace compare equal. A path that cannot be read gives false.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

void writeMap(pid_t pid, const SubordinateRange& range) {
    const std::string path = "/proc/" + std::to_string(pid) + "/uid_map";
    // Id 0 inside the namespace becomes `start` outside: "0 100000 65536" maps 0 to 100000 and
    // 65535 to 165535.
    const std::string map = "0 " + std::to_string(range.start) + " " + std::to_string(range.count) + "\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // The kernel takes a uid_map in one write and only once, so the whole line goes in a single
    // call and a short count is a failure.
    const bool written = fd >= 0 && ::write(fd, map.data(), map.size()) == static_cast<ssize_t>(map.size());
    if (fd >= 0) {
        ::close(fd);
    }
    if (!written) {
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace

SubordinateRange ensureSubordinateRange(const std::string& account) {
    if (::geteuid() != 0 || !etcIsPrivateCopy()) {
        throw std::logic_error("subordinate ranges are added only as root with a private /etc");
    }
    std::istringstream lines(readFileOrEmpty(rangesFile));
    // Ends up just past the highest listed range, and at least 100000. With "a:100000:65536" as
    // the only entry it becomes 165536, which is where the new range starts.
    unsigned long end = 100000;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name;
        unsigned long start = 0;
        unsigned long count = 0;
        char colon = 0;
        // Lines that are not name:number:number, empty ones among them, are skipped and do not
        // move `end`.
        if (!std::getline(fields, name, ':') || !(fields >> start >> colon >> count) || colon != ':') {
            continue;
        }
        // The first entry of the account wins, whatever its size.
        if (name == account) {
            return {static_cast<uid_t>(start), static_cast<uid_t>(count)};
        }
        end = std::max(end, start + count);
    }
    const SubordinateRange added{static_cast<uid_t>(end), 65536};
    writeFile(rangesFile, readFileOrEmpty(rangesFile) + account + ":" + std::to_string(added.start) + ":" +
                              std::to_string(added.count) + "\n");
    ::chmod(rangesFile, 0644);
    return added;
}

TestAccount existingAccount(const std::string& name) {
    const passwd* entry = ::getpwnam(name.c_str());
    if (entry == nullptr) {
        throw std::runtime_error("no account " + name);
    }
    return TestAccount{name, "", entry->pw_uid, entry->pw_gid};
}

std::unique_ptr<ServerProcess> underSubordinateIds(const TestAccount& account,
                                                   const std::vector<std::string>& arguments,
                                                   const std::string& outputFile, NamespaceMaker maker) {
    const SubordinateRange range = ensureSubordinateRange(account.name);
    // The first element is the program to start and the rest are its arguments. For root the
    // prefix is empty, so the child itself comes first.
    std::vector<std::string> line = maker == NamespaceMaker::account ? asAccount(account) : std::vector<std::string>{};
    line.push_back(std::string(FENMARL_TEST_CHILDREN) + "/subordinate-ids");
    line.insert(line.end(), arguments.begin(), arguments.end());
    auto child = std::make_unique<ServerProcess>(line.front(), std::vector<std::string>(line.begin() + 1, line.end()),
                                                 outputFile);
    const std::string own = "/proc/" + std::to_string(child->pid()) + "/ns/user";
    // The map must wait for this line: before it, the child is still in the user namespace it was
    // started in.
    child->waitUntil([&] { return readFileOrEmpty(outputFile).starts_with("unshared\n"); }, "its user namespace",
                     [&] { return readFileOrEmpty(outputFile); });
    if (sameFile(own, "/proc/self/ns/user")) {
        throw std::runtime_error("the child shares the test's user namespace");
    }
    writeMap(child->pid(), range);
    child->waitUntil([&] { return readFileOrEmpty(outputFile).find("mapped\n") != std::string::npos; }, "its map",
                     [&] { return readFileOrEmpty(outputFile); });
    return child;
}

std::size_t connectionsHeld(const std::string& outputFile) {
    const std::string text = readFileOrEmpty(outputFile);
    std::size_t count = 0;
    // Each "held" line counts once; a file that cannot be read yet counts as 0.
    for (auto at = text.find("held\n"); at != std::string::npos; at = text.find("held\n", at + 1)) {
        ++count;
    }
    return count;
}

} // namespace fenmarl::testing
