// The authorization service telling the test every wait it puts before a decline: usage
//   authorizationd-recorded-pauses PAUSES_FILE CHECK_MILLISECONDS [authorizationd options]
// Its clock runs CHECK_MILLISECONDS further ahead of the real one after every credential check (the
// real one, through PAM): to the service each check takes that much longer, without the test
// waiting for it. Before each wait it appends one line to PAUSES_FILE, the wait and the moment it
// ends counted from the start of its check, both in milliseconds of the service's clock; then it
// waits it out as the production program does. The test reads which declines waited how long, in
// what order, and whether a check's own time was added to its wait, without timing them.
#include "AdministratorCheck.hpp"
#include "AuthorizationDaemon.hpp"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The service's clock, and when each thread's check last began on it.
struct Timeline {
    std::atomic<Clock::rep> ahead{0};
    std::mutex lock;
    std::map<std::thread::id, Clock::time_point> checkBegan;

    Clock::time_point now() const { return Clock::now() + Clock::duration(ahead.load()); }
};

void appendLine(const std::string& file, const std::string& line) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // One write per line, so lines of waits that start at once never interleave.
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 64;
    }
    const std::string pausesFile = argv[1];
    const std::chrono::milliseconds checkTakes{std::stoll(argv[2])};
    Timeline timeline;
    const auto clock = [&timeline] { return timeline.now(); };
    const auto check = [&timeline, checkTakes](const std::string& account, const std::string& password,
                                               const std::string& administratorsGroup) {
        {
            const std::lock_guard lock(timeline.lock);
            timeline.checkBegan[std::this_thread::get_id()] = timeline.now();
        }
        const bool accepted = fenmarl::authorization::administratorCredentials(account, password, administratorsGroup);
        timeline.ahead += std::chrono::duration_cast<Clock::duration>(checkTakes).count();
        return accepted;
    };
    const auto pause = [&timeline, pausesFile](Clock::time_point from, std::chrono::milliseconds delay) {
        Clock::time_point began;
        {
            const std::lock_guard lock(timeline.lock);
            began = timeline.checkBegan[std::this_thread::get_id()];
        }
        const auto sinceCheck = std::chrono::duration_cast<std::chrono::milliseconds>(from + delay - began);
        appendLine(pausesFile, std::to_string(delay.count()) + " " + std::to_string(sinceCheck.count()) + "\n");
        std::this_thread::sleep_until(from + delay - Clock::duration(timeline.ahead.load()));
    };
    return fenmarl::authorization::runAuthorizationDaemon(std::vector<std::string>(argv + 3, argv + argc), clock, pause,
                                                          check);
}
