#pragma once

#include <optional>
#include <vector>

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace fenmarl {

// The menu-bar item's artwork, read from the bundle's resource folder: "KestrowMenuBar.png" and
// "KestrowMenuBar@2x.png", each that exists and decodes adding one 18 x 18 representation. A
// missing or broken file is skipped without a message; with neither the image is none.
struct MenuBarImage {
    static constexpr int side = 18;

    // The representations as read, drawn as a template: only their alpha counts.
    std::vector<QPixmap> representations;

    static std::optional<MenuBarImage> load(const QString& resourcesFolder);
    // Contents/Resources of the bundle whose Contents/MacOS holds the running executable.
    static QString bundleResources(const QString& executableFolder);

    // The template filled with `color`, the way the desktop's bar shows it.
    QIcon tinted(const QColor& color) const;
};

// The item's icon: the menu-bar image in `color`, or the "server.rack" symbol when there is none.
QIcon menuBarIcon(const std::optional<MenuBarImage>& image, const QColor& color);

} // namespace fenmarl
