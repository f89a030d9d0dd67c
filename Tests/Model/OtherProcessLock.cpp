#include "Model/OtherProcessLock.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fenmarl::testing {

OtherProcessLock::OtherProcessLock(const std::string& path) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::string program = std::string(FENMARL_TEST_CHILDREN) + "/lock-holder";
    std::string mode = "hold";
    std::string target = path;
    std::vector<char*> argv{program.data(), mode.data(), target.data(), nullptr};
    const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    if (error != 0) {
        ::close(output[0]);
        pid_ = -1;
        throw std::runtime_error("posix_spawn failed: " + std::string(std::strerror(error)));
    }
    // It prints "locked" once the lock is its own.
    std::string line;
    char c = 0;
    while (::read(output[0], &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    ::close(output[0]);
    if (line != "locked") {
        throw std::runtime_error("the lock holder did not take " + path);
    }
}

OtherProcessLock::~OtherProcessLock() {
    ::close(input_);
    int status = 0;
    while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

bool lockIsFree(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

} // namespace fenmarl::testing
