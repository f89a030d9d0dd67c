/*
 * Turns the menu-bar template files into an icon of one colour. load keeps the bitmaps that
 * decode, and menuBarIcon passes them through tinted and filled, or draws a symbol at both scales
 * when load found none.
 */
#include "FenmarlWorks/ServiceStatusMenu/MenuBarImage.hpp"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "FenmarlWorks/Widgets/Symbol.hpp"

namespace fenmarl {

namespace {

// Draws the mask, then SourceIn replaces its colour while keeping its alpha. Copying the pixel
// ratio first makes the mask land pixel for pixel.
QPixmap filled(const QPixmap& mask, const QColor& color) {
    QPixmap result(mask.size());
    result.setDevicePixelRatio(mask.devicePixelRatio());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawPixmap(0, 0, mask);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    return result;
}

} // namespace

std::optional<MenuBarImage> MenuBarImage::load(const QString& resourcesFolder) {
    const QDir folder(resourcesFolder);
    MenuBarImage image;
    for (const QString& name : {QStringLiteral("KestrowMenuBar"), QStringLiteral("KestrowMenuBar@2x")}) {
        QFile file(folder.filePath(name + QStringLiteral(".png")));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        QImage bitmap;
        if (!bitmap.loadFromData(file.readAll())) {
            continue;
        }
        QPixmap pixmap = QPixmap::fromImage(bitmap);
        // Whatever its pixel size, the representation is 18 x 18 points.
        pixmap.setDevicePixelRatio(static_cast<qreal>(pixmap.width()) / side);
        image.representations.push_back(pixmap);
    }
    if (image.representations.empty()) {
        return std::nullopt;
    }
    return image;
}

// Resolves ".." in the text alone, so ".../Contents/MacOS" gives ".../Contents/Resources" whether
// or not that folder exists.
QString MenuBarImage::bundleResources(const QString& executableFolder) {
    return QDir::cleanPath(executableFolder + QStringLiteral("/../Resources"));
}

QIcon MenuBarImage::tinted(const QColor& color) const {
    QIcon icon;
    for (const QPixmap& representation : representations) {
        icon.addPixmap(filled(representation, color));
    }
    return icon;
}

QIcon menuBarIcon(const std::optional<MenuBarImage>& image, const QColor& color) {
    if (image) {
        return image->tinted(color);
    }
    QIcon icon;
    for (const int scale : {1, 2}) {
        // At scale 2 this is 36 x 36 pixels with a ratio of 2, so the same 18 x 18 rectangle fills
        // it.
        QPixmap pixmap(MenuBarImage::side * scale, MenuBarImage::side * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintSymbol(painter, QRectF(0, 0, MenuBarImage::side, MenuBarImage::side), "server.rack", MenuBarImage::side,
                    color);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace fenmarl
