#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace fenmarl::testing {

// An account of the test's private /etc that signs in with a password.
struct TestAccount {
    std::string name;
    std::string password;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Root only, in private namespaces (etcIsPrivateCopy): the account `name` with a fresh random
// password, made when missing, and a member of the administrators' group exactly when
// `administrator`. The machine's own user database never changes.
TestAccount makeTestAccount(const std::string& name, bool administrator);

// Writes `account` and `password` as two lines to `path`, readable by `reader` alone: what a test
// client types into the administrator prompt. Returns `path`.
std::string writeCredentials(const std::string& path, const std::string& account, const std::string& password,
                             uid_t reader);
inline std::string writeCredentials(const std::string& path, const TestAccount& account, uid_t reader) {
    return writeCredentials(path, account.name, account.password, reader);
}

// The command line prefix that runs a program as `account` (setpriv, its options and "--").
std::vector<std::string> asAccount(const TestAccount& account);

} // namespace fenmarl::testing
