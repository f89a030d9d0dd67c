/*
 * Checks how the desktop's colour scheme, contrast and motion settings become a DesktopAppearance.
 * The first test feeds readDesktopAppearance from a plain map, so the rules of precedence are
 * covered without D-Bus. The others start a private dbus-daemon, and one of them puts a fake
 * settings portal on it to follow a read and a later change over the real protocol. The portal
 * lives in its own thread because the read blocks the test's thread. Connections are registered by
 * name for the whole process, so each test disconnects the names it opened.
 */
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include "FenmarlWorks/Widgets/DesktopAppearance.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl {
namespace {

using Settings = std::map<std::pair<QString, QString>, QVariant>;

// The settings group is the first half of each key and the setting's name the second. This one is
// the shared freedesktop group, the two below are GNOME's own.
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString gnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString gnomeAccessibility = QStringLiteral("org.gnome.desktop.a11y.interface");

// The returned reader holds its own copy of the map, so it stays valid after the settings it was
// made from are gone.
DesktopSettingReader readerOf(const Settings& settings) {
    return [settings](const QString& group, const QString& key) -> std::optional<QVariant> {
        const auto found = settings.find({group, key});
        // A missing key gives an empty optional, while a key holding 0 or false gives a value. The
        // fallback rests on this difference: a freedesktop contrast of 0 is an answer, and GNOME's
        // high-contrast flag is then not consulted.
        return found == settings.end() ? std::nullopt : std::optional<QVariant>(found->second);
    };
}

TEST(DesktopAppearanceUITests, ReadsTheFreedesktopKeysAndFallsBackToGnomesOnlyWhereTheyAreAbsent) {
    struct Case {
        std::string name;
        Settings settings;
        DesktopAppearance expected;
    };
    // The freedesktop values are unsigned integers, hence the U suffixes, and the GNOME flags are
    // booleans. The last case stores 0U where a boolean belongs: it must be ignored, not read as
    // "animations off", which would switch reduceMotion on.
    const std::vector<Case> cases{
        {"nothing offered", {}, {}},
        {"prefers dark", {{{appearance, "color-scheme"}, 1U}}, {.colorScheme = ColorScheme::dark}},
        {"prefers light", {{{appearance, "color-scheme"}, 2U}}, {.colorScheme = ColorScheme::light}},
        {"no preference", {{{appearance, "color-scheme"}, 0U}}, {}},
        {"high contrast", {{{appearance, "contrast"}, 1U}}, {.contrast = ColorSchemeContrast::increased}},
        {"gnome high contrast",
         {{{gnomeAccessibility, "high-contrast"}, true}},
         {.contrast = ColorSchemeContrast::increased}},
        {"freedesktop contrast wins",
         {{{appearance, "contrast"}, 0U}, {{gnomeAccessibility, "high-contrast"}, true}},
         {}},
        {"reduced motion", {{{appearance, "reduced-motion"}, 1U}}, {.reduceMotion = true}},
        {"gnome animations off", {{{gnomeInterface, "enable-animations"}, false}}, {.reduceMotion = true}},
        {"gnome animations on", {{{gnomeInterface, "enable-animations"}, true}}, {}},
        {"a flag of the wrong type", {{{gnomeInterface, "enable-animations"}, 0U}}, {}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(readDesktopAppearance(readerOf(test.settings)), test.expected) << test.name;
    }
}

// The portal as a desktop runs it, served from a thread of its own so that the blocking reads of
// the test's thread are answered. Answers come double-wrapped, as older portals send them.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit FakePortal(Settings settings) : settings_(std::move(settings)) {}

public slots:
    // The slot's name is the method name seen on the bus, so its capital letter matters. It runs
    // in the portal's thread.
    QDBusVariant Read(const QString& group, const QString& key) {
        const auto found = settings_.find({group, key});
        if (found == settings_.end()) {
            // Sending the error marks the call as answered, so the empty value returned next is
            // not sent as a second reply.
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such key"));
            return {};
        }
        // The return type is already a variant on the bus, and the value put into it is a variant
        // again: 1U travels as a variant holding a variant holding the number 1.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(found->second)));
    }

    // Has to be invoked through the portal's own event loop, so that settings_ is touched by one
    // thread only. The map is updated before the signal goes out, so a listener that reads the key
    // again on hearing it gets the new value.
    void change(const QString& group, const QString& key, const QVariant& value) {
        settings_[{group, key}] = value;
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        // Unlike the answer of Read, the signal wraps the value only once.
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        // Looks up the open connection by its name, so the test must have connected as "portal"
        // before calling this.
        QDBusConnection(QStringLiteral("portal")).send(signal);
    }

private:
    Settings settings_;
};

// A private session bus in a temporary folder, stopped at the end. The daemon prints its address
// only once it listens: its socket file alone appears at bind, before connections are accepted.
class PrivateBus {
public:
    // Returns once the daemon has printed its address, has exited or has run out of time. It does
    // not report a failure itself; callers ask started() before connecting.
    PrivateBus() {
        const QString socket = QString::fromStdString(folder_ / "bus");
        testing::writeFile(
            folder_ / "bus.conf",
            "<busconfig><type>session</type><listen>unix:path=" + socket.toStdString() +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
                "send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>");
        // With --nofork the daemon stays the direct child of this QProcess, so state() and
        // terminate() speak of the real daemon. --print-address makes it write the line that is
        // awaited below.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--nofork"), QStringLiteral("--nopidfile"), QStringLiteral("--print-address"),
                       QStringLiteral("--config-file=") + QString::fromStdString(folder_ / "bus.conf")});
        // A limit only for a daemon that never answers; a busy machine is far inside it.
        QDeadlineTimer deadline(60'000);
        while (!daemon_.canReadLine() && daemon_.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            // Each wait is capped at one second, or at what is left of the deadline if that is
            // less, so the loop's conditions are looked at again regularly.
            daemon_.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 1000)));
        }
        if (daemon_.canReadLine()) {
            address_ = QString::fromLocal8Bit(daemon_.readLine()).trimmed();
        }
    }
    ~PrivateBus() {
        // Asks the daemon to stop and waits for at most three seconds; the QProcess destructor
        // kills a process still running after that.
        daemon_.terminate();
        daemon_.waitForFinished(3000);
    }

    bool started() const { return daemon_.state() == QProcess::Running && !address_.isEmpty(); }
    // Joins the process error, which tells of an executable that could not be started, with what
    // the daemon wrote to its error output. Reading drains that output, so a second call would
    // lack it.
    QString failure() {
        return daemon_.errorString() + QLatin1Char(' ') + QString::fromLocal8Bit(daemon_.readAllStandardError());
    }
    QDBusConnection connect(const QString& name) const { return QDBusConnection::connectToBus(address_, name); }

