// The platform's Login Items page: `login-items [--root DIR] [--lifeline FD]` shows the
// registrations of the supervisor under the platform root DIR (by default the application's) that
// wait for an administrator's approval, and allows or declines them. With --lifeline, FD is a
// process descriptor of the application that opened the window, which closes once it has ended.
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include <QApplication>

#include "ApplicationLifeline.hpp"
#include "LiveSeams.hpp"
#include "LoginItemsWindow.hpp"
#include "Platform/PlatformPaths.hpp"
#include "Platform/ProcessProtection.hpp"

namespace {

int usage() {
    std::cerr << "usage: login-items [--root DIR] [--lifeline FD]\n";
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
    std::optional<int> lifeline;
    for (int index = 1; index < argc; index += 2) {
        if (index + 1 >= argc) {
            return usage();
        }
        const std::string value = argv[index + 1];
        if (std::strcmp(argv[index], "--root") == 0 && value.starts_with('/')) {
            root = value;
        } else if (std::strcmp(argv[index], "--lifeline") == 0 && !lifeline) {
            int descriptor = -1;
            switch (fenmarl::checkLifeline(value, descriptor)) {
            case fenmarl::LifelineCheck::invalid:
                return usage();
            case fenmarl::LifelineCheck::ended:
                // The application is gone already: nothing is left to approve for it.
                return 0;
            case fenmarl::LifelineCheck::alive:
                lifeline = descriptor;
                break;
            }
        } else {
            return usage();
        }
    }
    const fenmarl::PlatformPaths paths = fenmarl::PlatformPaths::linux(root);
    fenmarl::LoginItemsWindow window(fenmarl::liveLoginItemsSeams(root, paths.helperRunDirectory));
    std::unique_ptr<fenmarl::ApplicationLifeline> tie;
    if (lifeline) {
        tie = std::make_unique<fenmarl::ApplicationLifeline>(*lifeline, [&window] {
            // A credentials dialog still open is rejected with it, its password field emptied.
            window.close();
            QApplication::quit();
        });
    }
    window.show();
    return QApplication::exec();
}
