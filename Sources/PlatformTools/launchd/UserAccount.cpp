/*
 * Turns an entry of the user database, found by name or by uid, into a UserAccount that owns its
 * data. Both public lookups pass their reentrant libc call to lookUp, which manages the buffer and
 * hands a found entry to accountOf, which adds the groups and fills in defaults.
 */
#include "UserAccount.hpp"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace fenmarl::launchd {

namespace {

std::vector<gid_t> groupsOf(const char* name, gid_t primary) {
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // A failed call leaves the needed number in count. With 40 groups the first call fails and
    // sets 40, the list grows to 72, and the next call fits and sets count to 40 again, to which
    // the list is then cut.
    while (::getgrouplist(name, primary, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count) + 32);
        count = static_cast<int>(groups.size());
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

UserAccount accountOf(const passwd& entry) {
    UserAccount account;
    account.name = entry.pw_name;
    account.uid = entry.pw_uid;
    account.gid = entry.pw_gid;
    account.groups = groupsOf(entry.pw_name, entry.pw_gid);
    account.home = entry.pw_dir != nullptr ? entry.pw_dir : "/";
    account.shell = entry.pw_shell != nullptr && entry.pw_shell[0] != '\0' ? entry.pw_shell : "/bin/sh";
    return account;
}

template <typename Lookup> std::optional<UserAccount> lookUp(Lookup lookup) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    while (true) {
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        // Doubles from 16 KiB up to 1 MiB; an entry too large even for that ends as nullopt, like
        // a missing one.
        if (error == ERANGE && buffer.size() < (1U << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) {
            return std::nullopt;
        }
        // The entry's strings point into buffer, so they are copied before it goes.
        return accountOf(entry);
    }
}

} // namespace

std::optional<UserAccount> accountNamed(const std::string& name) {
    return lookUp([&](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwnam_r(name.c_str(), entry, buffer, size, found);
    });
}

std::optional<UserAccount> accountWithId(uid_t uid) {
    return lookUp([&](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwuid_r(uid, entry, buffer, size, found);
    });
}

} // namespace fenmarl::launchd
