/*
 * Accepts an account only when PAM takes its password and its user ID, looked up by name, belongs
 * to the administrators' group.
 */
#include "AdministratorCheck.hpp"

#include "PamAuthentication.hpp"
#include "Platform/Authorization.hpp"

#include <optional>
#include <pwd.h>
#include <vector>

namespace fenmarl::authorization {
namespace {

// An unknown name is no error to getpwnam_r: it returns 0 with a null result, hence both tests.
std::optional<uid_t> accountUid(const std::string& account) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) {
        return std::nullopt;
    }
    return entry.pw_uid;
}

bool isAdministrator(const std::string& account, const std::string& administratorsGroup) {
    const auto uid = accountUid(account);
    return uid && userIsMemberOfGroup(*uid, administratorsGroup);
}

} // namespace

bool administratorCredentials(const std::string& account, const std::string& password,
                              const std::string& administratorsGroup) {
    // Two statements rather than one `&&` expression, which would skip the group lookup after a
    // declined password.
    const bool accepted = pamAccepts(pamServiceName, account, password);
    const bool administrator = isAdministrator(account, administratorsGroup);
    return accepted && administrator;
}

} // namespace fenmarl::authorization
