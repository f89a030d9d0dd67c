/*
 * Words for the database sheet, worked out from the engine, the link or create mode and the list
 * of engines on offer. The functions keep no state and touch no widget, so the sheet can ask for
 * them again on every refresh. Most are a single choice between engines. The exceptions are the
 * administrator placeholder, which depends on the platform and the running account, and the notice
 * for an engine that is not offered, which assembles a list in prose.
 */
#include "FenmarlWorks/SiteDatabaseSheet/DatabaseSheetTexts.hpp"
#include "Platform/PlatformWords.hpp"

#include <QStringList>

#include <pwd.h>
#include <unistd.h>

namespace fenmarl {
namespace {

QString engineTitle(DatabaseEngine engine) {
    return QString::fromStdString(title(engine));
}

// Looks up the real user id in the system's account database. The name is copied into a QString at
// once, because getpwuid returns storage that a later call may overwrite. Without an entry or a
// name the result is empty, which leaves the placeholder blank.
QString accountName() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_name != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

} // namespace

QString endpointLabel(DatabaseEngine engine) {
    return engine == DatabaseEngine::sqlite ? QStringLiteral("Database file") : QStringLiteral("Host, port, or socket");
}

QString endpointPlaceholder(DatabaseEngine engine) {
    return engine == DatabaseEngine::sqlite ? QStringLiteral("/path/to/database.sqlite")
                                            : QStringLiteral("127.0.0.1:") + QString::number(defaultPort(engine));
}

QString endpointAccessibleName(DatabaseEngine engine) {
    return engine == DatabaseEngine::sqlite ? QStringLiteral("Database file path")
                                            : QStringLiteral("Database endpoint");
}

QString administratorCaption(DatabaseEngine engine) {
    return engine == DatabaseEngine::postgresql
               ? QString::fromStdString(onThisPlatform("Use an account that can create roles and databases. A fresh "
                                                       "Homebrew server typically uses your macOS username for its "
                                                       "administrator."))
               : QStringLiteral("Use an account that can create databases and users and grant database privileges.");
}

QString newLoginCaption(DatabaseEngine engine) {
    return engine == DatabaseEngine::postgresql
               ? QStringLiteral("The new login owns this database. Use printable ASCII for the password and keep it "
                                "for your project configuration.")
               : QStringLiteral("The new login gets privileges on this database. The link saves the username. Keep "
                                "the password for your project configuration.");
}

QString administratorPlaceholder(DatabaseEngine engine) {
#ifdef __APPLE__
    return engine == DatabaseEngine::postgresql ? accountName() : QStringLiteral("root");
#else
    // The MySQL keg here is made as Homebrew's MariaDB is: root has no password-free login, and the
    // account that installed it signs in through the socket under its own name.
    static_cast<void>(engine);
    return accountName();
#endif
}

QString missingPackageText(DatabaseEngine engine, bool creating) {
    return creating
               ? QStringLiteral("A native Homebrew ") + engineTitle(engine) + QStringLiteral(" client is required.")
               : QStringLiteral("Install ") + engineTitle(engine) + QStringLiteral(" here if you need a local server.");
}

// Builds the notice from up to three sentences: the client requirement in create mode, the missing
// offer, and the alternatives. With nothing else on offer it stops after the second, so the list
// code below can rely on at least one name.
QString notOfferedText(DatabaseEngine engine, bool creating, const std::vector<DatabaseEngine>& offered) {
    QString text = creating ? missingPackageText(engine, true) + QStringLiteral(" ") : QString();
    text += QStringLiteral("Homebrew here offers no ") + engineTitle(engine) + QStringLiteral(" package.");
    if (offered.empty()) {
        return text;
    }
    QStringList names;
    for (const DatabaseEngine each : offered) {
        names << engineTitle(each);
    }
    // Taking the last name off first leaves in `names` those that go before the "and". For A, B
    // and C, `names` keeps two entries and the result is "A, B, and C"; for A and B it keeps one
    // and gives "A and B"; a lone A is used as it is. A size above 1 therefore means three or more
    // engines in all, which is when the comma before "and" is wanted.
    const QString last = names.takeLast();
    const QString list = names.isEmpty()
                             ? last
                             : names.join(QStringLiteral(", ")) +
                                   (names.size() > 1 ? QStringLiteral(", and ") : QStringLiteral(" and ")) + last;
    return text + QStringLiteral(" It offers ") + list + QStringLiteral(".");
}

QString installButtonText(DatabaseEngine engine) {
    return QStringLiteral("Install ") + engineTitle(engine) + QStringLiteral("…");
}

} // namespace fenmarl
