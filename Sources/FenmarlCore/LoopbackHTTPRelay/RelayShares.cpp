#include "FenmarlCore/LoopbackHTTPRelay/RelayShares.hpp"

#include <algorithm>

namespace fenmarl {

RelayShares::RelayShares(std::size_t cap, std::size_t loops) : cap_(std::max<std::size_t>(cap, 1)), loopCount_(loops) {}

RelayShares::Placement RelayShares::place(uid_t account, std::size_t loop) {
    std::lock_guard lock(mutex_);
    Placement placement{.admission = ++admitted_};
    if (held_ >= cap_) {
        const uid_t givesWay = mostHolding(account);
        const auto& loops = perLoop_.at(givesWay);
        placement.givesWay = givesWay;
        placement.loop = static_cast<std::size_t>(std::max_element(loops.begin(), loops.end()) - loops.begin());
    }
    ++held_;
    ++perAccount_[account];
    lastAdmitted_[account] = placement.admission;
    auto& loops = perLoop_[account];
    loops.resize(loopCount_);
    ++loops[loop];
    return placement;
}

// A tie goes against the newcomer's own account, so that a full relay replaces one of the newcomer's
// own before one of an account holding no more. An account holding nothing yet has nothing to give.
// Between others holding as many, the one admitted a connection last gives way.
uid_t RelayShares::mostHolding(uid_t newcomer) const {
    const auto own = perAccount_.find(newcomer);
    std::optional<uid_t> most;
    std::size_t mostHeld = 0;
    if (own != perAccount_.end()) {
        most = newcomer;
        mostHeld = own->second;
    }
    for (const auto& [account, held] : perAccount_) {
        const bool later = most && *most != newcomer && lastAdmitted_.at(account) > lastAdmitted_.at(*most);
        if (account != newcomer && (!most || held > mostHeld || (held == mostHeld && later))) {
            most = account;
            mostHeld = held;
        }
    }
    return *most; // the relay is full, so someone holds a connection
}

void RelayShares::release(uid_t account, std::size_t loop) {
    std::lock_guard lock(mutex_);
    --held_;
    --perLoop_.at(account)[loop];
    if (--perAccount_.at(account) == 0) {
        perAccount_.erase(account);
        perLoop_.erase(account);
        lastAdmitted_.erase(account);
    }
}

} // namespace fenmarl
