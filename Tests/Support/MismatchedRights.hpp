#pragma once

#include "Platform/AuthorizationRight.hpp"

#include <string>
#include <vector>

namespace fenmarl::testing {

// A grant asked for one right and presented for another that must not count.
struct MismatchedRight {
    const char* name;
    AuthorizationRight asked;
    AuthorizationRight presented;
};

// The approval of the https forwarder's stored copy as a window showed it, and one hostname mapping,
// each presented for a neighbour: another kind of right, another label, a changed copy, another
// hostname, and approving and declining one copy taken for each other.
inline std::vector<MismatchedRight> mismatchedRights() {
    const std::string shown(64, 'a');
    const auto approval = AuthorizationRight::approving("fenmarl.workspace.manager.https", shown);
    const auto mapping = AuthorizationRight::mapping("site.test");
    return {
        {"another right", approval, AuthorizationRight::mapping("fenmarl.workspace.manager.https")},
        {"another label", approval, AuthorizationRight::approving("fenmarl.workspace.manager.http", shown)},
        {"a changed copy", approval,
         AuthorizationRight::approving("fenmarl.workspace.manager.https", std::string(63, 'a') + "b")},
        {"another hostname", mapping, AuthorizationRight::mapping("shop.test")},
        {"a mapping presented as an approval", mapping, AuthorizationRight::approving("site.test", shown)},
        {"an approval presented as a decline", approval,
         AuthorizationRight::declining("fenmarl.workspace.manager.https", shown)},
        {"a decline presented as an approval", AuthorizationRight::declining("fenmarl.workspace.manager.https", shown),
         approval},
    };
}

} // namespace fenmarl::testing
