// The search benchmark: how long one keystroke in the workspace search field keeps the GUI thread
// busy. A plain timing program, not a test.
//
// A window 1300 x 834 holds the real search field over the real results in a scroll area, on a
// model whose snapshot has 500 installations and whose preferences register 200 sites. A ten-
// character query is typed into the field one key every 60 ms; a zero-interval timer ticks whenever
// the event loop is free, and the longest gap between two ticks after a key is the longest time that
// key (with the filtering, building, layout and painting it caused) kept the GUI thread busy in one
// go. The results are left to settle before the next key. Each key's time is printed with the
// processor time the GUI thread itself spent in that stretch (on a loaded machine the wall-clock
// stretch also holds other processes' turns) and the machine's load; the last line is the longest
// wall-clock time, in milliseconds. Exits 0 when it is under 8 ms (half a frame), 1 when it is not, 2
// when the run did not complete.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Workspace/Search/SearchResults.hpp"
#include "FenmarlWorks/Workspace/Search/WorkspaceSearchField.hpp"
#include "Model/FakeWorkspaceFacade.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl {
namespace {

using Clock = std::chrono::steady_clock;

// The GUI thread's own processor time in milliseconds: on a loaded machine the wall-clock stretch
// also holds the time other processes had the processor.
double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

constexpr int installationCount = 500;
constexpr int siteCount = 200;
constexpr double limitMilliseconds = 8;
const QString query = "postgresql";

Installation installation(int index) {
    const Component components[] = {Component::nginx, Component::php, Component::mysql, Component::postgresql,
                                    Component::mariadb};
    const Component component = components[index % 5];
    const std::string formula = rawValue(component) + "@" + std::to_string(index);
    const std::string root = "/opt/homebrew/opt/" + formula;
    return Installation{.component = component,
                        .formula = formula,
                        .providerID = "/opt/homebrew",
                        .providerName = "Homebrew",
                        .architecture = "arm64",
                        .version = "1." + std::to_string(index) + ".0",
                        .executable = root + "/bin/" + rawValue(component),
                        .stableRoot = root,
                        .brew =
                            Brew{.path = "/opt/homebrew/bin/brew", .prefix = "/opt/homebrew", .architecture = "arm64"}};
}

std::vector<Project> sites() {
    std::vector<Project> projects;
    for (int index = 0; index < siteCount; ++index) {
        const std::string name = "site" + std::to_string(index);
        projects.push_back(Project::make("Site " + std::to_string(index), "/Users/ada/Sites/" + name,
                                         "/Users/ada/Sites/" + name + "/public", name + ".test", 8081 + index,
                                         "/opt/homebrew:php@1", "/opt/homebrew:nginx@0"));
    }
    return projects;
}

class Bench {
public:
    int run() {
        testing::TemporaryDirectory state;
        const StateStore store(state.path());
        Preferences preferences;
        preferences.projects = sites();
        store.save(preferences);

        Snapshot snapshot;
        snapshot.brews = {Brew{.path = "/opt/homebrew/bin/brew", .prefix = "/opt/homebrew", .architecture = "arm64"}};
        for (int index = 0; index < installationCount; ++index) {
            snapshot.installed.push_back(installation(index));
        }
        snapshot.checkedAt = std::chrono::system_clock::now();
        auto facade = std::make_shared<testing::FakeWorkspaceFacade>();
        facade->discoverCalls.answer(snapshot);
        facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
        facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{});
        WorkspaceModel model(WorkspaceServices{.facade = facade, .store = store, .userID = 501});

        QWidget window;
        window.resize(1300, 834);
        auto* layout = new QVBoxLayout(&window);
        auto* field = new WorkspaceSearchField(model, &window);
        field->setFixedWidth(215);
        layout->addWidget(field);
        auto* scroll = new QScrollArea(&window);
        scroll->setWidgetResizable(true);
        auto* results = new SearchResults(model, scroll);
        scroll->setWidget(results);
        layout->addWidget(scroll, 1);
        window.show();

        QTimer tick;
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            const double cpu = threadMilliseconds();
            record(std::chrono::duration<double, std::milli>(now - last_).count(), cpu - lastCPU_);
            last_ = now;
            lastCPU_ = cpu;
        });
        QTimer keys;
        keys.setInterval(60);
        QObject::connect(&keys, &QTimer::timeout, [&] {
            // Only once the discovery is in and the previous key's results have settled.
            if (model.scanning() || model.snapshot().installed.empty() || results->building()) {
                return;
            }
            if (key_ + 1 == static_cast<int>(query.size())) {
                QApplication::exit(0);
                return;
            }
            ++key_;
            const auto start = Clock::now();
            const double cpu = threadMilliseconds();
            QTest::keyClick(field, query[key_].toLatin1());
            record(std::chrono::duration<double, std::milli>(Clock::now() - start).count(), threadMilliseconds() - cpu);
            last_ = Clock::now();
            lastCPU_ = threadMilliseconds();
        });
        QTimer limit;
        limit.setSingleShot(true);
        limit.setInterval(120000);
        QObject::connect(&limit, &QTimer::timeout, [] { QApplication::exit(2); });
        model.refresh();
        last_ = Clock::now();
        tick.start();
        keys.start();
        limit.start();
        const int status = QApplication::exec();
        facade->close();
        if (status != 0 || model.search() != query.toStdString()) {
            std::fprintf(stderr, "The benchmark did not complete (%d keys typed).\n", key_ + 1);
            return 2;
        }
        std::printf("installations: %d, sites: %d, query: \"%s\"\n", installationCount, siteCount,
                    query.toStdString().c_str());
        double worst = 0;
        for (int index = 0; index < static_cast<int>(query.size()); ++index) {
            const Stretch& stretch = longest_[static_cast<std::size_t>(index)];
            std::printf("key %d \"%s\": %.2f ms (its own processor time %.2f ms)\n", index + 1,
                        query.left(index + 1).toStdString().c_str(), stretch.wall, stretch.cpu);
            worst = std::max(worst, stretch.wall);
        }
        if (std::FILE* load = std::fopen("/proc/loadavg", "r")) {
            char line[128] = {};
            if (std::fgets(line, sizeof line, load)) {
                std::printf("machine load: %s", line);
            }
            std::fclose(load);
        }
        std::printf("longest GUI-thread time of one keystroke (ms)\n%.2f\n", worst);
        return worst < limitMilliseconds ? 0 : 1;
    }

private:
    // The longest busy stretch after one key, and the processor time the thread spent in it.
    struct Stretch {
        double wall = 0;
        double cpu = 0;
    };

    void record(double wall, double cpu) {
        if (key_ < 0) {
            return;
        }
        Stretch& stretch = longest_[static_cast<std::size_t>(key_)];
        if (wall > stretch.wall) {
            stretch = {wall, cpu};
        }
    }

    int key_ = -1;
    std::vector<Stretch> longest_ = std::vector<Stretch>(10);
    Clock::time_point last_ = Clock::now();
    double lastCPU_ = threadMilliseconds();
};

} // namespace
} // namespace fenmarl

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    return fenmarl::Bench().run();
}
