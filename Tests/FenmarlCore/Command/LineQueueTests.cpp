#include "FenmarlCore/Command/LineDelivery.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

// A sink that stopped taking lines fills the queue; what cannot be queued any more is counted by one
// note in its place, and the lines queued after room came back follow the note.
TEST(LineQueue, DroppedLinesLeaveOneNoteWithTheirCount) {
    LineQueue queue(1);
    const std::string line(1000, 'x');
    std::size_t queued = 0;
    while ((queued + 1) * (line.size() + 64) <= LineQueue::byteBound) {
        queue.push({.bytes = line});
        ++queued;
    }
    for (int i = 0; i < 3; ++i) {
        queue.push({.bytes = "dropped"});
    }
    std::deque<LineQueue::Line> taken = queue.take();
    ASSERT_EQ(taken.size(), queued + 1);
    // Taking gives the room back: the queue takes lines again up to its bound.
    std::size_t requeued = 0;
    while ((requeued + 1) * (line.size() + 64) <= LineQueue::byteBound) {
        queue.push({.bytes = line});
        ++requeued;
    }
    queue.push({.bytes = "dropped"});
    queue.endStream();

    std::vector<std::string> seen;
    for (; !taken.empty(); taken = queue.take()) {
        for (const auto& next : taken) {
            seen.push_back(next.omitted > 0 ? LineQueue::omittedText(next.omitted) : next.bytes);
        }
    }
    const std::string note3 = "[3 lines omitted: the output came faster than it could be shown]";
    const std::string note1 = "[1 line omitted: the output came faster than it could be shown]";
    ASSERT_EQ(seen.size(), queued + requeued + 2);
    EXPECT_EQ(seen[queued - 1], line);
    EXPECT_EQ(seen[queued], note3);
    EXPECT_EQ(seen[queued + requeued], line);
    EXPECT_EQ(seen.back(), note1);
    EXPECT_FALSE(queue.stopped());
    queue.stop();
    EXPECT_TRUE(queue.stopped());
}

} // namespace
} // namespace fenmarl
