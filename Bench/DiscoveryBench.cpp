// Times one full discovery (extended) of two Homebrews, the arm64 and the Intel one, of five installed
// formulae each, and of 20 registered sites, under the launchd stand-in, with a scripted brew that
// sleeps a fixed delay before every run. Discovery runs every independent query at once, so its wall time
// should stay near the sum of the delays on the longest chain of steps that depend on one another (the
// critical path):
//
//   the four location probes, one after the other (version and prefix of each location)
//   + the installed-formulae query of one Homebrew (its help run, then its JSON run)
//   + the longest of the three queries that follow at once: service rows (help, JSON), catalog (the base
//     formulae, then their versioned siblings) and outdated report (help, JSON), two runs each.
//
// The inspections and the inventory of other local stacks run no brew and overlap with these, and so do
// the framework and runtime-environment scans of the 20 registered sites (Laravel, CodeIgniter 4 and
// WordPress folders, some with a Python virtual environment or a Perl local library), which run beside
// the discovery as the application model runs them. The critical path's run count is checked against
// the runs the scripted brews logged, and every site's framework and environments against what the
// scans found, so that a change in the queries or the scans cannot leave the figure stale.
//
// Usage: discovery-bench [rounds]   (full discoveries timed, default 3; the median is judged)
// Prints the rounds, the median wall time, the critical path and, last, wall/critical path.
// Exit status: 0 when the ratio is at most 1.3, 1 when it is not, 2 when it could not set up or the
// snapshot lacks a site's framework or runtime environments.

#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/RuntimeEnvironments.hpp"
#include "FenmarlCore/SiteStarter.hpp"
#include "FenmarlCore/SiteStarterDetection.hpp"
#include "FenmarlCore/Stack/Stack.hpp"

#include "Support/LaunchdFixture.hpp"
#include "Support/ScriptedHomebrew.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl::bench {
namespace {

namespace fs = std::filesystem;

constexpr double delay = 0.5;
constexpr double ratioLimit = 1.3;
constexpr int probeRuns = 4;           // version and prefix of two locations
constexpr int installedRuns = 2;       // info --help, info --json=v2 --installed
constexpr int longestParallelRuns = 2; // service rows, catalog and outdated: two runs each
constexpr int criticalRuns = probeRuns + installedRuns + longestParallelRuns;

// Runs of one Homebrew in one pass: its two probes, the installed formulae (2), service rows (2),
// and for the arm64 one the catalog (2) and outdated report (2).
constexpr std::size_t nativeRuns = 2 + 2 + 2 + 2 + 2;
constexpr std::size_t intelRuns = 2 + 2 + 2;

const std::vector<std::pair<std::string, std::string>> formulae{{"nginx", "bin/nginx"},
                                                                {"php", "sbin/php-fpm"},
                                                                {"php@8.3", "sbin/php-fpm"},
                                                                {"httpd", "bin/httpd"},
                                                                {"composer", "bin/composer"}};

void write(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(path).parent_path());
    testing::writeFile(path, contents);
}

// One location: the scripted brew's prefix copied in, a delay before every run, five receipted kegs.
void layOut(const testing::ScriptedHomebrew& scripted, const std::string& prefix) {
    fs::create_directories(prefix);
    fs::copy(scripted.prefix(), prefix, fs::copy_options::recursive);
    fs::rename(prefix + "/bin/brew", prefix + "/bin/brew-scripted");
    testing::writeExecutable(prefix + "/bin/brew", "#!/bin/sh\nsleep " + std::to_string(delay) +
                                                       "\nexec \"$(dirname \"$0\")/brew-scripted\" \"$@\"\n");
    std::string installed;
    for (const auto& [formula, program] : formulae) {
        const std::string keg = prefix + "/Cellar/" + formula + "/1.0.0";
        write(keg + "/INSTALL_RECEIPT.json", "{}");
        testing::writeExecutable(keg + "/" + program, "#!/bin/sh\nexit 0\n");
        fs::create_directories(prefix + "/opt");
        fs::create_symlink(keg, prefix + "/opt/" + formula);
        installed += std::string(installed.empty() ? "" : ",") + R"({"name":")" + formula +
                     R"(","tap":"homebrew/core","versions":{"stable":"1.0.1"},"installed":[{"version":"1.0.0"}],)"
                     R"("linked_keg":"1.0.0"})";
    }
    write(prefix + "/installed.json", R"({"formulae":[)" + installed + R"(],"casks":[]})");
    write(prefix + "/services.json", "[]");
    write(prefix + "/outdated.json",
          R"({"formulae":[{"name":"nginx","installed_versions":["1.0.0"],"current_version":"1.0.1"}],"casks":[]})");
}

