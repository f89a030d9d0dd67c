#pragma once

#include "Support/ServerProcess.hpp"
#include "Support/TestAccounts.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fenmarl::testing {

// An account's subordinate user ids as the host's ranges file lists them.
struct SubordinateRange {
    uid_t start = 0;
    uid_t count = 0;
};

// Root only, with a private /etc: the range of `account` in /etc/subuid, one of 65536 ids after every
// other range added when the account has none.
SubordinateRange ensureSubordinateRange(const std::string& account);

// The machine's test account (its password untouched), as a test account to run programs as.
TestAccount existingAccount(const std::string& name);

// Who makes the user namespace the account's subordinate ids act in: the account, as `unshare -U`
// and newuidmap make it (a service finds the account as the namespace's owner), or root, as a
// container root runs (only the machine's ranges file ties those ids to the account).
enum class NamespaceMaker { account, root };

// Both makers, for a test that holds for either.
inline constexpr NamespaceMaker namespaceMakers[] = {NamespaceMaker::account, NamespaceMaker::root};

// Names a maker in a test's messages.
inline const char* namedMaker(NamespaceMaker maker) {
    return maker == NamespaceMaker::account ? "in the account's own user namespace" : "in a namespace root made";
}

// The child `subordinate-ids` with `arguments`, run as `account` (as root when `maker` is root) in a
// user namespace of its own into which the test wrote the map "0 <start> <count>" of the account's
// range: it acts under the account's subordinate ids. Returns once the child has seen its map
// ("mapped").
std::unique_ptr<ServerProcess> underSubordinateIds(const TestAccount& account,
                                                   const std::vector<std::string>& arguments,
                                                   const std::string& outputFile,
                                                   NamespaceMaker maker = NamespaceMaker::account);

// How many of the ids of a `hold` child writing to `outputFile` have connected so far.
std::size_t connectionsHeld(const std::string& outputFile);

} // namespace fenmarl::testing
