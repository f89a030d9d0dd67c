/*
 * Creates password accounts in the test's private /etc and prepares what is needed to sign in or
 * run programs as them. Making an account first checks for root and a private /etc, then creates
 * the entry if needed, settles the group membership, sets a new password and reads the ids back.
 * The order matters: group and password tools need an existing account.
 */
#include "Support/TestAccounts.hpp"

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "Platform/PlatformPaths.hpp"
#include "Support/AccountCommand.hpp"
#include "Support/HostChecks.hpp"
#include "Support/SystemTool.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

// Twelve random bytes become 24 hex digits, high half first (0xA7 gives "a7"), so a password has
// 27 characters with its prefix.
std::string randomPassword() {
    unsigned char bytes[12];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        throw std::runtime_error("no random bytes for a test password");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string password = "Kt-";
    for (const unsigned char byte : bytes) {
        password += digits[byte >> 4];
        password += digits[byte & 15];
    }
    return password;
}

// chpasswd with "name:password" on its standard input, so the password is in no command line.
void setPassword(const std::string& name, const std::string& password) {
    // mkdtemp creates the folder with mode 0700, and the folder goes with the password file in it
    // when this function returns or throws.
    TemporaryDirectory folder;
    const std::string input = writeFile(folder / "input", name + ":" + password + "\n");
    const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + input);
    }
    const CommandRunner runner("/", PlatformPaths::current());
    const auto result = runner.run("/usr/sbin/chpasswd", {}, {}, std::nullopt, 60, 100'000, nullptr, fd);
    ::close(fd);
    if (result.code != 0) {
        throw std::runtime_error("chpasswd failed for " + name + ": " + result.stderr);
    }
}

// Looks at the group's own member list, which does not name accounts that merely have it as their
// primary group. An unknown group has no members.
bool memberOf(const std::string& name, const std::string& group) {
    const struct group* entry = ::getgrnam(group.c_str());
    for (char** member = entry != nullptr ? entry->gr_mem : nullptr; member != nullptr && *member != nullptr;
         ++member) {
        if (name == *member) {
            return true;
        }
    }
    return false;
}

} // namespace

TestAccount makeTestAccount(const std::string& name, bool administrator) {
    // This check stays ahead of every tool call below, since those tools edit the account files
    // under /etc.
    if (::geteuid() != 0 || !etcIsPrivateCopy()) {
        throw std::logic_error("test accounts are made only as root with a private /etc");
    }
    const std::string group = PlatformPaths::current().administratorsGroup;
    // An account left by an earlier call is kept, but its password is replaced further down.
    if (::getpwnam(name.c_str()) == nullptr) {
        runTool("/usr/sbin/useradd", {"--no-create-home", "--no-log-init", "--shell", "/usr/sbin/nologin", name});
    }
    if (administrator) {
        // Without --append, usermod would take the account out of every supplementary group not
        // listed.
        runTool("/usr/sbin/usermod", {"--append", "--groups", group, name});
    } else if (memberOf(name, group)) {
        // gpasswd fails for an account that is not in the group, and `runTool` would throw, hence
        // the membership test first.
        runTool("/usr/bin/gpasswd", {"--delete", name, group});
    }
    TestAccount account{name, randomPassword()};
    setPassword(name, account.password);
    // useradd chooses the ids, so they are known only from a lookup after it has run.
    const passwd* entry = ::getpwnam(name.c_str());
    if (entry == nullptr) {
        throw std::runtime_error("no account " + name + " after useradd");
    }
    account.uid = entry->pw_uid;
    account.gid = entry->pw_gid;
    return account;
}

std::string writeCredentials(const std::string& path, const std::string& account, const std::string& password,
                             uid_t reader) {
    writeFile(path, account + "\n" + password + "\n");
    // A group of -1 leaves the file's group as it is.
    if (::chown(path.c_str(), reader, static_cast<gid_t>(-1)) != 0 || ::chmod(path.c_str(), 0600) != 0) {
        throw std::runtime_error("cannot hand " + path + " to uid " + std::to_string(reader));
    }
    return path;
}

std::vector<std::string> asAccount(const TestAccount& account) {
    return asIds(account.uid, account.gid, AccountGroups::account);
}

} // namespace fenmarl::testing
