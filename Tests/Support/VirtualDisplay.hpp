#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace fenmarl::testing {

// A program started in the background with its standard input and output on pipes, ended
// (SIGTERM, then SIGKILL) when the value goes.
class BackgroundProgram {
public:
    BackgroundProgram(const std::string& path, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // Reads standard output until a line contains `text`, for at most `seconds`; the output so far.
    std::string waitForLine(const std::string& text, double seconds);
    // Writes `line` and a line break to the program's standard input.
    void writeLine(const std::string& line);
    // Waits up to `seconds` for the program to end: its exit status, or nullopt while it still runs
    // (or when a signal ended it).
    std::optional<int> waitForExit(double seconds);
    // Sends `signal` to the program.
    void signal(int signal);

private:
    bool exited();

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::optional<int> status_;
    std::string output_;
};

// A virtual X server on a display number no other server uses, stopped when the value goes.
class VirtualDisplay {
public:
    VirtualDisplay();
    // ":<number>", for DISPLAY.
    const std::string& display() const { return display_; }

    // The programs a real-window test needs that are not installed (Xvfb, xdotool, import), by path.
    static std::vector<std::string> missingPrograms();

private:
    static int freeNumber();

    int number_;
    std::string display_;
    BackgroundProgram server_;
};

} // namespace fenmarl::testing
