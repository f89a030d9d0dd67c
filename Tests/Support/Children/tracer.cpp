// A debugger's two ways into a process, for the peer-identity tests. Usage:
//   tracer run PROGRAM ARGUMENT...   starts PROGRAM traced from its first instruction (as a debugger
//                                    launching it does), lets it run to its end under the trace and
//                                    exits with its status
//   tracer attach PID                attaches to the running process PID; prints "attached" (and
//                                    detaches again) or "refused: <reason>"
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int run(char** program) {
    const pid_t child = ::fork();
    if (child < 0) {
        return 2;
    }
    if (child == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execv(program[0], program);
        ::_exit(127);
    }
    while (true) {
        int status = 0;
        if (::waitpid(child, &status, 0) < 0) {
            return 2;
        }
        if (WIFEXITED(status)) {
            return WEXITSTATUS(status);
        }
        if (WIFSIGNALED(status)) {
            return 128 + WTERMSIG(status);
        }
        // The stop at exec is the tracer's own; any other signal goes on to the program.
        const int forwarded = WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP ? WSTOPSIG(status) : 0;
        ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(forwarded)));
    }
}

int attach(pid_t pid) {
    if (::ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0) {
        std::printf("refused: %s\n", std::strerror(errno));
        return 0;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    std::printf("attached\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "run" && argc > 2) {
        return run(argv + 2);
    }
    if (mode == "attach" && argc == 3) {
        return attach(static_cast<pid_t>(std::atoi(argv[2])));
    }
    std::fprintf(stderr, "usage: tracer run PROGRAM ARGUMENT... | tracer attach PID\n");
    return 64;
}
