// The hand-over of supervisor sockets: each case runs in a forked child that puts its descriptors at 3
// on, as a supervisor does, and reports what the activation found there.

#include "Platform/SocketActivation.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fenmarl {
namespace {

constexpr const char* self = "<self>"; // stands for the child's own pid, wherever it appears
// Lies above both the final places from 3 on and the parking places from 50 on, so the two
// close_range calls in runChild, which end at 49 and 99, leave the report pipe open.
constexpr int reportDescriptor = 100;

enum class Kind { stream, pipe };

struct Outcome {
    // Stays -1 when the child reported nothing. No errno value is negative, so this can't be
    // mistaken for a result that a case expects.
    int error = -1;
    std::vector<int> descriptors;
    bool allCloseOnExec = false; // every announced descriptor, named or not

    bool operator==(const Outcome&) const = default;
};

int openOne(Kind kind) {
    if (kind == Kind::pipe) {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        return ends[0];
    }
    return ::socket(AF_INET, SOCK_STREAM, 0); // inheritable, as a supervisor hands it over
}

// In the child: the descriptors at 3, 4... and nothing else open up to the report pipe.
[[noreturn]] void runChild(const std::vector<Kind>& kinds, SocketActivation::Environment environment,
                           const std::string& name, int announced, int report) {
    if (::dup2(report, reportDescriptor) < 0) {
        ::_exit(90);
    }
    // All descriptors are opened before one is moved. They land on whatever numbers are free,
    // possibly 3 or 4 themselves, hence the detour through 50 on.
    std::vector<int> opened;
    for (const Kind kind : kinds) {
        opened.push_back(openOne(kind));
    }
    // Out of the way first, so that placing one never closes another.
    for (std::size_t i = 0; i < opened.size(); ++i) {
        if (::dup2(opened[i], 50 + static_cast<int>(i)) < 0) {
            ::_exit(91);
        }
    }
    ::close_range(SocketActivation::firstDescriptor, 49, 0);
    // dup2 leaves close-on-exec off on the new descriptor, so a flag found after the activation
    // was set by the activation itself.
    for (std::size_t i = 0; i < opened.size(); ++i) {
        ::dup2(50 + static_cast<int>(i), SocketActivation::firstDescriptor + static_cast<int>(i));
    }
    ::close_range(50, reportDescriptor - 1, 0);
    // The child's pid exists only after the fork, so the marker is replaced here. Only the
    // marker's own characters go: with pid 42, "+<self>" becomes "+42" and keeps its sign.
    if (environment.pid) {
        if (const auto at = environment.pid->find(self); at != std::string::npos) {
            environment.pid->replace(at, std::string(self).size(), std::to_string(::getpid()));
        }
    }
    const auto result = SocketActivation::activate(name, environment, ::getpid());
    bool cloexec = true;
    // Runs over the descriptors really placed, not over the count the environment claims. The test
    // for flags >= 0 is needed because fcntl returns -1 for a closed descriptor, and -1 has every
    // bit set, FD_CLOEXEC included.
    for (int fd = SocketActivation::firstDescriptor; fd < SocketActivation::firstDescriptor + announced; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        cloexec = cloexec && flags >= 0 && (flags & FD_CLOEXEC) != 0;
    }
    // The report is the error, the flag, then the descriptors: a hand-over of descriptor 4 alone
    // travels as {0, 1, 4}.
    std::vector<int> words = {result.error, cloexec ? 1 : 0};
    words.insert(words.end(), result.descriptors.begin(), result.descriptors.end());
    // A pipe takes a write this small in one piece, so the parent's single read gets the whole
    // report. Leaving through _exit keeps the child from running the exit handlers and flushing
    // the buffers it inherited from the test process.
    const auto bytes = static_cast<ssize_t>(words.size() * sizeof(int));
    ::_exit(::write(reportDescriptor, words.data(), static_cast<std::size_t>(bytes)) == bytes ? 0 : 92);
}

// Forks, lets runChild arrange the descriptors and call the activation, and rebuilds the Outcome
// from the integers that come back through the pipe. The fork keeps the descriptor shuffling out
// of the test process.
Outcome activateInChild(const std::vector<Kind>& kinds, const SocketActivation::Environment& environment,
                        const std::string& name = "HTTP") {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int announced = static_cast<int>(kinds.size());
    const pid_t child = ::fork();
    if (child == 0) {
        // Doesn't return, so the child never falls through into the parent's half or into the
        // remaining tests.
        runChild(kinds, environment, name, announced, ends[1]);
    }
    ::close(ends[1]);
    std::vector<int> words(64);
    // The parent's own write end has to be closed by now. Otherwise a child that died without
    // reporting would leave this read waiting for ever instead of returning 0.
    const ssize_t count = ::read(ends[0], words.data(), words.size() * sizeof(int));
    ::close(ends[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    // Fewer than two integers means that words[0] and words[1] were not both sent, so the default
    // Outcome stands for "no report".
    if (count < static_cast<ssize_t>(2 * sizeof(int))) {
        return {};
    }
    words.resize(static_cast<std::size_t>(count) / sizeof(int));
    return Outcome{words[0], std::vector<int>(words.begin() + 2, words.end()), words[1] == 1};
}

TEST(SocketActivation, HandsOverTheNamedSocketsOfThisProcessCloseOnExec) {
    const std::vector<Kind> two = {Kind::stream, Kind::stream};
    EXPECT_EQ(activateInChild({Kind::stream}, {self, "1", "HTTP"}), (Outcome{0, {3}, true}));
    // Names match descriptors by position: HTTP is the second name, so it gets 3 + 1 = 4.
    EXPECT_EQ(activateInChild(two, {self, "2", "Other:HTTP"}), (Outcome{0, {4}, true}))
        << "the other descriptor stays open but is not the caller's";
    EXPECT_EQ(activateInChild(two, {self, "2", "HTTP:HTTP"}), (Outcome{0, {3, 4}, true}))
        << "the caller decides what more than one means";
    EXPECT_EQ(activateInChild(two, {self, "2", "Other:Else"}), (Outcome{ENOENT, {}, true}));
}

TEST(SocketActivation, TakesNothingMeantForAnotherProcessOrMalformed) {
    struct Case {
        const char* name;
        SocketActivation::Environment environment;
        int error;
    };
    // The child has one open socket, at 3, in each case. ESRCH stands for variables that don't
    // address this process or announce nothing, EINVAL for variables that do address it but are
    // malformed. In the last case HTTP itself is open at 3, yet the missing descriptor 4 makes the
    // whole hand-over fail.
    const std::vector<Case> cases = {
        {"no variables", {}, ESRCH},
        {"another process", {"1", "1", "HTTP"}, ESRCH},
        {"no pid", {std::nullopt, "1", "HTTP"}, ESRCH},
        {"pid with a sign", {"+<self>", "1", "HTTP"}, ESRCH},
        {"no count", {self, std::nullopt, "HTTP"}, ESRCH},
        {"count zero", {self, "0", ""}, ESRCH},
        {"count not a number", {self, "1x", "HTTP"}, EINVAL},
        {"count with a leading zero", {self, "01", "HTTP"}, EINVAL},
        {"negative count", {self, "-1", "HTTP"}, EINVAL},
        {"huge count", {self, "99999999999999999999", "HTTP"}, EINVAL},
        {"no names", {self, "1", std::nullopt}, EINVAL},
        {"fewer names than descriptors", {self, "2", "HTTP"}, EINVAL},
        {"more names than descriptors", {self, "1", "HTTP:HTTP"}, EINVAL},
        {"an empty name", {self, "1", ""}, EINVAL},
        {"a descriptor announced but not open", {self, "2", "HTTP:Other"}, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = activateInChild({Kind::stream}, c.environment);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_TRUE(outcome.descriptors.empty());
    }
}

TEST(SocketActivation, RefusesANamedDescriptorThatIsNoSocket) {
    // The variables are well formed and descriptor 3 is open, so its type is the one thing left to
    // refuse.
    const auto outcome = activateInChild({Kind::pipe}, {self, "1", "HTTP"});
    EXPECT_EQ(outcome.error, ENOTSOCK);
    EXPECT_TRUE(outcome.descriptors.empty());
}

} // namespace
} // namespace fenmarl
