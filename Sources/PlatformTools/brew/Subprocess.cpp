/*
 * Runs a program to its end and returns its exit status, with its output if asked for. runProgram
 * spawns the child, drains the pipe until it closes and only then calls waitFor; waiting first
 * could hang, since a child blocks once the pipe is full.
 */
#include "Subprocess.hpp"

#include "ToolError.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fenmarl::brewtool {

namespace {

// A signal interrupting the wait only restarts it. Death by a signal is reported the shell's way,
// as 128 plus its number, so SIGKILL (9) gives 137; -1 means no status could be had.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace

SubprocessResult runProgram(const std::string& program, const std::vector<std::string>& arguments, bool capture) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    int pipeEnds[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 below
    // do not carry the flag and stay open.
    if (capture && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw ToolError("Create pipe failed for " + program + ": " + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    }
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end before reading, or the read loop would never see end of
    // file.
    if (capture) {
        ::close(pipeEnds[1]);
    }
    // posix_spawn returns the error number itself, so the message uses that value and not errno.
    if (spawned != 0) {
        if (capture) {
            ::close(pipeEnds[0]);
        }
        throw ToolError("Start failed for " + program + ": " + std::strerror(spawned));
    }
    SubprocessResult result;
    if (capture) {
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            result.output.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(pipeEnds[0]);
    }
    result.status = waitFor(pid);
    return result;
}

} // namespace fenmarl::brewtool
