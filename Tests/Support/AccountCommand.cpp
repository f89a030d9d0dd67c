/*
 * Builds a setpriv command line and runs programs behind it: the prefix's first element becomes
 * the executable, and the rest leads the argument list.
 */
#include "Support/AccountCommand.hpp"

#include <optional>

namespace fenmarl::testing {

std::vector<std::string> asIds(uid_t uid, gid_t gid, AccountGroups groups) {
    return {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
            groups == AccountGroups::account ? "--init-groups" : "--clear-groups", "--"};
}

CommandResult runAs(const CommandRunner& runner, const std::vector<std::string>& as, const std::string& program,
                    const std::vector<std::string>& arguments, double seconds, std::size_t limit) {
    // `as` needs at least one element, since both `as.begin() + 1` and `as.front()` are undefined
    // on an empty vector.
    std::vector<std::string> line(as.begin() + 1, as.end());
    line.push_back(program);
    line.insert(line.end(), arguments.begin(), arguments.end());
    return runner.run(as.front(), line, {}, std::nullopt, seconds, limit, nullptr, std::nullopt);
}

} // namespace fenmarl::testing
