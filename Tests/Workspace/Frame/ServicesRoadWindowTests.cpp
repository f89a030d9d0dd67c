// The services road in the real window: the application started under a virtual X server as the
// account the tests run as, on a temporary platform root with the launchd stand-in and a real
// nginx keg serving on a loopback port, driven through its own buttons. Services lists nginx
// running; Stop goes through the review sheet and stops it (the port no longer answers, launchd no
// longer has the job), the status bar tells the result, and Start brings it back.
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

#include "Support/Eventually.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

// A program with its standard input and output on pipes, ended (SIGTERM, then SIGKILL) when the
// value goes.
class Driven {
public:
    Driven(const std::string& path, const std::vector<std::string>& arguments,
           const std::vector<std::string>& environment) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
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
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (spawned != 0) {
            throw std::runtime_error("could not start " + path);
        }
    }
    ~Driven() {
        ::close(in_);
        ::kill(pid_, SIGTERM);
        for (int tries = 0; tries < 50 && ::waitpid(pid_, nullptr, WNOHANG) != pid_; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(out_);
    }
    Driven(const Driven&) = delete;
    Driven& operator=(const Driven&) = delete;

    // The next line of output, or "<timeout>" after `seconds`.
    std::string line(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (output_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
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
        const std::size_t newline = output_.find('\n');
        if (newline == std::string::npos) {
            return "<timeout>";
        }
        std::string first = output_.substr(0, newline);
        output_.erase(0, newline + 1);
        return first;
    }
    // Sends one command and returns its answer.
    std::string ask(const std::string& command, double seconds = 10) {
        const std::string text = command + "\n";
        if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            return "<write failed>";
        }
        return line(seconds);
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string output_;
};

int freeDisplay() {
    for (int number = 140 + ::getpid() % 50;; ++number) {
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) &&
            !fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
            return number;
        }
    }
}

TEST(ServicesRoadWindowTests, NginxStopsThroughTheReviewSheetAndStartsAgain) {
    for (const char* program : {"/usr/bin/Xvfb", "/usr/bin/import", "/usr/sbin/nginx"}) {
        if (!fs::exists(program)) {
            GTEST_SKIP() << program << " is not installed (packages xvfb, imagemagick, nginx)";
        }
    }
    LaunchdFixture launchd;
    HomebrewFixture homebrew(launchd.root(), std::nullopt, launchd.home());
    const ProgramOutput install = homebrew.brew({"install", "--formula", "homebrew/core/nginx"});
    ASSERT_EQ(install.status, 0) << install.err;
    const int port = LaunchdFixture::freePort();
    homebrew.listenNginxOnLoopback(port);
    const auto serves = [&launchd, port] {
        const auto page = launchd.runner().run(
            launchd.paths().curl,
            {"-sS", "--noproxy", "*", "--max-time", "2", "http://127.0.0.1:" + std::to_string(port) + "/"}, {},
            std::nullopt, 5.0, 100000, nullptr, std::nullopt);
        return page.code == 0 && page.stdout.find("Welcome to nginx!") != std::string::npos;
    };
    const ProgramOutput started = homebrew.brew({"services", "start", "nginx"});
    ASSERT_EQ(started.status, 0) << started.err;
    ASSERT_TRUE(eventually(serves)) << launchd.log();

    const int number = freeDisplay();
    const std::string display = ":" + std::to_string(number);
    Driven xvfb("/usr/bin/Xvfb", {display, "-screen", "0", "1440x900x24", "-nolisten", "tcp"}, {});
    for (int tries = 0; tries < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(number)); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::vector<std::string> environment = {"DISPLAY=" + display, "HOME=" + launchd.home(), "PATH=/usr/bin:/bin",
                                                  "QT_QPA_PLATFORM=xcb", "LANG=C.UTF-8"};
    Driven kestrow(KESTROW_DRIVE, {launchd.root(), "--state-directory", launchd.base() + "/state"}, environment);
    const std::string launched = kestrow.line(60);
    ASSERT_EQ(launched.rfind("launch discovery ended", 0), 0u) << launched;

    // Services lists nginx as running.
    EXPECT_EQ(kestrow.ask("section Services"), "ok");
    const std::string state = kestrow.ask("service nginx");
    EXPECT_TRUE(state == "Ready" || state == "Running") << state;

    // Stop: the review sheet opens, and is kept as a screenshot before it is confirmed.
    ASSERT_EQ(kestrow.ask("click StopService"), "ok");
    ASSERT_EQ(kestrow.ask("sheet"), "ReviewSheet");
    const fs::path folder = fs::path(FENMARL_SCREENSHOT_DIR);
    fs::create_directories(folder);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const ProgramOutput shot =
        runProgram("/usr/bin/import", {"-window", "root", (folder / "services-review-sheet-real-window.png").string()},
                   environment);
    EXPECT_EQ(shot.status, 0) << shot.err;
    ASSERT_EQ(kestrow.ask("click ConfirmReview"), "ok");
    const std::string stopped = kestrow.ask("idle", 60);
    EXPECT_EQ(stopped.rfind("nginx · Stopped", 0), 0u) << stopped;
    EXPECT_EQ(kestrow.ask("sheet"), "none");
    // A fresh look from outside agrees: the port is closed and launchd has no running job.
    EXPECT_FALSE(serves());
    EXPECT_EQ(kestrow.ask("service nginx"), "Stopped");

    // Start brings it back.
    ASSERT_EQ(kestrow.ask("click StartService"), "ok");
    ASSERT_EQ(kestrow.ask("sheet"), "ReviewSheet");
    ASSERT_EQ(kestrow.ask("click ConfirmReview"), "ok");
    const std::string running = kestrow.ask("idle", 60);
    EXPECT_EQ(running.rfind("nginx · ", 0), 0u) << running;
    EXPECT_TRUE(eventually(serves)) << launchd.log();
    const std::string after = kestrow.ask("service nginx");
    EXPECT_TRUE(after == "Ready" || after == "Running") << after;
}

} // namespace
} // namespace fenmarl::testing
