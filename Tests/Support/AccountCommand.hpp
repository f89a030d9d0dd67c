#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fenmarl::testing {

// Root only: programs run as another account through setpriv, as that account's own processes
// would run them (launchctl filing or withdrawing a registration, a client of a root service).

// Which supplementary groups such a program keeps: the account's, as it signs in, or none (ids that
// stand for no signed-in account, such as subordinate ids or nobody).
enum class AccountGroups { account, none };

// The command line prefix that runs a program as `uid` and `gid` (setpriv, its options and "--").
std::vector<std::string> asIds(uid_t uid, gid_t gid, AccountGroups groups);

// Runs `program` with `arguments` behind `as` (the prefix of asIds or asAccount), waiting up to
// `seconds` and keeping up to `limit` bytes of each output stream.
CommandResult runAs(const CommandRunner& runner, const std::vector<std::string>& as, const std::string& program,
                    const std::vector<std::string>& arguments, double seconds = 10.0, std::size_t limit = 100'000);

} // namespace fenmarl::testing
