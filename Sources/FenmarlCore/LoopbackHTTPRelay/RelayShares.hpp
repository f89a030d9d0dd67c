#pragma once

#include "Platform/PeerAccount.hpp"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace fenmarl {

// How the relay's connections are shared between the accounts whose clients hold them, across all of
// its loops. The relay admits every new client; while it is full, the new one takes the place of a
// connection of the account holding most, or of the newcomer's own account when that holds as many.
// An account holding no more than the newcomer's never gives way to it, so one account opening
// connections without end only ever replaces its own, and any account within its share of the cap
// keeps what it holds. Accounts are as `AccountOfPeer` names them: an account's subordinate ids are
// that account. Between other accounts holding as many, the one admitted a connection last gives way,
// never the one whose id comes first.
class RelayShares {
public:
    // Stands for clients whose account the kernel could not name: they share one account's part.
    static constexpr uid_t unknownAccount = PeerAccount::noAccount;

    // Whose connection is closed to make room for a new one, and which loop holds it. `admission`
    // is the new connection's place in the order of all admissions: only one admitted before it
    // may give way to it.
    struct Placement {
        std::optional<uid_t> givesWay;
        std::size_t loop = 0;
        std::uint64_t admission = 0;
    };

    RelayShares(std::size_t cap, std::size_t loops);

    // Counts a new connection of `account` as held by `loop`. When the relay was full, names the
    // account that gives way and the loop holding most of its connections.
    Placement place(uid_t account, std::size_t loop);
    // A connection of `account` that `loop` held has closed.
    void release(uid_t account, std::size_t loop);

private:
    uid_t mostHolding(uid_t newcomer) const;

    std::mutex mutex_;
    std::size_t cap_;
    std::size_t held_ = 0;
    std::uint64_t admitted_ = 0;
    std::size_t loopCount_;
    std::map<uid_t, std::vector<std::size_t>> perLoop_; // an account's connections in each loop
    std::map<uid_t, std::size_t> perAccount_;           // its connections in all
    std::map<uid_t, std::uint64_t> lastAdmitted_;       // the admission of its newest connection
};

} // namespace fenmarl
