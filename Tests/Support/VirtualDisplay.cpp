/*
 * Runs helper programs in the background for window tests, with a virtual X server as one of them.
 * A program's standard input and output are pipes; what it prints gathers in one buffer that lasts
 * across waits. The child is reaped in `exited`, which the waiting, signalling and ending code all
 * ask first or while they poll, so its exit status is collected once and kept.
 */
#include "Support/VirtualDisplay.hpp"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fenmarl::testing {

namespace fs = std::filesystem;

BackgroundProgram::BackgroundProgram(const std::string& path, const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment) {
    int out[2];
    int in[2];
    // Close-on-exec keeps these descriptors out of the started program. The copies that dup2 makes
    // as 0 and 1 do not carry the flag and survive.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    // By convention the first argument is the program's own path. The pointers refer to the
    // caller's strings, which outlive the spawn call.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // The program gets just these entries; nothing of the test's own environment is passed on.
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The child's pipe ends are closed next: if this process kept the write end of the output
    // open, reading would never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    out_ = out[0];
    in_ = in[1];
    if (spawned != 0) {
        ::close(out_);
        ::close(in_);
        throw std::runtime_error("could not start " + path);
    }
}

BackgroundProgram::~BackgroundProgram() {
    ::close(in_);
    ::kill(pid_, SIGTERM);
    // Fifty polls of 100 ms give the program about five seconds to end by itself.
    for (int tries = 0; tries < 50 && !exited(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!exited()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
}

// Text already read by an earlier call matches at once. The same buffer is returned after a match,
// a timeout or the end of the output, so the caller must look for `text` in it.
std::string BackgroundProgram::waitForLine(const std::string& text, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The whole line: a long one arrives in several reads, and its end may still be on the way.
    const auto lineEnded = [this, &text] {
        const std::size_t at = output_.find(text);
        return at != std::string::npos && output_.find('\n', at) != std::string::npos;
    };
    while (!lineEnded() && std::chrono::steady_clock::now() < end) {
        pollfd ready{out_, POLLIN, 0};
        // The 100 ms limit brings the loop back to check the deadline while the program is silent.
        if (::poll(&ready, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t count = ::read(out_, buffer, sizeof buffer);
            // Zero means that the program has closed its output, so nothing more can come.
            if (count <= 0) {
                break;
            }
            output_.append(buffer, static_cast<std::size_t>(count));
        }
    }
    return output_;
}

void BackgroundProgram::writeLine(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("could not write to the program");
    }
}

// A child can be reaped only once, so `reaped_` stops further waitpid calls. After death by a
// signal `status_` stays empty.
bool BackgroundProgram::exited() {
    if (!reaped_) {
        int status = 0;
        reaped_ = ::waitpid(pid_, &status, WNOHANG) == pid_;
        if (reaped_ && WIFEXITED(status)) {
            status_ = WEXITSTATUS(status);
        }
    }
    return reaped_;
}

std::optional<int> BackgroundProgram::waitForExit(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!exited() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status_;
}

void BackgroundProgram::signal(int signal) {
    // Once the child is reaped, the system may give its process id to another program, so no
    // signal is sent then.
    if (!exited()) {
        ::kill(pid_, signal);
    }
}

int VirtualDisplay::freeNumber() {
    // Starting from the process id spreads parallel tests over 90 to 139: process 1234 begins at
    // 124. A number is taken when neither its socket nor its lock file exists.
    for (int number = 90 + ::getpid() % 50;; ++number) {
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) &&
            !fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
            return number;
        }
    }
}

// Members are initialised in the order the class declares them, and each uses the one before:
// number, display name, then server.
VirtualDisplay::VirtualDisplay()
    : number_(freeNumber()), display_(":" + std::to_string(number_)),
      server_("/usr/bin/Xvfb", {display_, "-screen", "0", "1440x900x24", "-nolisten", "tcp"}, {}) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number_);
    // Clients connect through this socket, so the constructor waits for it, for about five seconds
    // (100 times 50 ms).
    for (int tries = 0; tries < 100 && !fs::exists(socket); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::vector<std::string> VirtualDisplay::missingPrograms() {
    std::vector<std::string> missing;
    for (const char* program : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/import"}) {
        if (!fs::exists(program)) {
            missing.push_back(program);
        }
    }
    return missing;
}

} // namespace fenmarl::testing
