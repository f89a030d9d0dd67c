#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fenmarl {

// What the application and the hosts-file helper share: the helper's service and property-list
// names, both signing identifiers, the running program's own team, and the code-signing requirement
// each end demands of the other. A requirement is always built from the fixed identifiers and the
// program's own team, never from anything the peer says.
struct HostnameHelperIdentity {
    // The service the helper listens on and the application connects to.
    static constexpr const char* machService = "fenmarl.workspace.manager.hostnames";
    // The helper's launchd property-list file inside the application bundle.
    static constexpr const char* plist = "fenmarl.workspace.manager.hostnames.plist";
    // The application's signing identifier, demanded of clients by the helper.
    static constexpr const char* app = "fenmarl.workspace.manager";
    // The helper's signing identifier, demanded of the helper by the application.
    static constexpr const char* helper = machService;

    // The team of the running program's own signature, read from it on every call: ten upper-case
    // letters or digits, or none when the program is unsigned, carries no or a malformed team, or
    // its executable could have been written by someone other than root. Never throws.
    static std::optional<std::string> ownTeam();

    // anchor apple generic and identifier "<identifier>" and certificate leaf[subject.OU] = "<team>"
    static std::string requirement(std::string_view identifier, std::string_view team);
};

} // namespace fenmarl