// What discovery should find in the registered sites.
struct Sites {
    std::vector<Project> projects;
    std::map<Uuid, SiteStarter> starters;
    std::vector<RuntimeEnvironment> environments;
};

constexpr int siteCount = 20;

// One site of each framework in turn, every other WordPress one with its markers in a "web" document
// root rather than the folder itself; in turn too a ".venv" whose pyvenv.cfg names its interpreter, a
// "venv" with its own bin/python, a Perl local library beside a cpanfile, and nothing. The sites use the
// arm64 Homebrew's Nginx and PHP.
Sites layOutSites(const std::string& base, const std::string& homebrew) {
    const std::string python = base + "/python/bin/python3.12";
    testing::writeExecutable(python, "#!/bin/sh\nexit 0\n");
    Sites sites;
    for (int index = 0; index < siteCount; ++index) {
        const std::string name = "site-" + std::to_string(index + 1);
        const std::string folder = base + "/sites/" + name;
        std::string documentRoot = folder + "/public";
        SiteStarter starter = SiteStarter::laravel;
        switch (index % 3) {
        case 0:
            write(folder + "/artisan", "<?php\n");
            write(folder + "/bootstrap/app.php", "<?php\n");
            break;
        case 1:
            starter = SiteStarter::codeIgniter;
            write(folder + "/spark", "<?php\n");
            write(folder + "/app/Config/Paths.php", "<?php\n");
            break;
        default:
            starter = SiteStarter::wordPress;
            documentRoot = index % 2 == 0 ? folder + "/web" : folder;
            for (const char* marker : {"wp-load.php", "wp-includes/version.php", "wp-admin/admin.php"}) {
                write(documentRoot + "/" + marker, "<?php\n");
            }
        }
        fs::create_directories(documentRoot);
        Project project =
            Project::make(name, folder, documentRoot, name + ".test", 8080, homebrew + ":php", homebrew + ":nginx");
        sites.starters[project.id] = starter;

        const auto environment = [&](Component component, const std::string& path,
                                     std::optional<std::string> interpreter) {
            sites.environments.push_back(RuntimeEnvironment{project.id, name, component, path, interpreter});
        };
        switch (index % 4) {
        case 0:
            write(folder + "/.venv/pyvenv.cfg", "home = " + base + "/python/bin\nexecutable = " + python + "\n");
            environment(Component::python, folder + "/.venv", python);
            break;
        case 1:
            write(folder + "/venv/pyvenv.cfg", "home = /usr/bin\n");
            testing::writeExecutable(folder + "/venv/bin/python", "#!/bin/sh\nexit 0\n");
            environment(Component::python, folder + "/venv", folder + "/venv/bin/python");
            break;
        case 2:
            write(folder + "/cpanfile", "requires 'Plack';\n");
            fs::create_directories(folder + "/local/lib/perl5");
            environment(Component::perl, folder + "/local/lib/perl5", std::nullopt);
            break;
        default:
            break;
        }
        sites.projects.push_back(std::move(project));
    }
    return sites;
}

std::size_t logged(const std::string& prefix) {
    std::ifstream log(prefix + "/calls.log");
    std::size_t lines = 0;
    for (std::string line; std::getline(log, line);) {
        ++lines;
    }
    return lines;
}

