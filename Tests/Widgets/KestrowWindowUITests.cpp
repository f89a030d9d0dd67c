// The real application window: the application started under a virtual X server, as the account
// the tests run as, on a temporary platform root with the launchd stand-in and one nginx keg. It is
// found from outside by its title, its launch discovery ends, and a screenshot of the real window
// goes into the build tree.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"

extern char** environ;

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

// A program started in the background and ended (SIGTERM, then SIGKILL) when the value goes.
class Background {
public:
    Background(const std::string& path, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
        if (spawned != 0) {
            ::close(out_);
            throw std::runtime_error("could not start " + path);
        }
    }
    ~Background() {
        ::kill(pid_, SIGTERM);
        for (int tries = 0; tries < 50 && !exited(); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!exited()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Reads standard output until a line contains `text`, for at most `seconds`; the output so far.
    std::string waitForLine(const std::string& text, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (output_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd ready{out_, POLLIN, 0};
            if (::poll(&ready, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t count = ::read(out_, buffer, sizeof buffer);
                if (count <= 0) {
                    break;
                }
                output_.append(buffer, static_cast<std::size_t>(count));
            }
        }
        return output_;
    }

private:
    bool exited() {
        if (reaped_) {
            return true;
        }
        reaped_ = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        return reaped_;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string output_;
};

// A display number no X server uses now.
int freeDisplay() {
    for (int number = 90 + ::getpid() % 50;; ++number) {
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) &&
            !fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
            return number;
        }
    }
}

TEST(KestrowWindowUITests, TheApplicationShowsItsWindowUnderXAndEndsItsLaunchDiscovery) {
    for (const char* program : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/import"}) {
        if (!fs::exists(program)) {
            GTEST_SKIP() << program << " is not installed (packages xvfb, xdotool, imagemagick)";
        }
    }
    LaunchdFixture launchd;
    HomebrewFixture homebrew(launchd.root(), std::nullopt, launchd.home());
    const ProgramOutput install = homebrew.brew({"install", "--formula", "homebrew/core/nginx"});
    ASSERT_EQ(install.status, 0) << install.err;

    const int number = freeDisplay();
    const std::string display = ":" + std::to_string(number);
    Background xvfb("/usr/bin/Xvfb", {display, "-screen", "0", "1440x900x24", "-nolisten", "tcp"}, {});
    for (int tries = 0; tries < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(number)); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::vector<std::string> environment = {"DISPLAY=" + display, "HOME=" + launchd.home(), "PATH=/usr/bin:/bin",
                                                  "QT_QPA_PLATFORM=xcb", "LANG=C.UTF-8"};
    Background kestrow(KESTROW_AT_ROOT, {launchd.root(), "--state-directory", launchd.base() + "/state"}, environment);

    const std::string output = kestrow.waitForLine("launch discovery ended", 60);
    EXPECT_NE(output.find("launch discovery ended: Discovery complet"), std::string::npos) << output;
    const ProgramOutput search =
        runProgram("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Kestrow$"}, environment);
    EXPECT_EQ(search.status, 0) << "no visible window titled Kestrow: " << search.err;
    EXPECT_FALSE(search.out.empty());

    // The launch overlay fades out once the discovery ended; the picture shows the settled window.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const fs::path folder = fs::path(FENMARL_BUILD_DIR) / "ui-screenshots";
    fs::create_directories(folder);
    const ProgramOutput shot =
        runProgram("/usr/bin/import", {"-window", "root", (folder / "kestrow-real-window.png").string()}, environment);
    EXPECT_EQ(shot.status, 0) << shot.err;
}

} // namespace
} // namespace fenmarl::testing
