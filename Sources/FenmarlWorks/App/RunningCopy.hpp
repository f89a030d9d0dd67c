#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include "Platform/PlatformPaths.hpp"

namespace fenmarl {

// One running copy of the application per user on a platform root. The first start holds a lock in
// the user's own runtime folder for as long as it runs and listens on a local socket beside it; a later
// start finds the lock held, asks that copy through the socket to bring its window forward, and ends.
// The kernel drops the lock with the process, so a copy that crashed never blocks the next start,
// and the socket file it left is replaced. Each end talks only to a peer of its own user.
class RunningCopy : public QObject {
    Q_OBJECT
public:
    // The lock and the socket of one platform root in one runtime folder.
    struct Place {
        QString lock;
        QString socket;
    };

    // The place in the user's runtime folder ($XDG_RUNTIME_DIR, else ~/.local/state/kestrow-runtime;
    // never a folder others share), named after the platform root so that copies on other roots stay
    // apart.
    static Place placeFor(const PlatformPaths& paths);

    // Claims `place`, making its folder when missing: `isFirst()` tells whether this process is now
    // the one copy. A folder that is not this user's alone (another owner, or open to others) is not
    // used: `refusal()` then says so, and no copy may run there.
    explicit RunningCopy(Place place, QObject* parent = nullptr);
    ~RunningCopy() override;
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

    // True when this process holds the place (or could not take part, and runs on its own).
    bool isFirst() const { return first_; }
    // Why the place's folder was refused; empty when it was not.
    const QString& refusal() const { return refusal_; }
    // Asks the copy that holds the place to bring its window forward, waiting up to `milliseconds`
    // for it to answer; false when no copy of this user answered.
    bool askToComeForward(int milliseconds) const;

    // The one request a later start sends, and the answer it waits for.
    static constexpr const char* request = "come forward\n";
    static constexpr const char* answer = "coming\n";

signals:
    // A later start of the same user asked for the window.
    void comeForwardRequested();

private:
    void answerConnection();

    Place place_;
    int lock_ = -1;
    bool first_ = true;
    QString refusal_;
    QLocalServer server_;
};

} // namespace fenmarl
