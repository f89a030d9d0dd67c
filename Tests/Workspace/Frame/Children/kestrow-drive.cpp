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
//   type <object name> <text>   types into the visible line edit of that name (or the one inside the
//                          widget of that name), replacing its text; into a text editor the text is
//                          appended at its end, "\n" standing for a new line ("ok", or "missing")
//   insert <object name> <text>  types into the text editor of that name just before its last "}",
//                          that is inside the block it ends ("ok", or "missing")
//   text <object name>     the text of the visible label, line edit, button or editor of that name
//                          (of the line edit, else the label, inside a composed widget of that name,
//                          else its accessible name),
//                          new lines as "\n" ("missing" when there is none)
//   resize <w> <h>         resizes the window ("ok")
//   screenshot <path>      saves a picture of the open sheet, else of the window, as PNG ("ok" / "failed")
//   shown <object name>    whether a widget of that name is visible in the window ("yes" / "no")
//   rowclick <formula> <object name>   clicks the visible, enabled button of that name in the service
//                          row of the installation ("ok", or "missing" / "disabled")
//   sheetshot <object name> <path>   saves a picture of the visible sheet of that name, one opened
//                          over another sheet included, as PNG ("ok" / "missing" / "failed")
//   choose <object name> <title>   picks the choice of that title (or object name) in the visible
//                          widget of that name: the item of a combo box, the action of its menu,
//                          or the button inside it ("ok", or "missing" / "disabled")
//   reveal <object name>   scrolls the page that holds the visible widget of that name until it
//                          shows ("ok", or "missing")
//   menu <object name>     triggers the enabled action of that name in the application menu ("ok",
//                          or "missing" / "disabled")
//   hide                   hides the window without closing it ("ok")
//   window                 whether the window is shown ("shown", "minimized" or "hidden")
//   geometry <object name> the visible widget's (or the open sheet's, else the window's widget's)
//                          rectangle on the screen and the screen's available
//                          one, "x y w h in x y w h" ("missing" when there is none)
// An object name may be a path "Outer/Inner": the widget named Inner inside the visible Outer.
// With `--overlay-screenshot PATH` the window is saved as PNG at the first discovery progress, while
// the launch overlay is still up, and "overlay screenshot: <ok|failed>, overlay <shown|hidden>" printed.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include "FenmarlWorks/App/KestrowApp.hpp"
#include "FenmarlWorks/App/KestrowMain.hpp"
#include "FenmarlWorks/App/WorkspaceWindow.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimeRow.hpp"
#include "FenmarlWorks/Workspace/Installations/ServiceRow.hpp"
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

// Where a command looks for a widget: the open sheet when one is open, else the window, narrowed to
// the visible widget named by each leading part of a path "Outer/Inner" (a part naming the open
// sheet itself is passed over); null when a part is missing.
QWidget* lookupScope(QWidget& window, QString& name) {
    QWidget* scope = openSheet(window);
    if (!scope) {
        scope = &window;
    }
    QStringList parts = name.split(QLatin1Char('/'));
    name = parts.takeLast();
    for (const QString& part : parts) {
        // A sheet opened over another hides that one, so the open sheet may be the one named.
        if (scope->objectName() == part) {
            continue;
        }
        QWidget* inner = nullptr;
        for (QWidget* widget : scope->findChildren<QWidget*>(part)) {
            if (widget->isVisible()) {
                inner = widget;
                break;
            }
        }
        if (!inner) {
            return nullptr;
        }
        scope = inner;
    }
    return scope;
}

