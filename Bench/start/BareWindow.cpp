// The start benchmark's floor: a bare Qt Widgets window of the workspace window's default size (a main
// window with a menu bar of one menu and an empty centre), titled "Bare Window", started the way the
// application is started and run until it is ended. A plain timing program, not a test.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QWidget>

#include "FenmarlWorks/App/WorkspaceWindow.hpp"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare Window"));
    window.setCentralWidget(new QWidget);
    window.menuBar()->addMenu(QStringLiteral("Bare"));
    // The same sum as the workspace window's: its content size with the menu bar above it.
    const int menuHeight = window.menuBar()->sizeHint().height();
    window.resize(fenmarl::WorkspaceWindow::defaultContentSize + QSize(0, menuHeight));
    window.show();
    return QApplication::exec();
}
