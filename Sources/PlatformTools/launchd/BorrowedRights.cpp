/*
 * Switches the process's file-system ids, groups and effective capabilities to those of a user and
 * back, and reads from a socket the credentials of its peer. The constructor saves each of its own
 * values before changing it and sets one flag per step, so that restoring touches only the steps
 * that were begun. Capabilities are dropped last and raised first, because changing ids and groups
 * depends on them. A failure on the way in is undone and thrown; a failure on the way back ends
 * the process.
 */
#include "BorrowedRights.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fenmarl::launchd {

namespace {

// Version 3 of the capability interface splits each set into two 32-bit words, hence the array of
// two; pid 0 in the header means the caller itself.
bool readCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool writeCapabilities(const __user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

// setfsuid and setfsgid report no error: the value in force afterwards tells whether they took.
uid_t currentFsuid() {
    // The id -1 is never valid, so this call changes nothing and just returns the value in force.
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}

gid_t currentFsgid() {
    return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
}

std::string errorText() {
    return std::strerror(errno);
}

} // namespace

BorrowedRights::BorrowedRights(const Credentials& user) {
    // Leaving here keeps active_ false, which makes the later restore a no-op.
    if (::geteuid() != 0 || user.uid == 0) {
        return;
    }
    active_ = true;
    try {
        __user_cap_data_struct data[2]{};
        if (!readCapabilities(data)) {
            throw RightsError("cannot read the supervisor's capabilities: " + errorText());
        }
        ownEffective_[0] = data[0].effective;
        ownEffective_[1] = data[1].effective;
        // A size of 0 asks only for the number of groups. Having none is valid: the second call
        // then also returns 0 and matches.
        const int count = ::getgroups(0, nullptr);
        ownGroups_.resize(static_cast<std::size_t>(count > 0 ? count : 0));
        if (count < 0 || ::getgroups(count, ownGroups_.data()) != count) {
            throw RightsError("cannot read the supervisor's groups: " + errorText());
        }
        if (::setgroups(user.groups.size(), user.groups.data()) != 0) {
            throw RightsError("cannot take on the groups of uid " + std::to_string(user.uid) + ": " + errorText());
        }
        groupsChanged_ = true;
        ownFsgid_ = currentFsgid();
        ::setfsgid(user.gid);
        // The flag is set before the check, so that restoring also covers a change that did not
        // take.
        gidChanged_ = true;
        if (currentFsgid() != user.gid) {
            throw RightsError("cannot take on the gid " + std::to_string(user.gid));
        }
        ownFsuid_ = currentFsuid();
        ::setfsuid(user.uid);
        uidChanged_ = true;
        if (currentFsuid() != user.uid) {
            throw RightsError("cannot take on the uid " + std::to_string(user.uid));
        }
        // The capabilities go last: changing ids needs them. Restoring raises them first again.
        data[0].effective = 0;
        // Only the effective words are cleared. The permitted ones are written back as read, and
        // they are what lets the restore raise the effective set again.
        data[1].effective = 0;
        capabilitiesChanged_ = true;
        if (!writeCapabilities(data)) {
            throw RightsError("cannot drop the supervisor's capabilities: " + errorText());
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the steps done so
        // far must be undone here.
        restore();
        throw;
    }
}

BorrowedRights::~BorrowedRights() {
    restore();
}

void BorrowedRights::restore() noexcept {
    if (!active_) {
        return;
    }
    // Clearing the flag first makes a second call do nothing.
    active_ = false;
    bool restored = true;
    if (capabilitiesChanged_) {
        __user_cap_data_struct data[2]{};
        restored = readCapabilities(data);
        // Only the effective words are replaced; the rest stays as just read. When that read
        // failed, the && below keeps the zeroed data from being written.
        data[0].effective = ownEffective_[0];
        data[1].effective = ownEffective_[1];
        restored = restored && writeCapabilities(data);
    }
    if (uidChanged_) {
        ::setfsuid(ownFsuid_);
        // The id is set back even when an earlier step failed; the result only gathers whether
        // everything worked.
        restored = restored && currentFsuid() == ownFsuid_;
    }
    if (gidChanged_) {
        ::setfsgid(ownFsgid_);
        restored = restored && currentFsgid() == ownFsgid_;
    }
    if (groupsChanged_) {
        restored = restored && ::setgroups(ownGroups_.size(), ownGroups_.data()) == 0;
    }
    if (!restored) {
        std::fputs("launchd: cannot take back its own rights after acting for a user; stopping.\n", stderr);
        std::abort();
    }
}

Credentials peerCredentials(int socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        throw RightsError("the kernel does not tell who is connected: " + errorText());
    }
    Credentials credentials{peer.uid, peer.gid, {}};
    // Room for 64 groups is a first try. For a peer with 100 groups the call fails with ERANGE and
    // sets size to 400 bytes, so the next round runs with 100 entries.
    std::vector<gid_t> groups(64);
    while (true) {
        socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            break;
        }
        // ERANGE without a larger size would repeat the same call forever, so it counts as a
        // failure too.
        if (errno != ERANGE || size <= groups.size() * sizeof(gid_t)) {
            throw RightsError("the kernel does not tell the groups of the connected process: " + errorText());
        }
        groups.resize(size / sizeof(gid_t));
    }
    credentials.groups = std::move(groups);
    return credentials;
}

} // namespace fenmarl::launchd
