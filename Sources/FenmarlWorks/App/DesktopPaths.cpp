/*
 * Passes paths to the desktop as file URLs, over the session bus to select an item, or through
 * Qt's URL opener.
 */
#include "FenmarlWorks/App/DesktopPaths.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace fenmarl {

void revealInFileViewer(const std::string& path) {
    const QString item = QString::fromStdString(path);
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    request << QStringList{QUrl::fromLocalFile(item).toString()} << QString();
    // Asynchronous, so a desktop without a file viewer on the bus never holds up the window.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(request, 3000));
    // The path is captured by value because the reply arrives after this function has returned.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [item](QDBusPendingCallWatcher* call) {
        if (call->isError()) {
            // For "/srv/site/index.php" this opens "/srv/site"; an expired 3000 ms wait counts as
            // an error too.
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(item).absolutePath()));
        }
        // The watcher has no parent, so it must free itself, and later, since its own signal is
        // still running.
        call->deleteLater();
    });
}

void openWithDefaultApplication(const std::string& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

} // namespace fenmarl
