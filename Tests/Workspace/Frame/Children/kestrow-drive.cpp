// The real application on a platform root of the test's, driven line by line from standard input
// the way a user would drive it: `kestrow-drive ROOT [options…]` runs it on PlatformPaths::linux(ROOT),
// prints "launch discovery ended: <status>" once its launch discovery ended, then answers each
// command with one line "[<n>] <answer>", n counting the commands from 1:
//   section <title>        shows the page ("ok")
//   service <formula>      the service state the window shows for the installation ("Running", ...)
//   click <object name>    clicks the visible, enabled button of that name, in the open sheet when one
//                          is open ("ok", or "missing" / "disabled")
//   sheet                  the object name of the open sheet, or "none"
//   idle                   waits until no operation or scan runs, then prints the status bar's line
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include "FenmarlWorks/App/KestrowApp.hpp"
#include "FenmarlWorks/App/KestrowMain.hpp"
#include "FenmarlWorks/App/WorkspaceWindow.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Workspace/Frame/Workspace.hpp"
#include "FenmarlWorks/Workspace/Frame/WorkspaceStatusBar.hpp"

namespace {

using fenmarl::KestrowApp;
using fenmarl::WorkspaceModel;

void print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int commandNumber = 0;

void reply(const std::string& answer) {
    print("[" + std::to_string(commandNumber) + "] " + answer);
}

QDialog* openSheet(QWidget& window) {
    for (QDialog* dialog : window.findChildren<QDialog*>()) {
        if (dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

std::string clickButton(QWidget& window, const QString& name) {
    QWidget* scope = openSheet(window);
    if (!scope) {
        scope = &window;
    }
    for (QAbstractButton* button : scope->findChildren<QAbstractButton*>(name)) {
        if (!button->isVisible()) {
            continue;
        }
        if (!button->isEnabled()) {
            return "disabled";
        }
        QTest::mouseClick(button, Qt::LeftButton);
        return "ok";
    }
    return "missing";
}

void whenIdle(WorkspaceModel& model, KestrowApp& app) {
    if (!model.operation() && !model.scanning()) {
        reply(app.window().workspace().statusBar().statusLine()->fullText().toStdString());
        return;
    }
    QTimer::singleShot(50, &app, [&model, &app] { whenIdle(model, app); });
}

void command(KestrowApp& app, const std::string& line) {
    ++commandNumber;
    WorkspaceModel& model = app.model();
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (verb == "section") {
        model.setSection(fenmarl::sectionFromRawValue(argument));
        reply("ok");
    } else if (verb == "service") {
        for (const fenmarl::Installation& installation : model.snapshot().installed) {
            if (installation.formula == argument && installation.service) {
                reply(rawValue(installation.service->state));
                return;
            }
        }
        reply("none");
    } else if (verb == "click") {
        reply(clickButton(app.window(), QString::fromStdString(argument)));
    } else if (verb == "sheet") {
        QDialog* sheet = openSheet(app.window());
        reply(sheet ? sheet->objectName().toStdString() : "none");
    } else if (verb == "idle") {
        // A click's operation starts on the next turn of the loop.
        QTimer::singleShot(100, &app, [&model, &app] { whenIdle(model, app); });
    } else {
        reply("unknown");
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: kestrow-drive ROOT [options…]\n", stderr);
        return 2;
    }
    const fenmarl::PlatformPaths paths = fenmarl::PlatformPaths::linux(argv[1]);
    std::memmove(argv + 1, argv + 2, sizeof(char*) * static_cast<std::size_t>(argc - 1));
    --argc;
    return fenmarl::runKestrow(argc, argv, paths, [](KestrowApp& app) {
        WorkspaceModel& model = app.model();
        QObject::connect(&model, &WorkspaceModel::isDiscoveringAtLaunchChanged, &app, [&model, &app] {
            if (model.isDiscoveringAtLaunch()) {
                return;
            }
            print("launch discovery ended: " + model.status());
            auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
            QObject::connect(input, &QSocketNotifier::activated, &app, [&app, input] {
                char buffer[512];
                const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
                if (count <= 0) {
                    input->setEnabled(false);
                    QCoreApplication::quit();
                    return;
                }
                static std::string pending;
                pending.append(buffer, static_cast<std::size_t>(count));
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    command(app, line);
                }
            });
        });
    });
}