private:
    // Declared before the process, so the folder with the socket and the configuration is removed
    // only after the process object is gone.
    testing::TemporaryDirectory folder_;
    QProcess daemon_;
    QString address_;
};

TEST(DesktopAppearanceUITests, ReadsThePortalOnTheBusAndFollowsItsChanges) {
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << "dbus-daemon could not be started: " << bus.failure().toStdString();
    QThread serving;
    serving.start();
    auto* portal = new FakePortal({{{appearance, "color-scheme"}, 1U},
                                   {{appearance, "contrast"}, 1U},
                                   {{gnomeInterface, "enable-animations"}, false}});
    // Only an object without a parent can change threads, which is why the portal is created
    // without one and deleted by hand at the end. From here on its slots run in the serving
    // thread.
    portal->moveToThread(&serving);
    QDBusConnection service = bus.connect(QStringLiteral("portal"));
    ASSERT_TRUE(service.isConnected()) << service.lastError().message().toStdString();
    // The object is registered before the service name is claimed, so whoever sees the name finds
    // the object behind it.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    QDBusConnection client = bus.connect(QStringLiteral("application"));
    const DesktopAppearance expected{
        .colorScheme = ColorScheme::dark, .contrast = ColorSchemeContrast::increased, .reduceMotion = true};
    EXPECT_EQ(readDesktopAppearance(portalSettingReader(client)), expected);

    DesktopAppearanceWatcher watcher(client);
    // Watcher and spy must both exist before the change is requested, or the signal could pass
    // unseen.
    QSignalSpy changes(&watcher, &DesktopAppearanceWatcher::changed);
    QMetaObject::invokeMethod(portal, "change", Qt::QueuedConnection, Q_ARG(QString, appearance),
                              Q_ARG(QString, QStringLiteral("color-scheme")), Q_ARG(QVariant, QVariant(2U)));
    // The wait runs the test thread's event loop, through which the watcher's notification
    // arrives.
    ASSERT_TRUE(changes.wait(5000));
    const auto reported = changes.takeFirst().at(0).value<DesktopAppearance>();
    EXPECT_EQ(reported.colorScheme, ColorScheme::light);
    // Contrast was not changed, yet it is still reported as increased: the watcher delivers the
    // whole appearance, not only the key that changed.
    EXPECT_EQ(reported.contrast, ColorSchemeContrast::increased);

    // The deletion is handed to the serving thread, where the portal lives, and has to be posted
    // before that loop is told to quit. The thread is waited for because destroying a QThread that
    // still runs is fatal.
    QMetaObject::invokeMethod(portal, "deleteLater");
    serving.quit();
    serving.wait();
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    QDBusConnection::disconnectFromBus(QStringLiteral("application"));
}

// Without a portal on the bus (or without a bus) every key is simply absent.
TEST(DesktopAppearanceUITests, ABusWithoutAPortalGivesTheDefaults) {
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << "dbus-daemon could not be started: " << bus.failure().toStdString();
    QDBusConnection client = bus.connect(QStringLiteral("lonely"));
    EXPECT_EQ(readDesktopAppearance(portalSettingReader(client)), DesktopAppearance{});
    QDBusConnection::disconnectFromBus(QStringLiteral("lonely"));
    // A connection looked up under a name nobody opened is simply a disconnected one, so this
    // covers the case without any bus.
    EXPECT_EQ(readDesktopAppearance(portalSettingReader(QDBusConnection(QStringLiteral("never-connected")))),
              DesktopAppearance{});
}

} // namespace
} // namespace fenmarl

#include "DesktopAppearanceUITests.moc"
