/*
 * Checks that calls posted to the relay run in order without starving the event loop, and that
 * closing it drops what has not run. Both tests post before any events run, so the queue's content
 * is known when the loop starts or the relay closes.
 */
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <QObject>
#include <QTimer>
#include <gtest/gtest.h>

#include "FenmarlWorks/Model/MainThreadRelay.hpp"
#include "Model/EventLoop.hpp"

namespace fenmarl::testing {
namespace {

TEST(MainThreadRelayTests, AFloodOfCallsRunsInOrderInTurnsThatLetOtherEventsIn) {
    QObject target;
    auto relay = std::make_shared<MainThreadRelay>(&target);
    constexpr int calls = 40;
    std::vector<int> ran;
    std::thread worker([&] {
        for (int call = 0; call < calls; ++call) {
            relay->post([&ran, call] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ran.push_back(call);
            });
        }
    });
    // After the join all 40 calls are queued, and the timer is started behind them.
    worker.join();
    std::optional<std::size_t> ranWhenTimerFired;
    QTimer::singleShot(0, &target, [&] { ranWhenTimerFired = ran.size(); });

    ASSERT_TRUE(runEventsUntil([&] { return ran.size() == calls && ranWhenTimerFired.has_value(); }));
    for (int call = 0; call < calls; ++call) {
        EXPECT_EQ(ran[call], call);
    }
    // Had the relay run everything in one turn, the timer would have seen all 40; a smaller count
    // proves it got in between.
    EXPECT_LT(*ranWhenTimerFired, static_cast<std::size_t>(calls)) << "the flood held the event loop to its end";
    relay->close();
}

TEST(MainThreadRelayTests, ClosingDestroysWaitingCallsUnrunAndRefusesLaterOnes) {
    QObject target;
    auto relay = std::make_shared<MainThreadRelay>(&target);
    bool ran = false;
    auto waiting = std::make_shared<int>(0);
    std::weak_ptr<int> watch = waiting;
    relay->post([&ran, waiting] { ran = true; });
    // Leaves the queued call as the only owner, so the weak pointer expires exactly when that call
    // is destroyed.
    waiting.reset();
    relay->close();
    EXPECT_TRUE(watch.expired()) << "a waiting call must be destroyed at once, releasing whoever waits for it";

    auto late = std::make_shared<int>(0);
    std::weak_ptr<int> lateWatch = late;
    relay->post([&ran, late] { ran = true; });
    late.reset();
    EXPECT_TRUE(lateWatch.expired());
    runPendingEvents();
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace fenmarl::testing
