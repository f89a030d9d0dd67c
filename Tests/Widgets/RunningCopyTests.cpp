// One copy per user and platform root: a later start finds the running copy and reaches it, a
// crashed copy's leftovers never block a start, copies on other roots stay apart, and no folder that
// another account could have made or may change holds the lock.
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include <QFileInfo>
#include <QSignalSpy>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// Sets (or, given none, unsets) an environment variable for as long as it lives.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* before = std::getenv(name)) {
            before_ = before;
        }
        set(value);
    }
    ~ScopedVariable() { set(before_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<std::string>& value) const {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

    const char* name_;
    std::optional<std::string> before_;
};

std::string madeFolder(const std::string& path, mode_t mode) {
    std::filesystem::create_directories(path);
    if (::chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("cannot set the mode of " + path);
    }
    return path;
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

// Without a session runtime folder the shared temporary folder is no place for the lock: the one named
// for this user there may have been made by anyone first (here one open to all, as another account
// could leave it). The lock goes into the home folder, and a later start still finds the first.
TEST(RunningCopyTests, WithoutASessionRuntimeFolderTheLockLivesInTheHomeFolder) {
    TemporaryDirectory home;
    TemporaryDirectory shared;
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    madeFolder(shared / (std::string("runtime-") + user->pw_name), 0777);
    const ScopedVariable session("XDG_RUNTIME_DIR", std::nullopt);
    const ScopedVariable homeFolder("HOME", home.path());
    const ScopedVariable temporary("TMPDIR", shared.path());
    PlatformPaths paths;
    paths.root = "/tmp/one";

    const RunningCopy::Place place = RunningCopy::placeFor(paths);
    RunningCopy first(place);
    RunningCopy later(RunningCopy::placeFor(paths));

    EXPECT_TRUE(first.isFirst());
    EXPECT_FALSE(later.isFirst()) << "two copies run";
    EXPECT_TRUE(askedAndAnswered(later, first));
    EXPECT_TRUE(place.lock.startsWith(QString::fromStdString(home.path() + "/"))) << place.lock.toStdString();
    struct stat folder {};
    ASSERT_EQ(::lstat(QFileInfo(place.lock).absolutePath().toLocal8Bit().constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700U);
}

// A runtime folder that is not this user's alone is refused, with the reason, rather than used: no
// copy runs on it, so no second one either.
TEST(RunningCopyTests, ARuntimeFolderThatIsNotThisUsersOwnIsRefused) {
    TemporaryDirectory base;
    const std::string own = madeFolder(base / "own", 0700);
    std::filesystem::create_directory_symlink(own, base / "link");
    const struct {
        const char* name;
        std::string folder;
    } cases[] = {
        {"open to all", madeFolder(base / "open", 0777)},
        {"shared like the temporary folder", madeFolder(base / "sticky", 01777)},
        {"readable by the group", madeFolder(base / "group", 0750)},
        {"another account's", "/usr"},
        {"a link to a folder of this user's", base / "link"},
    };
    PlatformPaths paths;
    paths.root = "/tmp/one";
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const ScopedVariable session("XDG_RUNTIME_DIR", item.folder);

        RunningCopy first(RunningCopy::placeFor(paths));
        RunningCopy later(RunningCopy::placeFor(paths));

        EXPECT_FALSE(first.isFirst() && later.isFirst()) << "two copies run";
        EXPECT_EQ(first.refusal().toStdString(),
                  "Kestrow did not start: its runtime folder " + item.folder +
                      " is not this account's own. It must belong to this account and be closed to all others "
                      "(mode 0700), so that only one copy runs.");
        EXPECT_FALSE(first.isFirst());
        EXPECT_TRUE(std::filesystem::is_empty(own)) << "nothing was made through the link";
    }
}

} // namespace
} // namespace fenmarl::testing
