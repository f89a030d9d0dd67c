#include "Platform/DetachedProgram.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fenmarl {
namespace {

// A descriptor above the standard three, close-on-exec, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return descriptor_; }
    void reset() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
            descriptor_ = -1;
        }
    }
    // Moves it above 2, so that the child's dup2 onto 0..2 and closing above 2 keep it apart.
    bool lift() {
        if (descriptor_ > 2) {
            return true;
        }
        const int lifted = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 3);
        reset();
        descriptor_ = lifted;
        return lifted >= 0;
    }

private:
    int descriptor_;
};

// Closes every descriptor above 2 but the `count` ones in `kept`, which are above 2 and ascending.
void closeAllBut(const int* kept, int count) {
    unsigned from = 3;
    for (int at = 0; at < count; ++at) {
        if (static_cast<unsigned>(kept[at]) > from) {
            ::close_range(from, static_cast<unsigned>(kept[at] - 1), 0);
        }
        from = static_cast<unsigned>(kept[at] + 1);
    }
    ::close_range(from, ~0U, 0);
}

// Between fork and exec only async-signal-safe calls: the caller may have other threads.
[[noreturn]] void becomeProgram(const char* program, char* const* argv, int input, int report, int inherited) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) {
        sigaction(number, &standard, nullptr);
    }
    if (::dup2(input, STDIN_FILENO) >= 0 && (inherited < 0 || ::fcntl(inherited, F_SETFD, 0) == 0)) {
        int kept[3] = {input, report, inherited};
        const int count = inherited < 0 ? 2 : 3;
        // Ascending, by hand: nothing here may allocate.
        for (int i = 0; i < count; ++i) {
            for (int j = i + 1; j < count; ++j) {
                if (kept[j] < kept[i]) {
                    const int swapped = kept[i];
                    kept[i] = kept[j];
                    kept[j] = swapped;
                }
            }
        }
        closeAllBut(kept, count);
        ::close(input);
        ::execve(program, argv, environ);
    }
    const int failure = errno;
    [[maybe_unused]] const ssize_t written = ::write(report, &failure, sizeof failure);
    ::_exit(127);
}

} // namespace

bool startDetachedProgram(const std::string& program, const std::vector<std::string>& arguments, int inherited) {
    if (program.empty() || program.front() != '/' || (inherited >= 0 && inherited <= 2)) {
        return false;
    }
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    Descriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int ends[2];
    if (input.get() < 0 || !input.lift() || ::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    Descriptor reading(ends[0]);
    Descriptor writing(ends[1]);
    if (!reading.lift() || !writing.lift()) {
        return false;
    }

    const pid_t intermediate = ::fork();
    if (intermediate < 0) {
        return false;
    }
    if (intermediate == 0) {
        // A session of its own, and a parent that ends at once: the program belongs to no one here.
        ::setsid();
        const pid_t program = ::fork();
        if (program == 0) {
            becomeProgram(argv[0], argv.data(), input.get(), writing.get(), inherited);
        }
        ::_exit(program < 0 ? 1 : 0);
    }
    writing.reset();
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return false;
    }
    // The report end closes on exec; before that the program writes why it could not get there.
    int failure = 0;
    ssize_t count;
    do {
        count = ::read(reading.get(), &failure, sizeof failure);
    } while (count < 0 && errno == EINTR);
    return count == 0;
}

} // namespace fenmarl
