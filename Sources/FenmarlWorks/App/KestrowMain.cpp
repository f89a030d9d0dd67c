/*
 * Starts the application and runs its event loop, once it is settled which process may own the
 * window. The running-copy check comes before the services are built, so a later start returns 0
 * or 1 without creating them. The first copy then builds the services, the desktop environment and
 * the app, connects the outside signals to the app, and opens the workspace window.
 */
#include "FenmarlWorks/App/KestrowMain.hpp"

#include <string>
#include <vector>

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QUrl>

#include "FenmarlWorks/App/DesktopPaths.hpp"
#include "FenmarlWorks/App/KestrowApp.hpp"
#include "FenmarlWorks/App/LoginItemsPage.hpp"
#include "FenmarlWorks/App/RunningCopy.hpp"
#include "FenmarlWorks/Widgets/BrandArtwork.hpp"

namespace fenmarl {
namespace {

// How long a later start waits for the running copy to answer.
constexpr int comeForwardWait = 10000;

} // namespace

int runKestrow(int argc, char** argv, const PlatformPaths& paths, const std::function<void(KestrowApp& app)>& started) {
    // Declared first because the Qt objects below rely on it; as the first local it is also
    // destroyed last, after the watcher, the app and the copy.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrow"));
    QApplication::setDesktopFileName(QStringLiteral("fenmarl.workspace.manager"));

    // One copy per user: a later start brings the running copy's window forward and ends.
    RunningCopy copy(RunningCopy::placeFor(paths));
    // A refused folder also makes isFirst() false, so this test must come first; otherwise the
    // process would wait for an answer at a place it may not use.
    if (!copy.refusal().isEmpty()) {
        qWarning("%s", qPrintable(copy.refusal()));
        return 1;
    }
    if (!copy.isFirst()) {
        if (copy.askToComeForward(comeForwardWait)) {
            return 0;
        }
        qWarning("Kestrow is already running, and its window did not answer.");
        return 1;
    }

    const std::vector<std::string> arguments(argv, argv + argc);
    WorkspaceServices services = WorkspaceServices::live(arguments, paths);
    // Called from an operation's worker; the desktop's opener only starts a program.
    services.openURL = [](const std::string& address) {
        return QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
    };
    services.revealPath = revealInFileViewer;
    services.openPath = openWithDefaultApplication;
    services.openLoginItems = [paths] { return openLoginItemsPage(paths); };

    const QDBusConnection bus = QDBusConnection::sessionBus();
    KestrowApp::Environment environment{
        .desktop = readDesktopAppearance(portalSettingReader(bus)),
        .alert = WorkingAlert(),
        .brandArtwork = std::make_shared<const BrandArtwork>(
            BrandArtwork::load(BrandArtwork::bundleFolder(QApplication::applicationDirPath()))),
    };
    KestrowApp app(application, std::move(services), std::move(environment));
    DesktopAppearanceWatcher watcher(bus);
    QObject::connect(&watcher, &DesktopAppearanceWatcher::changed, &app, &KestrowApp::setDesktopAppearance);

    // A request that arrives during startup is answered once events are processed, and the later
    // start's 10000 ms wait leaves room for that.
    QObject::connect(&copy, &RunningCopy::comeForwardRequested, &app,
                     [&app] { app.openWindow(QStringLiteral("workspace")); });
    app.openWindow(QStringLiteral("workspace"));
    if (started) {
        started(app);
    }
    return QApplication::exec();
}

} // namespace fenmarl
