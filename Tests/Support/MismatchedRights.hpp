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

// The approval of the https forwarder's stored copy, filed by uid 1001, as a window showed it, and
// one hostname mapping, each presented for a neighbour: another kind of right, another label, a
// changed copy, another account's filing of the same copy, a filing that replaced the one shown,
// another hostname, and approving and declining one copy taken for each other.
inline std::vector<MismatchedRight> mismatchedRights() {
    const std::string shown(64, 'a');
    const std::string label = "fenmarl.workspace.manager.https";
    const RegistrationFiling filing{.filer = 1001, .id = std::string(32, '1')};
    const auto approval = AuthorizationRight::approving(label, shown, filing);
    const auto mapping = AuthorizationRight::mapping("site.test");
    return {
        {"another right", approval, AuthorizationRight::mapping(label)},
        {"another label", approval, AuthorizationRight::approving("fenmarl.workspace.manager.http", shown, filing)},
        {"a changed copy", approval, AuthorizationRight::approving(label, std::string(63, 'a') + "b", filing)},
        {"another account's filing", approval,
         AuthorizationRight::approving(label, shown, {.filer = 1002, .id = filing.id})},
        {"a filing that replaced it", approval,
         AuthorizationRight::approving(label, shown, {.filer = 1001, .id = std::string(32, '2')})},
        {"another hostname", mapping, AuthorizationRight::mapping("shop.test")},
        {"a mapping presented as an approval", mapping, AuthorizationRight::approving("site.test", shown, filing)},
        {"an approval presented as a decline", approval, AuthorizationRight::declining(label, shown, filing)},
        {"a decline presented as an approval", AuthorizationRight::declining(label, shown, filing), approval},
    };
}

} // namespace fenmarl::testing
