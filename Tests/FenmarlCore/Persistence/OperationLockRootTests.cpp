#include "FenmarlCore/Persistence/OperationLock.hpp"

#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl {
namespace {

using testing::messageOf;
using testing::TemporaryDirectory;

// A lock file another account owns cannot be trusted to be ours, even when its mode would let us
// open it: the operation refuses as if the lock were held.
TEST(OperationLockRootTests, ALockFileOfAnotherUserCountsAsHeld) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "runs only as root: it gives the lock file to another user";
    }
    TemporaryDirectory folder;
    const OperationLock lock(StateStore(folder.path()));
    const std::string path = testing::writeFile(lock.path(), "");
    ASSERT_EQ(::chown(path.c_str(), 4321, 4321), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

    bool ran = false;
    EXPECT_EQ(messageOf([&] { lock.perform([&] { ran = true; }); }), "Another Kestrow operation holds the lock.");
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace fenmarl