// Clicks the first visible button of that name inside `scope`.
std::string clickVisibleButton(QWidget& scope, const QString& name) {
    for (QAbstractButton* button : scope.findChildren<QAbstractButton*>(name)) {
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

std::string clickButton(QWidget& window, QString name) {
    QWidget* scope = lookupScope(window, name);
    return scope ? clickVisibleButton(*scope, name) : "missing";
}

// The visible widget of that name, in the open sheet when one is open, or that sheet itself.
QWidget* visibleWidget(QWidget& window, QString name) {
    QWidget* scope = lookupScope(window, name);
    if (!scope) {
        return nullptr;
    }
    if (scope->objectName() == name && scope->isVisible()) {
        return scope;
    }
    for (QWidget* widget : scope->findChildren<QWidget*>(name)) {
        if (widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

bool matches(const QString& text, const QString& objectName, const QString& title) {
    return text == title || objectName == title || QString(text).remove(QLatin1Char('&')) == title;
}

// The action of that title in a menu, triggered without popping the menu up.
std::string triggerAction(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions()) {
        if (!matches(action->text(), action->objectName(), title)) {
            continue;
        }
        if (!action->isEnabled()) {
            return "disabled";
        }
        action->trigger();
        return "ok";
    }
    // A title such as "postgresql@15" picks the one action that names it.
    for (QAction* action : menu.actions()) {
        if (action->text().contains(title) && action->isEnabled()) {
            action->trigger();
            return "ok";
        }
    }
    return "missing";
}

std::string reveal(QWidget& window, const QString& name) {
    QWidget* widget = visibleWidget(window, name);
    if (!widget) {
        return "missing";
    }
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            area->ensureWidgetVisible(widget, 0, 0);
            break;
        }
    }
    return "ok";
}

std::string choose(QWidget& window, const std::string& argument) {
    const std::size_t space = argument.find(' ');
    QWidget* widget = visibleWidget(window, QString::fromStdString(argument.substr(0, space)));
    const QString title = QString::fromStdString(space == std::string::npos ? std::string() : argument.substr(space + 1));
    if (!widget) {
        return "missing";
    }
    if (!widget->isEnabled()) {
        return "disabled";
    }
    if (auto* box = qobject_cast<QComboBox*>(widget)) {
        const int index = box->findText(title);
        if (index < 0) {
            return "missing";
        }
        box->setCurrentIndex(index);
        return "ok";
    }
    auto* button = qobject_cast<QPushButton*>(widget);
    if (QMenu* menu = button && button->menu() ? button->menu() : widget->findChild<QMenu*>()) {
        return triggerAction(*menu, title);
    }
    for (QAbstractButton* each : widget->findChildren<QAbstractButton*>()) {
        if (each->isVisible() && matches(each->text(), each->objectName(), title)) {
            if (!each->isEnabled()) {
                return "disabled";
            }
            QTest::mouseClick(each, Qt::LeftButton);
            return "ok";
        }
    }
    return "missing";
}

QString unescaped(const std::string& text) {
    return QString::fromStdString(text).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
}

std::string typeInto(QWidget& window, const std::string& argument, bool insideBlock = false) {
    const std::size_t space = argument.find(' ');
    QWidget* widget = visibleWidget(window, QString::fromStdString(argument.substr(0, space)));
    const QString text = unescaped(space == std::string::npos ? std::string() : argument.substr(space + 1));
    if (auto* editor = qobject_cast<QPlainTextEdit*>(widget)) {
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        if (insideBlock) {
            const qsizetype brace = editor->toPlainText().lastIndexOf(QLatin1Char('}'));
            if (brace < 0) {
                return "missing";
            }
            QTextCursor cursor = editor->textCursor();
            cursor.setPosition(static_cast<int>(brace));
            editor->setTextCursor(cursor);
        }
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype index = 0; index < lines.size(); ++index) {
            if (index > 0) {
                QTest::keyClick(editor, Qt::Key_Return);
            }
            QTest::keyClicks(editor, lines[index]);
        }
        return "ok";
    }
    auto* field = insideBlock ? nullptr : qobject_cast<QLineEdit*>(widget);
    if (!field && widget && !insideBlock) {
        field = widget->findChild<QLineEdit*>();
    }
    if (!field) {
        return "missing";
    }
    field->setFocus();
    field->selectAll();
    field->del();
    QTest::keyClicks(field, text);
    return "ok";
}

std::string textOf(QWidget& window, const QString& name) {
    QWidget* widget = visibleWidget(window, name);
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        text = label->text();
    } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        text = field->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        text = button->text();
    } else if (auto* editor = qobject_cast<QPlainTextEdit*>(widget)) {
        text = editor->toPlainText();
    } else if (QLineEdit* inner = widget ? widget->findChild<QLineEdit*>() : nullptr) {
        // A composed field such as a folder picker: its text.
        text = inner->text();
    } else if (QLabel* inner = widget ? widget->findChild<QLabel*>() : nullptr) {
        // A composed row such as a notice: its message.
        text = inner->text();
    } else if (widget && !widget->accessibleName().isEmpty()) {
        // A line that draws its own text tells it as its accessible name.
        text = widget->accessibleName();
    } else {
        return "missing";
    }
    return text.replace(QStringLiteral("\n"), QStringLiteral("\\n")).toStdString();
}

