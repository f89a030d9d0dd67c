// The platform's Login Items page: `login-items [--root DIR]` shows the registrations of the
// supervisor under the platform root DIR (by default the application's) that wait for an
// administrator's approval, and allows them.
#include <cstring>
#include <iostream>
#include <string>

#include <QApplication>

#include "LiveSeams.hpp"
#include "LoginItemsWindow.hpp"
#include "Platform/PlatformPaths.hpp"
#include "Platform/ProcessProtection.hpp"

namespace {

int usage() {
    std::cerr << "usage: login-items [--root DIR]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // An administrator's password passes through this process: no one else may read its memory.
    fenmarl::makeProcessUndumpable();
    // Takes Qt's own options (such as -platform) out of the arguments first.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Login Items"));
    std::string root = fenmarl::PlatformPaths::linuxRoot;
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--root") != 0 || index + 1 >= argc || argv[index + 1][0] != '/') {
            return usage();
        }
        root = argv[++index];
    }
    const fenmarl::PlatformPaths paths = fenmarl::PlatformPaths::linux(root);
    fenmarl::LoginItemsWindow window(fenmarl::liveLoginItemsSeams(root, paths.helperRunDirectory));
    window.show();
    return QApplication::exec();
}
