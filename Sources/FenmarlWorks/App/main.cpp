// The process entry: the application with its main window, run until it is asked to quit.
#include <string>
#include <vector>

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QUrl>

#include "FenmarlWorks/App/KestrowApp.hpp"
#include "FenmarlWorks/App/WorkspaceWindow.hpp"
#include "FenmarlWorks/Widgets/BrandArtwork.hpp"
#include "Platform/PlatformPaths.hpp"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrow"));
    QApplication::setApplicationVersion(QStringLiteral(KESTROW_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("fenmarl.workspace.manager"));

    const std::vector<std::string> arguments(argv, argv + argc);
    fenmarl::WorkspaceServices services =
        fenmarl::WorkspaceServices::live(arguments, fenmarl::PlatformPaths::current());
    // Called from an operation's worker; the desktop's opener only starts a program.
    services.openURL = [](const std::string& address) {
        return QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
    };

    const QDBusConnection bus = QDBusConnection::sessionBus();
    fenmarl::KestrowApp::Environment environment{
        .desktop = fenmarl::readDesktopAppearance(fenmarl::portalSettingReader(bus)),
        .alert = fenmarl::WorkingAlert(),
        .brandArtwork = std::make_shared<const fenmarl::BrandArtwork>(
            fenmarl::BrandArtwork::load(fenmarl::BrandArtwork::bundleFolder(QApplication::applicationDirPath()))),
    };
    fenmarl::KestrowApp app(application, std::move(services), std::move(environment));
    fenmarl::DesktopAppearanceWatcher watcher(bus);
    QObject::connect(&watcher, &fenmarl::DesktopAppearanceWatcher::changed, &app,
                     &fenmarl::KestrowApp::setDesktopAppearance);

    app.openWindow(QStringLiteral("workspace"));
    const int status = QApplication::exec();
    return status;
}
