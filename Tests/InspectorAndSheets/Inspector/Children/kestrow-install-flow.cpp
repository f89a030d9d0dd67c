// The application on a platform root of the test's, driven through its own window as a user would:
// `kestrow-install-flow ROOT SCREENSHOTS [options…]` installs php from the install sheet, inspects it
// (Details, then Config), raises php's stable version in the brew stand-in's formula table, checks
// availability on the Updates page and runs the offered upgrade through its review. Each step prints
// one line; the program exits 0 after "upgraded", 1 when a step waited in vain.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "FenmarlWorks/App/KestrowApp.hpp"
#include "FenmarlWorks/App/KestrowMain.hpp"
#include "FenmarlWorks/App/WorkspaceWindow.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "PlatformTools/brew/MachineCatalog.hpp"

namespace {

using namespace fenmarl;

// One wait-then-act stage of the run. `ready` is polled again and again, so it must only look and
// change nothing; `act` runs once, on the same tick on which `ready` first returned true, and may
// therefore rely on what `ready` just found.
struct Step {
    const char* name;
    std::function<bool()> ready;
    std::function<void()> act;
};

// Flushes after each line, because stdout into a pipe is block-buffered and a reader would
// otherwise see nothing of a run that ended abruptly.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A visible widget of that object name in any top-level window (sheets are windows of their own).
template <typename Widget = QWidget> Widget* shown(const char* name) {
    // The search covers all top-level windows rather than the main one, and takes visible widgets
    // only: a hidden page or sheet may keep a widget of the same name, and finding that would let
    // a step pass too early.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) {
            continue;
        }
        // `findChildren` never returns the widget it is called on, so a sheet looked up by its own
        // name, such as "InstallSheet", has to be compared here.
        if (top->objectName() == QLatin1String(name)) {
            if (auto* widget = qobject_cast<Widget*>(top)) {
                return widget;
            }
        }
        for (Widget* widget : top->findChildren<Widget*>(QLatin1String(name))) {
            if (widget->isVisible()) {
                return widget;
            }
        }
    }
    return nullptr;
}

// Returns the first installation with that formula as a copy, so that a caller can keep it after
// the model has replaced its snapshot. Empty when the formula is not installed.
std::optional<Installation> installed(const WorkspaceModel& model, const std::string& formula) {
    for (const Installation& installation : model.snapshot().installed) {
        if (installation.formula == formula) {
            return installation;
        }
    }
    return std::nullopt;
}

// Both conditions count: an operation may be over while a scan is still running, and the snapshot
// read then could predate the change.
bool idle(const WorkspaceModel& model) {
    return !model.operation() && !model.scanning();
}

// Offers php one patch release above the installed one, as a new Homebrew metadata would.
bool raiseStableVersion(const std::string& table, const std::string& from, const std::string& to) {
    std::ifstream in(table);
    std::stringstream text;
    text << in.rdbuf();
    // The stand-in's table reads versions from the programs: it becomes the table this machine
    // offers, unmarked, so that the version raised in it is the one offered.
    auto document = fenmarl::brewtool::Json::parse(text.str());
    // A table without the mark counts as converted already and keeps its formulae as they are.
    if (document.value("machine", false)) {
        document["formulae"] = fenmarl::brewtool::machineCatalog(document["formulae"]);
        document.erase("machine");
    }
    // The two searches below need exactly one space after each colon, which is how the indented
    // dump writes its members.
    std::string json = document.dump(2);
    const std::size_t entry = json.find("\"name\": \"php\"");
    const std::string old = "\"stable\": \"" + from + "\"";
    // Starts at php's own entry, so an earlier formula that happens to have the same version stays
    // untouched. A missing entry is passed on as `npos` and ends in the same `false` as a missing
    // version, before anything is written.
    const std::size_t stable = entry == std::string::npos ? entry : json.find(old, entry);
    if (stable == std::string::npos) {
        return false;
    }
    json.replace(stable, old.size(), "\"stable\": \"" + to + "\"");
    // The temporary stream is closed at the end of this statement, so the whole table is on disk
    // before the caller moves on to the availability check.
    std::ofstream(table, std::ios::trunc) << json;
    return true;
}

// Raises the number after the last dot: "8.4.1" splits into "8.4." and "1" and gives "8.4.2", and
// "8.3.9" gives "8.3.10". `stoi` stops at the first character that is not a digit, so "8.4.1_2"
// also gives "8.4.2". The part after the dot must begin with a number, otherwise `stoi` throws.
std::string bumped(const std::string& version) {
    const std::size_t dot = version.rfind('.');
    return version.substr(0, dot + 1) + std::to_string(std::stoi(version.substr(dot + 1)) + 1);
}

