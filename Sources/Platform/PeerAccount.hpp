#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace fenmarl {

class PeerProcess;

// The account a peer counts as when a root service shares or limits by account. Every subordinate
// id of an account, and every process in a user namespace an account made, count as that account;
// ids that belong to no account count together as one.
struct PeerAccount {
    // Stands for every id that belongs to no account, and for a peer whose id could not be read.
    static constexpr uid_t noAccount = static_cast<uid_t>(-1);

    uid_t uid = noAccount; // the account's own user id

    auto operator<=>(const PeerAccount&) const = default;
};

// Names the account of a user id or of a connected process, reading the host's subordinate id
// ranges (`PlatformPaths::subordinateUserIds`) afresh at each question, so a range added since the
// service started counts at once. No file (as where the host has none): no ranges.
// Copies share what they have logged.
class AccountOfPeer {
public:
    // A ranges file longer than this is read only this far; its later lines count for no account.
    static constexpr std::size_t maxFileSize = 1 << 20;
    // Where a range that is not read for an id is named (once); standard error when empty.
    using Log = std::function<void(const std::string& line)>;

    AccountOfPeer() = default;
    explicit AccountOfPeer(std::string subordinateIdsFile, Log log = {});

    // Root for uid 0, and the account itself for a uid with its own entry in the user database,
    // whatever a range says: a range over such an id is not read for it, and named once in the log.
    // Any other uid: the account whose subordinate range holds it, else no account.
    PeerAccount ofUid(uid_t uid) const;
    // The account that made the outermost user namespace (below this service's own) the peer runs in;
    // a peer in this service's own namespace, or in one root made, counts by its uid.
    PeerAccount ofProcess(const PeerProcess& peer) const;

private:
    struct Notes;

    void noteIgnoredRange(std::string_view line, uid_t uid) const;

    std::string file_;
    Log log_;
    std::shared_ptr<Notes> notes_;
};

} // namespace fenmarl
