// The waits of failed password checks, on a clock the test moves: they double per caller and
// account named up to their cap, a success or a quiet quarter hour starts afresh, one pair is
// checked once at a time, and no pair slows another.

#include "FailureBackoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace fenmarl::authorization {
namespace {

using namespace std::chrono_literals;

class FailureBackoffTest : public ::testing::Test {
protected:
    // One whole check of `key` that fails: the wait its decline costs.
    std::chrono::milliseconds fail(const BackoffKey& key) {
        EXPECT_TRUE(backoff.begin(key));
        const auto delay = backoff.failed(key);
        backoff.end(key);
        return delay;
    }
    void succeed(const BackoffKey& key) {
        EXPECT_TRUE(backoff.begin(key));
        backoff.succeeded(key);
        backoff.end(key);
    }

    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000h;
    FailureBackoff backoff{[this] { return now; }};
    const BackoffKey guesser{1001, "admin"};
};

TEST_F(FailureBackoffTest, FailuresInARowDoubleTheWaitUpToTheCapAndASuccessStartsAfresh) {
    std::vector<std::chrono::milliseconds> waits;
    for (int i = 0; i < 8; ++i) {
        waits.push_back(fail(guesser));
        now += 1s;
    }
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 30s, 30s, 30s, 30s}));
    // Far more failures than any doubling could count still wait the cap.
    for (int i = 0; i < 100; ++i) {
        fail(guesser);
    }
    EXPECT_EQ(fail(guesser), FailureBackoff::longestDelay);

    succeed(guesser);
    EXPECT_EQ(fail(guesser), FailureBackoff::firstDelay);
    EXPECT_EQ(fail(guesser), 4s);
}

TEST_F(FailureBackoffTest, EachCallerAndAccountNamedBacksOffAlone) {
    for (int i = 0; i < 5; ++i) {
        fail(guesser);
    }
    const struct {
        const char* name;
        BackoffKey key;
    } others[] = {
        {"another caller naming the same account", {1002, "admin"}},
        {"the same caller naming another account", {1001, "operator"}},
    };
    for (const auto& other : others) {
        EXPECT_EQ(fail(other.key), FailureBackoff::firstDelay) << other.name;
    }
    // Their failures and successes leave the guesser's count where it was.
    for (const auto& other : others) {
        succeed(other.key);
    }
    EXPECT_EQ(fail(guesser), FailureBackoff::longestDelay);
}

TEST_F(FailureBackoffTest, APairIsCheckedOnceAtATime) {
    ASSERT_TRUE(backoff.begin(guesser));
    EXPECT_FALSE(backoff.begin(guesser));
    EXPECT_TRUE(backoff.begin({1002, "admin"}));
    EXPECT_EQ(backoff.failed(guesser), 2s);
    backoff.end(guesser);
    ASSERT_TRUE(backoff.begin(guesser));
    EXPECT_EQ(backoff.failed(guesser), 4s);
    // A check under way is never forgotten, however long its wait.
    now += FailureBackoff::forgetAfter + 1min;
    EXPECT_FALSE(backoff.begin(guesser));
    backoff.end(guesser);
    EXPECT_TRUE(backoff.begin(guesser));
}

TEST_F(FailureBackoffTest, AQuietQuarterHourForgetsAPairAndNothingElseIsKept) {
    fail(guesser);
    fail(guesser);
    now += FailureBackoff::forgetAfter - 1s;
    EXPECT_EQ(fail(guesser), 8s);
    now += FailureBackoff::forgetAfter;
    EXPECT_EQ(fail(guesser), 2s);

    // Many names typed once each are not remembered past the quarter hour; successes not at all.
    for (uid_t caller = 2000; caller < 2500; ++caller) {
        fail({caller, "guess"});
        succeed({caller, "right"});
    }
    EXPECT_EQ(backoff.pairs(), 501U);
    now += FailureBackoff::forgetAfter;
    succeed(guesser);
    EXPECT_EQ(backoff.pairs(), 0U);
}

} // namespace
} // namespace fenmarl::authorization
