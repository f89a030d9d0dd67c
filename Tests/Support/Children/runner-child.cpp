// A child program for the command runner's tests. Its arguments are steps, done in order:
//   args              each remaining argument on a line of its own, then stops
//   env               every environment entry on a line of its own
//   fds               "fd <n>" for every open descriptor
//   cwd               the working folder
//   out TEXT          TEXT on standard output, as it is
//   err TEXT          TEXT on standard error, as it is
//   bytes N           N bytes "x" on standard output
//   lines N           N numbered lines of build-log text on standard output, written in large chunks
//   stdin             standard input copied to standard output
//   ignore-term       ignores SIGTERM from here on
//   sleep SECONDS     sleeps
//   grandchild D S    forks a process that holds standard output only, writes "late" on it after
//                     D seconds and keeps it open S seconds more; prints its pid on standard error
//   raise N           ends by signal N
//   exit N            ends with status N
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

extern char** environ;

namespace {

void put(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count <= 0) {
            ::_exit(120);
        }
        done += static_cast<std::size_t>(count);
    }
}

void listDescriptors() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        ::_exit(121);
    }
    std::string text;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(folder)) {
            text += std::string("fd ") + entry->d_name + "\n";
        }
    }
    ::closedir(folder);
    put(1, text);
}

void copyInput() {
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(0, buffer, sizeof buffer);
        if (count <= 0) {
            return;
        }
        put(1, std::string(buffer, static_cast<std::size_t>(count)));
    }
}

void printLines(unsigned long count) {
    std::string chunk;
    for (unsigned long line = 0; line < count; ++line) {
        chunk += "[" + std::to_string(line % 100) + "%] Building CXX object Sources/Core/CMakeFiles/Core.dir/Unit" +
                 std::to_string(line) + ".cpp.o\n";
        if (chunk.size() >= 65536) {
            put(1, chunk);
            chunk.clear();
        }
    }
    put(1, chunk);
}

void sleepFor(const char* seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(seconds)));
}

void startGrandchild(const char* delay, const char* seconds) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(0);
        ::close(2);
        sleepFor(delay);
        put(1, "late\n");
        sleepFor(seconds);
        ::_exit(0);
    }
    put(2, std::to_string(pid) + "\n");
}

} // namespace

int main(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        const std::string step = argv[index];
        const char* value = index + 1 < argc ? argv[index + 1] : "";
        if (step == "args") {
            for (int rest = index + 1; rest < argc; ++rest) {
                put(1, std::string(argv[rest]) + "\n");
            }
            return 0;
        } else if (step == "env") {
            for (char** entry = environ; *entry != nullptr; ++entry) {
                put(1, std::string(*entry) + "\n");
            }
        } else if (step == "fds") {
            listDescriptors();
        } else if (step == "cwd") {
            char folder[4096];
            put(1, std::string(::getcwd(folder, sizeof folder) ? folder : "?") + "\n");
        } else if (step == "out" || step == "err") {
            put(step == "out" ? 1 : 2, value);
            ++index;
        } else if (step == "bytes") {
            put(1, std::string(std::strtoul(value, nullptr, 10), 'x'));
            ++index;
        } else if (step == "lines") {
            printLines(std::strtoul(value, nullptr, 10));
            ++index;
        } else if (step == "stdin") {
            copyInput();
        } else if (step == "ignore-term") {
            ::signal(SIGTERM, SIG_IGN);
        } else if (step == "sleep") {
            sleepFor(value);
            ++index;
        } else if (step == "grandchild") {
            startGrandchild(value, index + 2 < argc ? argv[index + 2] : "0");
            index += 2;
        } else if (step == "raise") {
            ::signal(std::atoi(value), SIG_DFL);
            ::raise(std::atoi(value));
            return 122;
        } else if (step == "exit") {
            return std::atoi(value);
        } else {
            put(2, "unknown step " + step + "\n");
            return 123;
        }
    }
    return 0;
}
