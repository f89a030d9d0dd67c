// The authorization service telling the test every wait it puts before a decline: usage
//   authorizationd-recorded-pauses PAUSES_FILE [authorizationd options]
// Before each wait it appends one line to PAUSES_FILE, the wait in milliseconds, then waits it out
// as the production program does; the test reads which declines waited how long, and in what order,
// without timing them.
#include "AuthorizationDaemon.hpp"

#include <chrono>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 64;
    }
    const std::string pausesFile = argv[1];
    const auto pause = [pausesFile](std::chrono::steady_clock::time_point from, std::chrono::milliseconds delay) {
        const std::string line = std::to_string(delay.count()) + "\n";
        const int fd = ::open(pausesFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // One write per line, so lines of waits that start at once never interleave.
            [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
            ::close(fd);
        }
        fenmarl::authorization::sleepPause(from, delay);
    };
    return fenmarl::authorization::runAuthorizationDaemon(
        std::vector<std::string>(argv + 2, argv + argc), [] { return std::chrono::steady_clock::now(); }, pause);
}
