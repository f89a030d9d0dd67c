#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fenmarl::launchd {

// A user of the user database, with the groups a job started as that user gets.
struct UserAccount {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string home;
    std::string shell;

    bool operator==(const UserAccount&) const = default;
};

std::optional<UserAccount> accountNamed(const std::string& name);
std::optional<UserAccount> accountWithId(uid_t uid);

} // namespace fenmarl::launchd
