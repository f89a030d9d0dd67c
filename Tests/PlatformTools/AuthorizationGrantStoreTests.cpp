// The authorization service's record of granted rights, on a clock the test moves: a grant counts
// once, for its own process and its own right only, for at most five minutes, and the store stays
// bounded.

#include "GrantStore.hpp"

#include "Support/MismatchedRights.hpp"

#include <gtest/gtest.h>

#include <set>

namespace fenmarl::authorization {
namespace {

using namespace std::chrono_literals;

class GrantStoreTest : public ::testing::Test {
protected:
    // The function reads `now` at every call, so a test can move time after its store is built. It
    // holds a pointer to the fixture, which must outlive the store.
    GrantStore::Clock clock() {
        return [this] { return now; };
    }

    // A failed grant is reported without ending the test, which goes on with a default handle
    // instead of reading an empty optional. The default right equals the fixture's `right`, so the
    // two must change together.
    AuthorizationExternalForm grantTo(GrantStore& store, const GrantHolder& holder,
                                      const AuthorizationRight& granted = AuthorizationRight::mapping("site.test")) {
        const auto handle = store.grant(holder, granted);
        EXPECT_TRUE(handle.has_value());
        return handle.value_or(AuthorizationExternalForm{});
    }

    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000h;
    const GrantHolder holder{4242, 987654, 1001};
    const AuthorizationRight right = AuthorizationRight::mapping("site.test");
};

TEST_F(GrantStoreTest, ARightCountsOnceForItsOwnProcess) {
    GrantStore store(clock());
    const auto handle = grantTo(store, holder);
    EXPECT_EQ(store.consume(handle, holder, right), Consumption::granted);
    // Refused, not unknown: the store still remembers a grant that has been used.
    EXPECT_EQ(store.consume(handle, holder, right), Consumption::refused);

    // Each presenter differs from the holder in one field only, so a store that left any one of
    // the three out of its comparison would fail a case.
    const struct {
        const char* name;
        GrantHolder presenter;
    } others[] = {
        {"another pid", {holder.pid + 1, holder.startTime, holder.uid}},
        {"a later process with the same pid", {holder.pid, holder.startTime + 1, holder.uid}},
        {"another user", {holder.pid, holder.startTime, holder.uid + 1}},
    };
    for (const auto& other : others) {
        // A fresh grant for each case, since the wrong presentation uses it up.
        const auto presented = grantTo(store, holder);
        EXPECT_EQ(store.consume(presented, other.presenter, right), Consumption::refused) << other.name;
        // Presented once by the wrong process, the bytes are spent for their holder too.
        EXPECT_EQ(store.consume(presented, holder, right), Consumption::refused) << other.name;
    }
}

TEST_F(GrantStoreTest, AGrantCountsOnlyForTheRightItWasAskedFor) {
    const AuthorizationRight approval = testing::mismatchedRights().front().asked;
    GrantStore store(clock());
    for (const auto& c : testing::mismatchedRights()) {
        const auto handle = grantTo(store, holder, c.asked);
        EXPECT_EQ(store.consume(handle, holder, c.presented), Consumption::refused) << c.name;
        // Tried for another right, the grant is spent for its own right too.
        EXPECT_EQ(store.consume(handle, holder, c.asked), Consumption::refused) << c.name;
    }
    // The same right is granted when asked and presented alike, so the refusals above come from
    // the mismatch and not from the kind of right.
    EXPECT_EQ(store.consume(grantTo(store, holder, approval), holder, approval), Consumption::granted);
}

TEST_F(GrantStoreTest, HandlesAreRandomAndUnknownOnesAreTold) {
    GrantStore store(clock());
    // A set drops duplicates, so 64 entries mean 64 different handles, though holder, right and
    // time are the same for all.
    std::set<AuthorizationExternalForm> handles;
    for (int i = 0; i < 64; ++i) {
        handles.insert(grantTo(store, holder));
    }
    EXPECT_EQ(handles.size(), 64U);
    AuthorizationExternalForm never{};
    EXPECT_EQ(store.consume(never, holder, right), Consumption::unknown);
    never.fill(0xff);
    EXPECT_EQ(store.consume(never, holder, right), Consumption::unknown);
}

TEST_F(GrantStoreTest, ARightLapsesFiveMinutesAfterItsGrant) {
    GrantStore store(clock());
    // Two grants of the same moment, because checking one spends it: the first is tried at exactly
    // the limit, which still counts, the second a millisecond later.
    const auto atTheLimit = grantTo(store, holder);
    const auto pastTheLimit = grantTo(store, holder);
    now += authorizationLifetime;
    EXPECT_EQ(store.consume(atTheLimit, holder, right), Consumption::granted);
    now += 1ms;
    EXPECT_EQ(store.consume(pastTheLimit, holder, right), Consumption::refused);

    // A stale right is refused for as long as it is remembered, and unknown once forgotten.
    const auto stale = grantTo(store, holder);
    const auto forgotten = grantTo(store, holder);
    // Refused here and not granted, so retention must be longer than the lifetime. Its end is
    // inclusive too: at exactly this age the grant is remembered, one second later it is gone.
    now += GrantStore::retention;
    EXPECT_EQ(store.consume(stale, holder, right), Consumption::refused);
    now += 1s;
    EXPECT_EQ(store.consume(forgotten, holder, right), Consumption::unknown);
    // The used and refused grants from earlier in the test are forgotten as well.
    EXPECT_EQ(store.size(), 0U);
}

TEST_F(GrantStoreTest, TheStoreKeepsAtMostItsCapacityDroppingTheOldest) {
    // Nine grants go into room for eight, so the last pushes out the first. Only eight seconds
    // pass, far less than the lifetime, so age cannot explain the missing one.
    GrantStore store(clock(), 8);
    const auto oldest = grantTo(store, holder);
    std::vector<AuthorizationExternalForm> newer;
    for (int i = 0; i < 8; ++i) {
        now += 1s;
        newer.push_back(grantTo(store, holder));
    }
    EXPECT_EQ(store.size(), 8U);
    EXPECT_EQ(store.consume(oldest, holder, right), Consumption::unknown);
    for (const auto& handle : newer) {
        EXPECT_EQ(store.consume(handle, holder, right), Consumption::granted);
    }
}

} // namespace
} // namespace fenmarl::authorization
