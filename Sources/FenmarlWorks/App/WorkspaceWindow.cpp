/*
 * Assembles the main window around a Workspace and fills its application menu from the shared
 * commands plus its own About, Close and Quit entries. Quit is only announced through
 * quitRequested, leaving the decision to whoever listens, while Close acts on this window
 * directly. The separator made after the commands is kept as a marker, so that commands added
 * later land before it.
 */
#include "FenmarlWorks/App/WorkspaceWindow.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QShowEvent>

#include "FenmarlWorks/App/WorkspaceCommands.hpp"
#include "FenmarlWorks/Workspace/Frame/Workspace.hpp"

namespace fenmarl {

namespace {

// open() returns at once, so the box must outlive this call: it lives on the heap and deletes
// itself on close.
void showAbout(QWidget* window) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About Kestrow"), QStringLiteral("Kestrow"),
                                QMessageBox::Ok, window);
    box->setObjectName(QStringLiteral("AboutKestrow"));
    box->setInformativeText(QStringLiteral("Version %1").arg(QCoreApplication::applicationVersion()));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

WorkspaceWindow::WorkspaceWindow(WorkspaceModel& model, WorkspaceCommands& commands, QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("workspace"));
    setWindowTitle(QStringLiteral("Kestrow"));
    // Created without a parent; setCentralWidget() gives the window ownership.
    workspace_ = new Workspace(model);
    setCentralWidget(workspace_);

    applicationMenu_ = menuBar()->addMenu(QStringLiteral("Kestrow"));
    QAction* about = applicationMenu_->addAction(QStringLiteral("About Kestrow"));
    about->setObjectName(QStringLiteral("AboutKestrow"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, [this] { showAbout(this); });
    applicationMenu_->addSeparator();
    applicationMenu_->addActions(commands.actions());
    panelSeparator_ = applicationMenu_->addSeparator();
    QAction* close = applicationMenu_->addAction(QStringLiteral("Close Window"));
    close->setObjectName(QStringLiteral("CloseWindow"));
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(close, &QAction::triggered, this, &QWidget::close);
    QAction* quit = applicationMenu_->addAction(QStringLiteral("Quit Kestrow"));
    quit->setObjectName(QStringLiteral("QuitKestrow"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &WorkspaceWindow::quitRequested);

    // The menu bar sits above the content, so the window's limits add its height to the content's.
    const int menuHeight = menuBar()->sizeHint().height();
    // With a menu bar 25 pixels high, the minimum becomes 1030 × 675 and the first size 1300 ×
    // 859.
    setMinimumSize(minimumContentSize + QSize(0, menuHeight));
    resize(defaultContentSize + QSize(0, menuHeight));
}

void WorkspaceWindow::addPanelCommand(QAction* action) {
    applicationMenu_->insertAction(panelSeparator_, action);
}

void WorkspaceWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored; they must not count as the program showing the window.
    if (!event->spontaneous()) {
        emit shown();
    }
}

} // namespace fenmarl