std::string clickInServiceRow(QWidget& window, const std::string& argument) {
    const std::size_t space = argument.find(' ');
    const std::string formula = argument.substr(0, space);
    const QString name = QString::fromStdString(space == std::string::npos ? std::string() : argument.substr(space + 1));
    for (fenmarl::ServiceRow* row : window.findChildren<fenmarl::ServiceRow*>()) {
        if (!row->isVisible() || row->installation().formula != formula) {
            continue;
        }
        if (std::string clicked = clickVisibleButton(*row, name); clicked != "missing") {
            return clicked;
        }
    }
    return "missing";
}

// The text of a named label in the visible Services row of a formula ("rowtext php InstallationVersion",
// "rowtext postgresql@15 RuntimeTitle").
std::string textInServiceRow(QWidget& window, const std::string& argument) {
    const std::size_t space = argument.find(' ');
    const std::string formula = argument.substr(0, space);
    const QString name = QString::fromStdString(space == std::string::npos ? std::string() : argument.substr(space + 1));
    for (fenmarl::ServiceRow* row : window.findChildren<fenmarl::ServiceRow*>()) {
        if (!row->isVisible() || row->installation().formula != formula) {
            continue;
        }
        for (QLabel* label : row->findChildren<QLabel*>(name)) {
            if (label->isVisible()) {
                return label->text().toStdString();
            }
        }
    }
    // A keg listed without a managed service (PostgreSQL) has a row of Other Local Installations,
    // whose first line is its title with its version.
    for (fenmarl::RuntimeRow* row : window.findChildren<fenmarl::RuntimeRow*>()) {
        if (row->isVisible() && row->installation().formula == formula && name == QStringLiteral("RuntimeTitle")) {
            const QList<QLabel*> labels = row->findChildren<QLabel*>();
            return labels.isEmpty() ? "missing" : labels.front()->text().toStdString();
        }
    }
    return "missing";
}

std::string shown(QWidget& window, QString name) {
    QWidget* scope = &window;
    if (name.contains(QLatin1Char('/'))) {
        scope = lookupScope(window, name);
        if (!scope) {
            return "no";
        }
    }
    for (QWidget* widget : scope->findChildren<QWidget*>(name)) {
        if (widget->isVisible()) {
            return "yes";
        }
    }
    return "no";
}

std::string saveSheet(QWidget& window, const std::string& argument) {
    const std::size_t space = argument.find(' ');
    const QString name = QString::fromStdString(argument.substr(0, space));
    const QString path = QString::fromStdString(space == std::string::npos ? std::string() : argument.substr(space + 1));
    for (QDialog* dialog : window.findChildren<QDialog*>(name)) {
        if (dialog->isVisible()) {
            return dialog->grab().save(path, "PNG") ? "ok" : "failed";
        }
    }
    return "missing";
}

std::string triggerMenu(KestrowApp& app, const QString& name) {
    for (QAction* action : app.window().applicationMenu().actions()) {
        if (action->objectName() != name) {
            continue;
        }
        if (!action->isEnabled()) {
            return "disabled";
        }
        // After the answer: the action may end the process.
        QTimer::singleShot(0, action, &QAction::trigger);
        return "ok";
    }
    return "missing";
}

