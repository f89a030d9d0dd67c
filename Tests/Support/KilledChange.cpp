/*
 * Forks a child that makes a change and tells the test whether SIGKILL ended it. The child sends
 * the text of a thrown exception through a pipe and exits; one killed inside the change sends
 * nothing, because it dies before it writes. The parent reads the pipe to its end, reaps the child
 * and joins both results in a ChildRun. changeKilledBefore builds on runChangeInChild with an
 * observer that raises the signal.
 */
#include "Support/KilledChange.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace fenmarl::testing {

namespace {

void writeAll(int descriptor, const std::string& text) {
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        written += static_cast<std::size_t>(count);
    }
}

std::string readAll(int descriptor) {
    std::string text;
    char buffer[4096];
    for (ssize_t count; (count = ::read(descriptor, buffer, sizeof buffer)) != 0;) {
        if (count < 0 && errno != EINTR) {
            break;
        }
        if (count > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
    }
    return text;
}

} // namespace

std::string ChildRun::why() const {
    return "the step was not announced: " + (error.empty() ? std::string("the change ended without an error")
                                                           : "the change failed with \"" + error + "\"");
}

ChildRun runChangeInChild(const std::function<void()>& change) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        return {false, "no pipe to the child"};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        std::string error;
        try {
            change();
        } catch (const std::exception& failure) {
            error = failure.what();
        } catch (...) {
            error = "an exception that is no std::exception";
        }
        writeAll(pipe[1], error);
        ::_exit(0);
    }
    ::close(pipe[1]);
    if (child < 0) {
        ::close(pipe[0]);
        return {false, "no child could be forked"};
    }
    ChildRun run;
    // Read before waiting: a child with more text than the pipe holds blocks until someone reads.
    // The end comes only when no write end is open, so the parent must have closed its own first.
    run.error = readAll(pipe[0]);
    ::close(pipe[0]);
    int status = 0;
    pid_t waited = 0;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    // A normal exit or another signal, such as SIGSEGV, does not count, so a crash in the change
    // cannot pass for the intended kill.
    run.killed = waited == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return run;
}

ChildRun changeKilledBefore(const ProjectConfiguration& configuration, TransactionStep step,
                            const std::function<void(const ProjectConfiguration&)>& change) {
    return runChangeInChild([&] {
        ProjectConfiguration killing = configuration;
        killing.observer = [step](TransactionStep announced) {
            if (announced == step) {
                ::raise(SIGKILL);
            }
        };
        change(killing);
    });
}

} // namespace fenmarl::testing
