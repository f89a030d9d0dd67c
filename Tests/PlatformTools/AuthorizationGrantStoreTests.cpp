// The authorization service's record of granted rights, on a clock the test moves: a right counts
// once, for its own process only, for at most five minutes, and the store stays bounded.

#include "GrantStore.hpp"

#include <gtest/gtest.h>

#include <set>

namespace fenmarl::authorization {
namespace {

using namespace std::chrono_literals;

class GrantStoreTest : public ::testing::Test {
protected:
    GrantStore::Clock clock() {
        return [this] { return now; };
    }

    AuthorizationExternalForm grantTo(GrantStore& store, const GrantHolder& holder) {
        const auto handle = store.grant(holder);
        EXPECT_TRUE(handle.has_value());
        return handle.value_or(AuthorizationExternalForm{});
    }

    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000h;
    const GrantHolder holder{4242, 987654, 1001};
};

TEST_F(GrantStoreTest, ARightCountsOnceForItsOwnProcess) {
    GrantStore store(clock());
    const auto handle = grantTo(store, holder);
    EXPECT_EQ(store.consume(handle, holder), Consumption::granted);
    EXPECT_EQ(store.consume(handle, holder), Consumption::refused);

    const struct {
        const char* name;
        GrantHolder presenter;
    } others[] = {
        {"another pid", {holder.pid + 1, holder.startTime, holder.uid}},
        {"a later process with the same pid", {holder.pid, holder.startTime + 1, holder.uid}},
        {"another user", {holder.pid, holder.startTime, holder.uid + 1}},
    };
    for (const auto& other : others) {
        const auto presented = grantTo(store, holder);
        EXPECT_EQ(store.consume(presented, other.presenter), Consumption::refused) << other.name;
        // Presented once by the wrong process, the bytes are spent for their holder too.
        EXPECT_EQ(store.consume(presented, holder), Consumption::refused) << other.name;
    }
}

TEST_F(GrantStoreTest, HandlesAreRandomAndUnknownOnesAreTold) {
    GrantStore store(clock());
    std::set<AuthorizationExternalForm> handles;
    for (int i = 0; i < 64; ++i) {
        handles.insert(grantTo(store, holder));
    }
    EXPECT_EQ(handles.size(), 64U);
    AuthorizationExternalForm never{};
    EXPECT_EQ(store.consume(never, holder), Consumption::unknown);
    never.fill(0xff);
    EXPECT_EQ(store.consume(never, holder), Consumption::unknown);
}

TEST_F(GrantStoreTest, ARightLapsesFiveMinutesAfterItsGrant) {
    GrantStore store(clock());
    const auto atTheLimit = grantTo(store, holder);
    const auto pastTheLimit = grantTo(store, holder);
    now += authorizationLifetime;
    EXPECT_EQ(store.consume(atTheLimit, holder), Consumption::granted);
    now += 1ms;
    EXPECT_EQ(store.consume(pastTheLimit, holder), Consumption::refused);

    // A stale right is refused for as long as it is remembered, and unknown once forgotten.
    const auto stale = grantTo(store, holder);
    const auto forgotten = grantTo(store, holder);
    now += GrantStore::retention;
    EXPECT_EQ(store.consume(stale, holder), Consumption::refused);
    now += 1s;
    EXPECT_EQ(store.consume(forgotten, holder), Consumption::unknown);
    EXPECT_EQ(store.size(), 0U);
}

TEST_F(GrantStoreTest, TheStoreKeepsAtMostItsCapacityDroppingTheOldest) {
    GrantStore store(clock(), 8);
    const auto oldest = grantTo(store, holder);
    std::vector<AuthorizationExternalForm> newer;
    for (int i = 0; i < 8; ++i) {
        now += 1s;
        newer.push_back(grantTo(store, holder));
    }
    EXPECT_EQ(store.size(), 8U);
    EXPECT_EQ(store.consume(oldest, holder), Consumption::unknown);
    for (const auto& handle : newer) {
        EXPECT_EQ(store.consume(handle, holder), Consumption::granted);
    }
}

} // namespace
} // namespace fenmarl::authorization
