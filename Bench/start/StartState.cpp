// The one state the start benchmark times the application's start and reads its memory on: one
// Homebrew of 50 installed formulae (Nginx, Apache, twenty PHP, ten MySQL, ten MariaDB and eight
// PostgreSQL versions) answered by the scripted brew of the tests, under a platform root with the
// launchd stand-in running, and a state folder whose preferences register 100 sites (Laravel,
// CodeIgniter 4 and WordPress folders in turn).
// A plain set-up program, not a test.
//
// Usage: start-bench-state
// Prints "root <platform root>" and "state <state folder>", then holds both until its standard input
// ends or it is asked to stop (SIGINT, SIGTERM, SIGHUP), and removes them. Exit status 2 when it could
// not set up.

#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"

#include "Support/LaunchdFixture.hpp"
#include "Support/ScriptedHomebrew.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace fenmarl::bench {
namespace {

namespace fs = std::filesystem;

constexpr int siteCount = 100;

void write(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(path).parent_path());
    testing::writeFile(path, contents);
}

// Formula names with the programs each keg holds: 50 in all.
std::vector<std::pair<std::string, std::vector<std::string>>> formulae() {
    std::vector<std::pair<std::string, std::vector<std::string>>> kegs{{"nginx", {"bin/nginx"}},
                                                                       {"httpd", {"bin/httpd"}}};
    for (int major = 7; major <= 8; ++major) {
        for (int minor = 0; minor <= 9; ++minor) {
            kegs.push_back({"php@" + std::to_string(major) + "." + std::to_string(minor), {"bin/php", "sbin/php-fpm"}});
        }
    }
    for (int minor = 0; minor <= 9; ++minor) {
        kegs.push_back({"mysql@8." + std::to_string(minor), {"bin/mysql", "bin/mysqld"}});
        kegs.push_back({"mariadb@10." + std::to_string(minor), {"bin/mariadbd"}});
    }
    for (int major = 10; major <= 17; ++major) {
        kegs.push_back({"postgresql@" + std::to_string(major), {"bin/postgres"}});
    }
    return kegs;
}

// The scripted brew's prefix copied into the native location, with a receipted keg of every formula.
void layOutHomebrew(const testing::ScriptedHomebrew& scripted, const std::string& prefix) {
    fs::create_directories(prefix);
    fs::copy(scripted.prefix(), prefix, fs::copy_options::recursive);
    std::string installed;
    for (const auto& [formula, programs] : formulae()) {
        const std::string keg = prefix + "/Cellar/" + formula + "/1.0.0";
        write(keg + "/INSTALL_RECEIPT.json", "{}");
        for (const std::string& program : programs) {
            testing::writeExecutable(keg + "/" + program, "#!/bin/sh\nexit 0\n");
        }
        fs::create_directories(prefix + "/opt");
        fs::create_symlink(keg, prefix + "/opt/" + formula);
        installed += std::string(installed.empty() ? "" : ",") + R"({"name":")" + formula +
                     R"(","tap":"homebrew/core","versions":{"stable":"1.0.0"},"installed":[{"version":"1.0.0"}],)"
                     R"("linked_keg":"1.0.0"})";
    }
    write(prefix + "/installed.json", R"({"formulae":[)" + installed + R"(],"casks":[]})");
    write(prefix + "/services.json", "[]");
    write(prefix + "/outdated.json", R"({"formulae":[],"casks":[]})");
}

// 100 site folders of the three frameworks in turn, registered with the Homebrew's Nginx and a PHP.
std::vector<Project> layOutSites(const std::string& base, const std::string& homebrew) {
    std::vector<Project> projects;
    for (int index = 0; index < siteCount; ++index) {
        const std::string name = "site-" + std::to_string(index + 1);
        const std::string folder = base + "/sites/" + name;
        std::string documentRoot = folder + "/public";
        switch (index % 3) {
        case 0:
            write(folder + "/artisan", "<?php\n");
            write(folder + "/bootstrap/app.php", "<?php\n");
            break;
        case 1:
            write(folder + "/spark", "<?php\n");
            write(folder + "/app/Config/Paths.php", "<?php\n");
            break;
        default:
            documentRoot = folder;
            for (const char* marker : {"wp-load.php", "wp-includes/version.php", "wp-admin/admin.php"}) {
                write(documentRoot + "/" + marker, "<?php\n");
            }
        }
        fs::create_directories(documentRoot);
        const std::string php = homebrew + ":php@8." + std::to_string(index % 10);
        projects.push_back(Project::make(name, folder, documentRoot, name + ".test", 8080 + index, php,
                                         homebrew + ":nginx"));
    }
    return projects;
}

// Waits until standard input ends or a stop signal arrives. The signals are blocked only now, after
// the supervisor was started, so that it does not inherit the block.
void hold() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stops, signal);
    }
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    const int signals = signalfd(-1, &stops, SFD_CLOEXEC);
    pollfd watched[2] = {{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0},
                         {.fd = signals, .events = POLLIN, .revents = 0}};
    char buffer[256];
    while (true) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (watched[1].revents != 0) {
            break;
        }
        if (watched[0].revents != 0 && read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            break;
        }
    }
    if (signals >= 0) {
        close(signals);
    }
}

int run() {
    testing::LaunchdFixture launchd;
    const PlatformPaths paths = launchd.paths();
    testing::ScriptedHomebrew scripted;
    scripted.serveCatalog({"nginx", "httpd", "php", "mysql", "postgresql", "mariadb", "percona-server", "composer",
                           "php@8.1", "php@8.2", "php@8.3", "mysql@8.0", "mysql@8.4", "postgresql@16",
                           "postgresql@17"});
    testing::installArchSwitch(paths);
    const std::string native = paths.homebrewCandidates.at(0).prefix;
    layOutHomebrew(scripted, native);

    // The site scans resolve each folder, so the registered paths are resolved ones too.
    const std::string state = launchd.base() + "/state";
    Preferences preferences;
    preferences.projects = layOutSites(fs::canonical(launchd.base()).string(), native);
    StateStore(state).save(preferences);

    std::printf("root %s\nstate %s\n", launchd.root().c_str(), state.c_str());
    std::fflush(stdout);
    hold();
    return 0;
}

} // namespace
} // namespace fenmarl::bench

int main() {
    try {
        return fenmarl::bench::run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "set-up failed: %s\n", error.what());
        return 2;
    }
}
