#pragma once

#include "Platform/Authorization.hpp"

#include <grp.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fenmarl::testing {

// The user's answer to the application's confirmation prompt, fixed in advance; keeps every prompt.
struct AdministratorAnswer : AdministratorConfirmation {
    explicit AdministratorAnswer(bool yes) : yes(yes) {}
    bool confirm(const std::string& prompt) override {
        prompts.push_back(prompt);
        return yes;
    }
    bool yes;
    std::vector<std::string> prompts;
};

// The name of the running process's effective group: a group this user is surely a member of, to
// stand in for the administrators group.
inline std::string ownGroup() {
    const group* entry = ::getgrgid(::getegid());
    return entry != nullptr ? entry->gr_name : "";
}

} // namespace fenmarl::testing