std::string windowState(const QWidget& window) {
    if (!window.isVisible()) {
        return "hidden";
    }
    return window.isMinimized() ? "minimized" : "shown";
}

std::string rectangle(const QRect& rect) {
    return std::to_string(rect.x()) + " " + std::to_string(rect.y()) + " " + std::to_string(rect.width()) + " " +
           std::to_string(rect.height());
}

std::string geometryOf(QWidget& window, const QString& name) {
    QDialog* sheet = openSheet(window);
    QWidget* widget = sheet && sheet->objectName() == name ? sheet : visibleWidget(window, name);
    // Beside an open sheet, the window's own widgets too.
    for (QWidget* each : widget ? QList<QWidget*>() : window.findChildren<QWidget*>(name)) {
        if (each->isVisible()) {
            widget = each;
            break;
        }
    }
    if (!widget) {
        return "missing";
    }
    const QRect onScreen(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    const QScreen* screen = widget->screen();
    return rectangle(onScreen) + " in " + rectangle(screen ? screen->availableGeometry() : QRect());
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
    } else if (verb == "type") {
        reply(typeInto(app.window(), argument));
    } else if (verb == "insert") {
        reply(typeInto(app.window(), argument, true));
    } else if (verb == "text") {
        reply(textOf(app.window(), QString::fromStdString(argument)));
    } else if (verb == "resize") {
        const std::size_t by = argument.find(' ');
        app.window().resize(std::stoi(argument.substr(0, by)), std::stoi(argument.substr(by + 1)));
        // The layout settles before a picture is taken.
        QTimer::singleShot(300, &app, [] { reply("ok"); });
    } else if (verb == "screenshot") {
        QWidget* sheet = openSheet(app.window());
        QWidget& shown = sheet ? *sheet : static_cast<QWidget&>(app.window());
        reply(shown.grab().save(QString::fromStdString(argument), "PNG") ? "ok" : "failed");
    } else if (verb == "shown") {
        reply(shown(app.window(), QString::fromStdString(argument)));
    } else if (verb == "rowclick") {
        reply(clickInServiceRow(app.window(), argument));
    } else if (verb == "rowtext") {
        reply(textInServiceRow(app.window(), argument));
    } else if (verb == "sheetshot") {
        reply(saveSheet(app.window(), argument));
    } else if (verb == "choose") {
        reply(choose(app.window(), argument));
    } else if (verb == "menu") {
        reply(triggerMenu(app, QString::fromStdString(argument)));
    } else if (verb == "hide") {
        app.window().hide();
        reply("ok");
    } else if (verb == "window") {
        reply(windowState(app.window()));
    } else if (verb == "geometry") {
        reply(geometryOf(app.window(), QString::fromStdString(argument)));
    } else if (verb == "reveal") {
        reply(reveal(app.window(), QString::fromStdString(argument)));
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
    QString overlayShot;
    if (argc >= 3 && std::strcmp(argv[1], "--overlay-screenshot") == 0) {
        overlayShot = QString::fromLocal8Bit(argv[2]);
        std::memmove(argv + 1, argv + 3, sizeof(char*) * static_cast<std::size_t>(argc - 2));
        argc -= 2;
    }
    return fenmarl::runKestrow(argc, argv, paths, [overlayShot](KestrowApp& app) {
        WorkspaceModel& model = app.model();
        if (!overlayShot.isEmpty()) {
            // Once, at the first progress: the overlay is up only while the discovery runs.
            auto taken = std::make_shared<bool>(false);
            QObject::connect(&model, &WorkspaceModel::discoveryActivityChanged, &app, [&model, &app, overlayShot, taken] {
                if (*taken || !model.isDiscoveringAtLaunch() || model.discoveryActivity().empty()) {
                    return;
                }
                *taken = true;
                const bool saved = app.window().grab().save(overlayShot, "PNG");
                print(std::string("overlay screenshot: ") + (saved ? "ok" : "failed") + ", overlay " +
                      (shown(app.window(), QStringLiteral("InitialDiscoveryOverlay")) == "yes" ? "shown" : "hidden"));
            });
        }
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
