#include "FenmarlWorks/App/RunningCopy.hpp"

#include <cerrno>
#include <cstring>
#include <optional>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/PeerProcess.hpp"

namespace fenmarl {
namespace {

constexpr qint64 longestLine = 64;

bool peerIsThisUser(qintptr descriptor) {
    const std::optional<PeerProcess> peer = PeerProcess::ofConnection(static_cast<int>(descriptor));
    return peer && peer->uid() == ::geteuid();
}

// The session's runtime folder, else one in the home folder: never a shared one such as the temporary
// folder, where another account could make the folder first and so keep the lock from this one.
QString runtimeFolder() {
    const QString session = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (session.startsWith(QLatin1Char('/'))) {
        return session;
    }
    const QString home = QDir::homePath();
    if (!home.startsWith(QLatin1Char('/')) || home == QDir::rootPath()) {
        return {};
    }
    return home + QStringLiteral("/.local/state/kestrow-runtime");
}

// Makes the folder when it is missing (closed to others), then refuses it unless it is a folder of
// this account's alone: in one that another account owns or may enter, that account could take the
// lock's name first or move the lock aside.
std::optional<QString> refusalOf(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    QDir().mkpath(QFileInfo(folder).absolutePath());
    ::mkdir(path.constData(), 0700);
    struct stat status {};
    const bool own = ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
                     status.st_uid == ::geteuid() && (status.st_mode & 0077) == 0;
    if (own) {
        return std::nullopt;
    }
    return QStringLiteral("Kestrow did not start: its runtime folder %1 is not this account's own. It must "
                          "belong to this account and be closed to all others (mode 0700), so that only one copy "
                          "runs.")
        .arg(folder);
}

} // namespace

RunningCopy::Place RunningCopy::placeFor(const PlatformPaths& paths) {
    const QString folder = runtimeFolder();
    if (folder.isEmpty()) {
        return {};
    }
    const QByteArray key =
        QCryptographicHash::hash(QByteArray::fromStdString(paths.root), QCryptographicHash::Sha256).toHex().left(16);
    const QString stem = folder + QStringLiteral("/kestrow-") + QString::fromLatin1(key);
    return {.lock = stem + QStringLiteral(".lock"), .socket = stem + QStringLiteral(".socket")};
}

RunningCopy::RunningCopy(Place place, QObject* parent) : QObject(parent), place_(std::move(place)) {
    if (place_.lock.isEmpty()) {
        qWarning("Kestrow has no runtime folder; it runs without looking for another copy.");
        return;
    }
    if (std::optional<QString> refusal = refusalOf(QFileInfo(place_.lock).absolutePath())) {
        refusal_ = std::move(*refusal);
        first_ = false;
        return;
    }
    lock_ = ::open(place_.lock.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_ < 0) {
        qWarning("Kestrow could not open %s: %s", qPrintable(place_.lock), std::strerror(errno));
        return;
    }
    if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(lock_);
        lock_ = -1;
        first_ = error != EWOULDBLOCK;
        if (first_) {
            qWarning("Kestrow could not lock %s: %s", qPrintable(place_.lock), std::strerror(error));
        }
        return;
    }
    // The lock is ours, so a socket file still there was left by a copy that ended without removing it.
    QLocalServer::removeServer(place_.socket);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &RunningCopy::answerConnection);
    if (!server_.listen(place_.socket)) {
        qWarning("Kestrow could not listen on %s: %s", qPrintable(place_.socket), qPrintable(server_.errorString()));
    }
}

RunningCopy::~RunningCopy() {
    if (server_.isListening()) {
        server_.close();
    }
    if (lock_ >= 0) {
        ::close(lock_);
    }
}

bool RunningCopy::askToComeForward(int milliseconds) const {
    const QDeadlineTimer deadline(milliseconds);
    QLocalSocket socket;
    // The copy takes its lock a moment before it listens.
    for (;;) {
        socket.connectToServer(place_.socket);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(50);
    }
    if (!peerIsThisUser(socket.socketDescriptor())) {
        return false;
    }
    socket.write(request);
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
        return false;
    }
    while (!socket.canReadLine() && socket.bytesAvailable() < longestLine) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            return false;
        }
    }
    return socket.readLine(longestLine) == answer;
}

void RunningCopy::answerConnection() {
    while (QLocalSocket* connection = server_.nextPendingConnection()) {
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        if (!peerIsThisUser(connection->socketDescriptor())) {
            connection->abort();
            connection->deleteLater();
            continue;
        }
        connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
            if (!connection->canReadLine() && connection->bytesAvailable() < longestLine) {
                return;
            }
            const bool asked = connection->readLine(longestLine) == request;
            if (asked) {
                connection->write(answer);
                connection->flush();
            }
            connection->disconnectFromServer();
            if (asked) {
                emit comeForwardRequested();
            }
        });
    }
}

} // namespace fenmarl