// Sends a real press and release through Qt's event handling. The button must not be null.
void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: kestrow-install-flow ROOT SCREENSHOTS [options…]\n", stderr);
        return 2;
    }
    const std::string root = argv[1];
    const QString screenshots = QString::fromLocal8Bit(argv[2]);
    const PlatformPaths paths = PlatformPaths::linux(root);
    // Removes ROOT and SCREENSHOTS so that the application sees only its own options. The count
    // includes the null pointer that ends `argv`: with two options `argc` is 5, three pointers
    // move down (both options and the null), and `argc` becomes 3.
    std::memmove(argv + 1, argv + 3, sizeof(char*) * static_cast<std::size_t>(argc - 2));
    argc -= 2;
    return runKestrow(argc, argv, paths, [root, screenshots](KestrowApp& app) {
        // The steps outlive this function: they hold the model and the window by pointer and
        // everything else by value.
        WorkspaceModel* const model = &app.model();
        QWidget* window = &app.window();
        // The window, or a sheet, which is a window of its own.
        const auto picture = [window, screenshots](const char* name, QWidget* sheet = nullptr) {
            (sheet != nullptr ? sheet : window)
                ->grab()
                .save(screenshots + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
        };
        // Shared between steps: "php installed" stores the version here, and the later steps
        // derive the raised version from it. The lambdas copy the pointer; copying the string
        // would leave them with the empty value it has now.
        auto version = std::make_shared<std::string>();
        auto steps = std::make_shared<std::vector<Step>>(std::vector<Step>{
            {"launch discovery",
             [model] { return !model->isDiscoveringAtLaunch() && idle(*model); },
             [model] { model->setInstallSheet(true); }},
            {"install sheet", [] { return shown<QListWidget>("CatalogList") != nullptr; },
             [] {
                 auto* list = shown<QListWidget>("CatalogList");
                 // Rows are matched by the formula stored under `Qt::UserRole`, not by the text
                 // they show. Without a php row nothing is chosen, and the next step times out.
                 for (int row = 0; row < list->count(); ++row) {
                     if (list->item(row)->data(Qt::UserRole).toString() == QStringLiteral("php")) {
                         list->setCurrentRow(row);
                     }
                 }
             }},
            {"php chosen",
             [] {
                 auto* install = shown<QPushButton>("InstallFormula");
                 // The label proves that the choice has reached the button; being enabled alone
                 // could still refer to another formula.
                 return install != nullptr && install->isEnabled() && install->text() == QStringLiteral("Install php");
             },
             [picture] {
                 picture("install-flow-sheet", shown("InstallSheet"));
                 click(shown<QPushButton>("InstallFormula"));
             }},
            {"php installed",
             [model] {
                 const std::optional<Installation> php = installed(*model, "php");
                 // Waits for configuration files too, since the "inspector config" step needs path
                 // rows to appear.
                 return idle(*model) && php && !php->configuration.empty();
             },
             [model, version] {
                 const Installation php = *installed(*model, "php");
                 *version = php.version;
                 // The window test cuts the version out between "installed php " and the next
                 // space, so this wording and the space after the version must stay. The same
                 // holds for "upgraded php to " in the last step.
                 say("installed php " + php.version + " (" + model->status() + ")");
                 model->setSection(Section::runtimes);
                 model->setSelected(php.id());
                 model->setInspector(true);
             }},
            {"inspector details", [] { return shown("FactsPanel") != nullptr; },
             [picture] {
                 picture("install-flow-inspector-details");
                 click(shown<QAbstractButton>("ConfigTab"));
             }},
            {"inspector config", [] { return shown("PathRow") != nullptr && shown("FactsPanel") == nullptr; },
             [picture, model, root, version] {
                 for (QWidget* top : QApplication::topLevelWidgets()) {
                     for (QWidget* text : top->findChildren<QWidget*>(QStringLiteral("PathText"))) {
                         if (text->isVisible()) {
                             // Prints the tooltip because it holds the whole path, while the
                             // visible text may be shortened to fit.
                             say("config " + text->toolTip().toStdString());
                         }
                     }
                 }
                 picture("install-flow-inspector-config");
                 const std::string table = root + "/opt/homebrew/Library/Homebrew/formulae.json";
                 if (!raiseStableVersion(table, *version, bumped(*version))) {
                     say("could not raise php's version in " + table);
                     QApplication::exit(1);
                 }
                 model->setSection(Section::updates);
             }},
            {"updates page", [] { return shown<QPushButton>("CheckAvailability") != nullptr; },
             [] { click(shown<QPushButton>("CheckAvailability")); }},
            {"update offered",
             [] {
                 auto* review = shown<QPushButton>("ReviewUpdate");
                 return review != nullptr && review->isEnabled();
             },
             [picture] {
                 picture("install-flow-updates");
                 click(shown<QPushButton>("ReviewUpdate"));
             }},
            {"review sheet", [] { return shown<QPushButton>("ConfirmReview") != nullptr; },
             [picture] {
                 picture("install-flow-review", shown("ReviewSheet"));
                 click(shown<QPushButton>("ConfirmReview"));
             }},
            {"php upgraded",
             [model, version] {
                 const std::optional<Installation> php = installed(*model, "php");
                 // Compares with the exact raised version, so the old keg, still listed while the
                 // upgrade runs, does not satisfy the step.
                 return idle(*model) && php && php->version == bumped(*version);
             },
             [model, picture] {
                 say("upgraded php to " + installed(*model, "php")->version + " (" + model->status() + ")");
                 picture("install-flow-upgraded");
                 QApplication::exit(0);
             }},
        });
        auto next = std::make_shared<std::size_t>(0);
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        auto* timer = new QTimer(&app);
        QObject::connect(timer, &QTimer::timeout, &app, [steps, next, clock, model] {
            // One tick handles at most one step. Readiness is tested before the time limit, so a
            // step that becomes ready late still goes ahead.
            Step& step = (*steps)[*next];
            if (step.ready()) {
                say(std::string("step: ") + step.name);
                // Advances before acting: should an action run an event loop of its own, a tick
                // inside it already looks at the following step instead of repeating this one.
                ++*next;
                step.act();
                // Restarted after the action, so each step gets its own 90 seconds and the time
                // spent acting is not charged to the next.
                clock->restart();
            } else if (clock->elapsed() > 90000) {
                say(std::string("timed out waiting for ") + step.name + " (status: " + model->status() + ")");
                QApplication::exit(1);
            }
        });
        timer->start(200);
    });
}
