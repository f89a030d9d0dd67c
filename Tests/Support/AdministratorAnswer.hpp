#pragma once

#include "Platform/Authorization.hpp"

#include <grp.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fenmarl::testing {

// The user's answer to the application's administrator prompt, fixed in advance: these credentials,
// or Cancel when there are none. Keeps every prompt it was asked.
struct AdministratorAnswer : AdministratorConfirmation {
    AdministratorAnswer() = default;
    AdministratorAnswer(std::string account, std::string password)
        : credentials(AdministratorCredentials{std::move(account), std::move(password)}) {}
    std::optional<AdministratorCredentials> confirm(const std::string& prompt) override {
        prompts.push_back(prompt);
        return credentials;
    }
    std::optional<AdministratorCredentials> credentials;
    std::vector<std::string> prompts;
};

// The name of the running process's effective group: a group this user is surely a member of.
inline std::string ownGroup() {
    const group* entry = ::getgrgid(::getegid());
    return entry != nullptr ? entry->gr_name : "";
}

} // namespace fenmarl::testing
