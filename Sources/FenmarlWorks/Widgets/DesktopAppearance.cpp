/*
 * Builds one appearance value from single settings read over D-Bus, and builds it again when the
 * desktop reports a change. The reading logic sees only a reader function that returns a value or
 * none, so it does not depend on the bus; portalSettingReader supplies the one that asks the
 * portal. The watcher listens for the change signal, filters it by key and emits a complete new
 * appearance.
 */
#include "FenmarlWorks/Widgets/DesktopAppearance.hpp"

#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace fenmarl {
namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString gnomeInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString gnomeAccessibilityGroup = QStringLiteral("org.gnome.desktop.a11y.interface");
constexpr int readTimeoutMilliseconds = 250;

// Older portals wrap the answer in a second variant.
QVariant unwrapped(QVariant value) {
    while (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

// A missing value and one that does not convert to a number both give none, so the caller moves on
// to its fallback.
std::optional<unsigned> number(const DesktopSettingReader& read, const QString& group, const QString& key) {
    const std::optional<QVariant> value = read(group, key);
    bool ok = false;
    const unsigned result = value ? value->toUInt(&ok) : 0;
    return ok ? std::optional<unsigned>(result) : std::nullopt;
}

std::optional<bool> flag(const DesktopSettingReader& read, const QString& group, const QString& key) {
    const std::optional<QVariant> value = read(group, key);
    // The type has to be exactly bool: toBool would turn other types into an answer too, and none
    // must stay distinct from false.
    if (!value || value->metaType() != QMetaType::fromType<bool>()) {
        return std::nullopt;
    }
    return value->toBool();
}

// These are the keys readDesktopAppearance reads; one added there has to be added here, or its
// changes go unnoticed.
bool isWatchedKey(const QString& group, const QString& key) {
    return (group == appearanceGroup && (key == QLatin1String("color-scheme") || key == QLatin1String("contrast") ||
                                         key == QLatin1String("reduced-motion"))) ||
           (group == gnomeAccessibilityGroup && key == QLatin1String("high-contrast")) ||
           (group == gnomeInterfaceGroup && key == QLatin1String("enable-animations"));
}

} // namespace

DesktopAppearance readDesktopAppearance(const DesktopSettingReader& read) {
    DesktopAppearance appearance;
    // Values other than 1 and 2 leave the scheme empty.
    const std::optional<unsigned> scheme = number(read, appearanceGroup, QStringLiteral("color-scheme"));
    if (scheme == 1U) {
        appearance.colorScheme = ColorScheme::dark;
    } else if (scheme == 2U) {
        appearance.colorScheme = ColorScheme::light;
    }
    // A number from the freedesktop key settles the matter even when it is 0: the GNOME key is
    // then not read, and its high contrast would not count.
    if (const auto contrast = number(read, appearanceGroup, QStringLiteral("contrast"))) {
        appearance.contrast = *contrast == 1U ? ColorSchemeContrast::increased : ColorSchemeContrast::standard;
    } else if (flag(read, gnomeAccessibilityGroup, QStringLiteral("high-contrast")) == true) {
        appearance.contrast = ColorSchemeContrast::increased;
    }
    if (const auto motion = number(read, appearanceGroup, QStringLiteral("reduced-motion"))) {
        // This key has the opposite sense, and only an explicit false reduces motion; an absent
        // value does not compare equal to false.
        appearance.reduceMotion = *motion == 1U;
    } else if (flag(read, gnomeInterfaceGroup, QStringLiteral("enable-animations")) == false) {
        appearance.reduceMotion = true;
    }
    return appearance;
}

DesktopSettingReader portalSettingReader(QDBusConnection bus) {
    return [bus](const QString& group, const QString& key) -> std::optional<QVariant> {
        if (!bus.isConnected()) {
            return std::nullopt;
        }
        QDBusMessage call =
            QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
        call << group << key;
        // The call blocks its thread, and one full reading makes three to five of them. A timeout
        // or error reply yields none, like an absent setting.
        const QDBusMessage reply = bus.call(call, QDBus::Block, readTimeoutMilliseconds);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return std::nullopt;
        }
        return unwrapped(reply.arguments().constFirst());
    };
}

DesktopAppearanceWatcher::DesktopAppearanceWatcher(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    bus_.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(settingChanged(QString, QString, QDBusVariant)));
}

void DesktopAppearanceWatcher::settingChanged(const QString& group, const QString& key, const QDBusVariant&) {
    // The signal's own value is ignored, because a fallback key counts only while its freedesktop
    // key is absent; reading everything again settles that.
    if (isWatchedKey(group, key)) {
        emit changed(readDesktopAppearance(portalSettingReader(bus_)));
    }
}

} // namespace fenmarl