int run(int rounds) {
    testing::LaunchdFixture launchd;
    const PlatformPaths paths = launchd.paths();
    testing::ScriptedHomebrew scripted;
    scripted.serveCatalog({"nginx", "httpd", "php", "mysql", "postgresql", "mariadb", "percona-server", "composer",
                           "php@8.1", "php@8.2", "php@8.3", "mysql@8.0", "mysql@8.4", "postgresql@16",
                           "postgresql@17"});
    testing::installArchSwitch(paths);
    const std::string native = paths.homebrewCandidates.at(0).prefix;
    const std::string intel = paths.homebrewCandidates.at(1).prefix;
    layOut(scripted, native);
    layOut(scripted, intel);

    // The site scans resolve each folder, so the expected paths are resolved ones too.
    const Sites sites = layOutSites(fs::canonical(launchd.base()).string(), native);
    const StateStore store(launchd.base() + "/state");
    Preferences preferences;
    preferences.projects = sites.projects;
    store.save(preferences);

    const Stack stack(HomebrewProvider(launchd.runner(), std::nullopt), store);
    std::printf("discovery of 2 Homebrews x %zu formulae and %d registered sites, %.1f s before every brew run, %d "
                "rounds\n",
                formulae.size(), siteCount, delay, rounds);

    std::vector<double> walls;
    for (int round = 1; round <= rounds; ++round) {
        fs::remove(native + "/calls.log");
        fs::remove(intel + "/calls.log");
        const auto started = std::chrono::steady_clock::now();
        auto starters = std::async(std::launch::async,
                                   [&sites] { return SiteStarterDetection::discover(sites.projects, nullptr); });
        auto environments =
            std::async(std::launch::async, [&sites] { return RuntimeEnvironments::discover(sites.projects, nullptr); });
        const Snapshot snapshot = stack.discover(true, nullptr);
        const std::map<Uuid, SiteStarter> foundStarters = starters.get();
        const std::vector<RuntimeEnvironment> foundEnvironments = environments.get();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        const auto homebrew = std::count_if(snapshot.installed.begin(), snapshot.installed.end(),
                                            [](const Installation& installation) { return installation.brew; });
        if (snapshot.brews.size() != 2 || homebrew != 10 || !snapshot.issues.empty() || snapshot.catalog.empty() ||
            snapshot.updates.size() != 1) {
            std::fprintf(stderr,
                         "set-up failed: %zu Homebrews, %ld Homebrew installations, %zu catalog entries, %zu "
                         "updates\n",
                         snapshot.brews.size(), static_cast<long>(homebrew), snapshot.catalog.size(),
                         snapshot.updates.size());
            for (const std::string& issue : snapshot.issues) {
                std::fprintf(stderr, "issue: %s\n", issue.c_str());
            }
            return 2;
        }
        if (foundStarters != sites.starters || foundEnvironments != sites.environments) {
            std::fprintf(stderr,
                         "set-up failed: %zu site frameworks (expected %zu), %zu runtime environments (expected "
                         "%zu), or not the sites' own\n",
                         foundStarters.size(), sites.starters.size(), foundEnvironments.size(),
                         sites.environments.size());
            return 2;
        }
        if (logged(native) != nativeRuns || logged(intel) != intelRuns) {
            std::fprintf(stderr, "unexpected brew runs: %zu arm64 (expected %zu), %zu Intel (expected %zu)\n",
                         logged(native), nativeRuns, logged(intel), intelRuns);
            return 2;
        }
        std::printf("round %d: %.2f s\n", round, wall);
        walls.push_back(wall);
    }

    std::sort(walls.begin(), walls.end());
    const double wall = walls[walls.size() / 2];
    const double critical = criticalRuns * delay;
    const double ratio = wall / critical;
    std::printf("wall time (median): %.2f s\n", wall);
    std::printf("critical path: %.2f s (%d brew runs: %d location probes, %d installed formulae, %d for the "
                "longest of service rows, catalog and outdated)\n",
                critical, criticalRuns, probeRuns, installedRuns, longestParallelRuns);
    std::printf("wall/critical path: %.2f (goal at most %.1f, %s)\n", ratio, ratioLimit,
                ratio <= ratioLimit ? "met" : "missed");
    return ratio <= ratioLimit ? 0 : 1;
}

} // namespace
} // namespace fenmarl::bench

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: discovery-bench [rounds]\n");
        return 2;
    }
    try {
        return fenmarl::bench::run(rounds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "set-up failed: %s\n", error.what());
        return 2;
    }
}
