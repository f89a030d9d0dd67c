// One copy per user and platform root: a later start finds the running copy and reaches it, a
// crashed copy's leftovers never block a start, and copies on other roots stay apart.
#include <future>
#include <string>

#include <QSignalSpy>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "FenmarlWorks/App/RunningCopy.hpp"
#include "Model/EventLoop.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl::testing {
namespace {

RunningCopy::Place placeIn(const TemporaryDirectory& folder) {
    return {.lock = QString::fromStdString(folder / "kestrow.lock"),
            .socket = QString::fromStdString(folder / "kestrow.socket")};
}

// Asks from a thread of its own, as a later start's process would, while this thread answers.
bool askedAndAnswered(const RunningCopy& later, RunningCopy& first) {
    QSignalSpy asked(&first, &RunningCopy::comeForwardRequested);
    std::future<bool> answered = std::async(std::launch::async, [&later] { return later.askToComeForward(10000); });
    const bool heard = runEventsUntil([&asked] { return !asked.isEmpty(); });
    const bool reply = answered.get();
    return heard && reply;
}

TEST(RunningCopyTests, ALaterStartFindsTheRunningCopyAndAsksItToComeForward) {
    TemporaryDirectory folder;
    RunningCopy first(placeIn(folder));
    EXPECT_TRUE(first.isFirst());
    RunningCopy later(placeIn(folder));
    EXPECT_FALSE(later.isFirst());
    EXPECT_TRUE(askedAndAnswered(later, first));
}

TEST(RunningCopyTests, WhatACrashedCopyLeftDoesNotBlockTheNextStart) {
    TemporaryDirectory folder;
    const RunningCopy::Place place = placeIn(folder);
    // A lock file nobody holds, and a socket file nobody listens on.
    writeFile(place.lock.toStdString(), "");
    const int left = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(left, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = place.socket.toStdString();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(left, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(left);

    RunningCopy next(place);
    EXPECT_TRUE(next.isFirst());
    RunningCopy later(place);
    EXPECT_FALSE(later.isFirst());
    EXPECT_TRUE(askedAndAnswered(later, next)) << "the new copy listens where the old socket was";
}

TEST(RunningCopyTests, NoCopyAnswersOnceTheRunningOneEnded) {
    TemporaryDirectory folder;
    auto first = std::make_unique<RunningCopy>(placeIn(folder));
    ASSERT_TRUE(first->isFirst());
    first.reset();
    RunningCopy next(placeIn(folder));
    EXPECT_TRUE(next.isFirst()) << "the lock went with the copy";
}

TEST(RunningCopyTests, EachPlatformRootHasAPlaceOfItsOwnInTheRuntimeFolder) {
    PlatformPaths one;
    one.root = "/tmp/one";
    PlatformPaths other;
    other.root = "/tmp/other";
    const RunningCopy::Place first = RunningCopy::placeFor(one);
    const RunningCopy::Place second = RunningCopy::placeFor(other);
    EXPECT_FALSE(first.socket.isEmpty());
    EXPECT_NE(first.socket, second.socket);
    EXPECT_NE(first.lock, second.lock);
    EXPECT_EQ(RunningCopy::placeFor(one).socket, first.socket);
}

} // namespace
} // namespace fenmarl::testing
