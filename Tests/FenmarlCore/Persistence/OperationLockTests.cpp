/*
 * Checks that operations exclude each other, between processes as well as between calls in one
 * process, and that a refused call leaves its body unrun. Other processes are played by LockHolder
 * children: one holds the lock until its input closes, one only tries it and answers through its
 * exit status, one merely stays alive. Bodies set a flag when they run, and messageOf turns a
 * refusal into text that can be compared. Where the order of events matters, a line of child
 * output or a promise fixes it, not a sleep.
 */
#include "FenmarlCore/Persistence/OperationLock.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

extern char** environ;

namespace fenmarl {
namespace {

using testing::TemporaryDirectory;

const std::string busy = "Another Kestrow operation holds the lock.";

using testing::messageOf;

// The lock-holder test program, started with plain posix_spawn (which, unlike CommandRunner, closes
// nothing): whatever the parent leaves inheritable, it inherits. Its stdin stays open until
// `finish`, which is how it is told to end.
class LockHolder {
public:
    explicit LockHolder(const std::vector<std::string>& arguments) {
        // Both pipes are close-on-exec, so the child gets only the two ends duplicated below. If
        // it also inherited input[1], closing the parent's end would give it no end of input, and
        // finish would wait forever.
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        const std::string program = std::string(FENMARL_TEST_CHILDREN) + "/lock-holder";
        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        // The pointers lead into the strings of `words`, so that vector must stay unchanged and
        // alive until posix_spawn returns.
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        // posix_spawn reports failure through its return value, not errno, so the value is kept
        // across the cleanup calls and tested after them.
        const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        output_ = output[0];
        if (error != 0) {
            pid_ = -1;
            throw std::runtime_error("posix_spawn failed: " + std::string(std::strerror(error)));
        }
    }
    ~LockHolder() { finish(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // One line of its output without the line break ("" when it ended first).
    std::string readLine() {
        std::string line;
        char c = 0;
        // One byte at a time, so nothing after the line break is taken from the pipe and a later
        // call starts at the next line. End of output and a read error both end the line.
        while (::read(output_, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        return line;
    }

    // Closes its input and returns its exit status.
    int finish() {
        // The input is closed before the wait, since a child that reads until end of input would
        // otherwise not exit. Each member is reset once released, so the destructor can call this
        // again after a test did and gets the stored status.
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
        if (output_ >= 0) {
            ::close(output_);
            output_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            // A child ended by a signal gets 128 plus the signal number, as in a shell: SIGKILL
            // (9) gives 137, which cannot pass for the 0 or 1 of a probe.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int status_ = -1;
};

// 0: the lock is free, as another process sees it; 1: it is held.
int probeFromAnotherProcess(const std::string& path) {
    return LockHolder({"try", path}).finish();
}

TEST(OperationLockTests, AnotherProcessHoldingTheLockRefusesAtOnceWithoutRunningTheBody) {
    TemporaryDirectory folder;
    const OperationLock lock(StateStore(folder / "state"));
    // No perform has run yet to create the state folder, and the holder needs it for the lock
    // file.
    lock.store.prepare();
    LockHolder holder({"hold", lock.path()});
    // Blocks until the child reports the lock as taken; without this the perform below could get
    // there first.
    ASSERT_EQ(holder.readLine(), "locked");

    bool ran = false;
    // The holder keeps the lock until it is told to finish, below: a perform that waited for the lock
    // would never return to tell it.
    EXPECT_EQ(messageOf([&] { lock.perform([&] { ran = true; }); }), busy);
    EXPECT_FALSE(ran);

    ASSERT_EQ(holder.finish(), 0);
    EXPECT_EQ(lock.perform([] { return 7; }), 7);
}

TEST(OperationLockTests, NestedAndParallelPerformsInOneProcessExcludeEachOther) {
    TemporaryDirectory folder;
    const OperationLock lock(StateStore(folder.path()));

    bool innerRan = false;
    // The inner refusal is caught inside the outer body and handed out as its return value, so the
    // outer perform itself succeeds.
    const std::string nested = lock.perform([&] { return messageOf([&] { lock.perform([&] { innerRan = true; }); }); });
    EXPECT_EQ(nested, busy);
    EXPECT_FALSE(innerRan);

    // `entered` tells this thread that the worker is inside the body, and `release` keeps it there
    // while the second perform is tried.
    std::promise<void> entered;
    std::promise<void> release;
    std::jthread worker([&] {
        lock.perform([&] {
            entered.set_value();
            release.get_future().wait();
        });
    });
    entered.get_future().wait();
    // Must not be a fatal assertion: returning before release is set would leave the jthread's
    // destructor joining a worker that still waits.
    EXPECT_EQ(messageOf([&] { lock.perform([&] { innerRan = true; }); }), busy);
    EXPECT_FALSE(innerRan);
    release.set_value();
    worker.join();

    EXPECT_NO_THROW(lock.perform([] {}));
}

TEST(OperationLockTests, BodyErrorPassesThroughAndReleasesTheLock) {
    TemporaryDirectory folder;
    const OperationLock lock(StateStore(folder.path()));

    // The body only throws, so its return type is spelled out to exercise a perform that should
    // have given a value.
    EXPECT_EQ(messageOf([&] { lock.perform([]() -> int { throw FenmarlError("The install failed."); }); }),
              "The install failed.");
    EXPECT_EQ(probeFromAnotherProcess(lock.path()), 0);
    EXPECT_EQ(lock.perform([] { return std::string("done"); }), "done");
}

TEST(OperationLockTests, LockFileStaysEmptyWithMode0600InAPrivateStateDirectory) {
    TemporaryDirectory folder;
    const OperationLock lock(StateStore(folder / "Application Support/Fenmarl Works"));
    // With no mask in force, the modes checked below are those the code asked for, not ones the
    // umask happened to narrow.
    const mode_t previous = ::umask(0);
    for (int i = 0; i < 3; ++i) {
        lock.perform([] {});
    }
    ::umask(previous);

    struct stat info {};
    ASSERT_EQ(::stat(lock.path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    ASSERT_EQ(::stat(lock.store.directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700U);
}

TEST(OperationLockTests, ALinkOrADirectoryAsLockFileCannotBeOpened) {
    // Each row puts an obstacle at the lock's path and names the errno whose text must end the
    // message.
    const struct {
        const char* kind;
        std::function<void(const std::string&, const std::string&)> make;
        int error;
    } cases[] = {
        {"symbolic link",
         [](const std::string& path, const std::string& folder) {
             // The link leads to an existing plain file, so the refusal is due to the link and not
             // to its target.
             ASSERT_EQ(::symlink(testing::writeFile(folder + "/elsewhere", "").c_str(), path.c_str()), 0);
         },
         ELOOP},
        {"directory", [](const std::string& path, const std::string&) { std::filesystem::create_directory(path); },
         EISDIR},
    };
    for (const auto& item : cases) {
        TemporaryDirectory folder;
        const OperationLock lock(StateStore(folder.path()));
        item.make(lock.path(), folder.path());
        bool ran = false;

        EXPECT_EQ(messageOf([&] { lock.perform([&] { ran = true; }); }),
                  "Open operation lock failed for " + lock.path() + ". " + std::strerror(item.error))
            << item.kind;
        EXPECT_FALSE(ran) << item.kind;
    }
}

TEST(OperationLockTests, AFIFOAsLockFileIsRefusedAtOnce) {
    TemporaryDirectory folder;
    const OperationLock lock(StateStore(folder.path()));
    ASSERT_EQ(::mkfifo(lock.path().c_str(), 0600), 0);
    bool ran = false;

    // Without a reader the open cannot succeed; it must fail rather than wait for one. Nothing here
    // ever opens the FIFO for reading meanwhile: a perform that waited for a reader would never return.
    EXPECT_EQ(messageOf([&] { lock.perform([&] { ran = true; }); }),
              "Open operation lock failed for " + lock.path() + ". " + std::strerror(ENXIO));

    // With a reader the open succeeds, and the FIFO is still no lock file.
    const int reader = ::open(lock.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(messageOf([&] { lock.perform([&] { ran = true; }); }), busy);
    ::close(reader);
    EXPECT_FALSE(ran);
}

TEST(OperationLockTests, AProgramStartedInsideTheOperationDoesNotKeepTheLock) {
    TemporaryDirectory folder;
    const OperationLock lock(StateStore(folder.path()));
    // Declared outside the body so that the child is still running after perform returns, which is
    // when an inherited lock would show.
    std::optional<LockHolder> survivor;

    lock.perform([&] {
        survivor.emplace(std::vector<std::string>{"wait"});
        // Also proves that the probe can report 1, without which the 0 expected after the
        // operation would mean little.
        EXPECT_EQ(probeFromAnotherProcess(lock.path()), 1) << "the probe must see a held lock";
    });

    EXPECT_EQ(probeFromAnotherProcess(lock.path()), 0) << "the program started inside still holds the lock";
    EXPECT_NO_THROW(lock.perform([] {}));
    EXPECT_EQ(survivor->finish(), 0);
}

} // namespace
} // namespace fenmarl
