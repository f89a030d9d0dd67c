// Which account's connection gives way when the relay is full, and which loop takes a new one.

#include "FenmarlCore/LoopbackHTTPRelay/RelayShares.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace fenmarl {
namespace {

constexpr uid_t a = 1001;
constexpr uid_t b = 1002;
constexpr uid_t c = 1003;

// Places a connection of `account` and, as the loop does, closes one of the account that gives way.
std::optional<uid_t> arrive(RelayShares& shares, uid_t account) {
    const auto placement = shares.place(account, 0);
    if (placement.givesWay) {
        shares.release(*placement.givesWay, placement.loop);
    }
    return placement.givesWay;
}

TEST(RelayShares, AFullRelayTakesTheNewcomersPlaceFromTheAccountHoldingMost) {
    const struct {
        const char* name;
        std::vector<uid_t> held; // placed in order while there is room
        uid_t newcomer;
        uid_t givesWay;
    } cases[] = {
        {"another account, from the one over its share", {a, a, a, b}, b, a},
        {"the account over its share, from itself", {a, a, a, b}, a, a},
        {"an account holding none, from the one holding most", {a, a, a, b}, c, a},
        {"even shares: the newcomer's own", {a, b, a, b}, b, b},
        {"another account, from the one holding one more", {a, a, b}, b, a},
        {"an only account holding all, from itself", {a, a}, a, a},
        // Not by the order of their ids: root's one connection is no likelier to go than anyone's.
        {"a tie between others, from the one admitted last", {0, a, b}, c, b},
        {"a tie between others, root among them", {b, 0, a}, c, a},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        RelayShares shares(test.held.size(), 1);
        for (const uid_t account : test.held) {
            EXPECT_EQ(arrive(shares, account), std::nullopt) << "room";
        }
        EXPECT_EQ(arrive(shares, test.newcomer), test.givesWay);
    }
}

TEST(RelayShares, MakesRoomInTheLoopHoldingMostOfTheAccountThatGivesWay) {
    RelayShares shares(4, 2);
    for (const auto& [account, loop] : {std::pair{a, 0u}, {b, 0u}, {b, 1u}, {b, 1u}}) {
        EXPECT_EQ(shares.place(account, loop).givesWay, std::nullopt) << "room";
    }
    const auto placement = shares.place(a, 0);
    EXPECT_EQ(placement.givesWay, b);
    EXPECT_EQ(placement.loop, 1u);
    shares.release(b, 1);
    // Connections that close leave the room they held.
    shares.release(b, 0);
    shares.release(b, 1);
    EXPECT_EQ(shares.place(c, 1).givesWay, std::nullopt);
}

} // namespace
} // namespace fenmarl
