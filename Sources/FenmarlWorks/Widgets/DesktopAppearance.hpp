#pragma once

#include <functional>
#include <optional>

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>

#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"

namespace fenmarl {

// What the desktop asks of applications, where it says so: a colour scheme, Increase Contrast and
// Reduce Motion. A desktop that offers none of them leaves the defaults (no scheme: the platform
// palette decides; standard contrast; motion on).
struct DesktopAppearance {
    std::optional<ColorScheme> colorScheme;
    ColorSchemeContrast contrast = ColorSchemeContrast::standard;
    bool reduceMotion = false;

    bool operator==(const DesktopAppearance&) const = default;
};

// One setting of the desktop's settings service by group and key, or none when it has no answer.
using DesktopSettingReader = std::function<std::optional<QVariant>(const QString& group, const QString& key)>;

// Reads the desktop's settings: the freedesktop appearance group ("color-scheme" 1 dark, 2 light;
// "contrast" 1 high; "reduced-motion" 1 reduce), and for contrast and motion the GNOME keys
// ("high-contrast", "enable-animations") where the freedesktop ones are absent.
DesktopAppearance readDesktopAppearance(const DesktopSettingReader& read);

// The settings of the desktop portal on `bus`. Each read waits at most a quarter of a second, so a
// desktop without a portal (a bare X server, offscreen) costs the start-up nothing noticeable.
DesktopSettingReader portalSettingReader(QDBusConnection bus);

// Follows the portal's change signal and reports the whole appearance again after each change of
// a key it reads.
class DesktopAppearanceWatcher : public QObject {
    Q_OBJECT

public:
    explicit DesktopAppearanceWatcher(QDBusConnection bus, QObject* parent = nullptr);

signals:
    void changed(const fenmarl::DesktopAppearance& appearance);

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    QDBusConnection bus_;
};

} // namespace fenmarl
