/*
 * Checks that background tasks hand their outcome to the owner's thread, and that destroying the
 * owner's side stops them. Outcomes arrive through the Qt event loop, so the first test must keep
 * processing events while it waits. The second deliberately processes none until the owner is
 * gone, so that a task's question stays unanswered.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlWorks/Widgets/BackgroundTasks.hpp"

namespace fenmarl {
namespace {

using namespace std::chrono_literals;

// Runs events until `condition` holds or thirty seconds pass: a busy machine may be slow to run the
// tasks, and only a task that never ends uses the whole of it.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Asked once more, so a condition that came true during the last round of events still counts.
    return condition();
}

TEST(BackgroundTasks, DeliversValuesAndErrorsOnTheOwnersThread) {
    QObject owner;
    BackgroundTasks tasks(&owner);
    std::optional<TaskOutcome<int>> value, failure;
    bool onOwnerThread = false;
    tasks.run<int>([](std::stop_token) { return 7; },
                   [&](TaskOutcome<int> outcome) {
                       onOwnerThread = QThread::currentThread() == owner.thread();
                       value = outcome;
                   });
    // The return type is spelled out because a body that only throws would be deduced as void.
    tasks.run<int>([](std::stop_token) -> int { throw FenmarlError("Check system resolution failed."); },
                   [&](TaskOutcome<int> outcome) { failure = outcome; });
    ASSERT_TRUE(eventually([&] { return value && failure; }));
    EXPECT_TRUE(onOwnerThread);
    EXPECT_EQ(value->value, 7);
    EXPECT_FALSE(failure->value);
    EXPECT_EQ(failure->error, "Check system resolution failed.");
}

TEST(BackgroundTasks, AClosedOwnerNeitherReceivesNorAnswersAndItsTasksAreStopped) {
    // These flags are shared with the lambdas by value, so they stay alive for any copy of a
    // lambda, even past the block below.
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    // Starts out as true, so finding it empty at the end proves that the task wrote the missing
    // answer.
    auto answer = std::make_shared<std::optional<bool>>(true);
    {
        QObject owner;
        BackgroundTasks tasks(&owner);
        std::atomic<bool> asking = false;
        tasks.run<bool>(
            [&tasks, &asking, answer, stopped](std::stop_token stop) {
                asking = true;
                *answer = tasks.ask<bool>([] { return true; });
                // Only a stop request ends this loop, so `stopped` cannot become true without one.
                while (!stop.stop_requested()) {
                    std::this_thread::sleep_for(1ms);
                }
                *stopped = true;
                return true;
            },
            [delivered](TaskOutcome<bool>) { *delivered = true; });
        // Sleeps instead of processing events, because running them here could answer the
        // question.
        while (!asking) {
            std::this_thread::sleep_for(1ms);
        }
        // Gives the task time to get from setting its flag into `ask`.
        std::this_thread::sleep_for(20ms);
        // The owner goes before its thread ran the question: the task learns there is no answer.
    }
    // Checked without waiting: the task must already have finished when the block's objects are
    // gone.
    EXPECT_TRUE(*stopped);
    EXPECT_FALSE(answer->has_value());
    // Runs whatever is still queued, so that a late delivery would show in the next check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(*delivered);
}

} // namespace
} // namespace fenmarl
