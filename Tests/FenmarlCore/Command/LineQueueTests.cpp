#include "FenmarlCore/Command/LineDelivery.hpp"

#include <gtest/gtest.h>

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
    ASSERT_TRUE(queue.next()); // room for one more line
    queue.push({.bytes = "after"});
    queue.push({.bytes = std::string(2000, 'y')}); // more than the room left
    queue.endStream();

    std::vector<std::string> seen;
    while (const auto next = queue.next()) {
        seen.push_back(next->omitted > 0 ? LineQueue::omittedText(next->omitted) : next->bytes);
    }
    ASSERT_EQ(seen.size(), queued + 2);
    EXPECT_EQ(seen[queued - 2], line);
    EXPECT_EQ(seen[queued - 1], "[3 lines omitted: the output came faster than it could be shown]");
    EXPECT_EQ(seen[queued], "after");
    EXPECT_EQ(seen[queued + 1], "[1 line omitted: the output came faster than it could be shown]");
}

} // namespace
} // namespace fenmarl
