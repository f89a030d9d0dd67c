#pragma once

#include "ProcessSpawn.hpp"

#include <stdexcept>
#include <sys/types.h>
#include <vector>

namespace fenmarl::launchd {

// The rights of another user could not be taken on.
class RightsError : public std::runtime_error {
public:
    explicit RightsError(const std::string& message) : std::runtime_error(message) {}
};

// For the length of a scope, a privileged supervisor opens files and binds sockets with the rights
// of another user: its file-system uid and gid and its supplementary groups become that user's, and
// every effective capability is dropped (so no DAC override and no privileged port). The process
// keeps its real and effective ids and its permitted capabilities, so the destructor can restore
// everything. A supervisor that is not root, or a user who is root, borrows nothing.
//
// The supervisor runs one thread; nothing else may run while rights are borrowed.
class BorrowedRights {
public:
    // Throws RightsError when the switch fails (and leaves the rights as they were).
    explicit BorrowedRights(const Credentials& user);
    // Restores the supervisor's own rights; ends the process if it cannot, since going on with the
    // wrong rights would be worse.
    ~BorrowedRights();
    BorrowedRights(const BorrowedRights&) = delete;
    BorrowedRights& operator=(const BorrowedRights&) = delete;

private:
    void restore() noexcept;

    bool active_ = false;
    bool groupsChanged_ = false;
    bool gidChanged_ = false;
    bool uidChanged_ = false;
    bool capabilitiesChanged_ = false;
    uid_t ownFsuid_ = 0;
    gid_t ownFsgid_ = 0;
    std::vector<gid_t> ownGroups_;
    unsigned int ownEffective_[2] = {0, 0};
};

// The credentials of a control connection's peer: the kernel-checked uid, gid and supplementary
// groups (SO_PEERCRED, SO_PEERGROUPS). Throws RightsError when the kernel does not tell them.
Credentials peerCredentials(int socket);

} // namespace fenmarl::launchd
