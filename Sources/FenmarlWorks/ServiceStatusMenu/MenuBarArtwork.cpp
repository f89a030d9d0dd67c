// Draws the menu-bar item's artwork into the bundle: `menu-bar-artwork RESOURCES-FOLDER` writes
// KestrowMenuBar.png (18 x 18) and KestrowMenuBar@2x.png (36 x 36). The glyph is a template of our
// own: a rounded tile with a rack of two drives cut out of it; only its alpha counts.
#include <cstdio>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

QImage glyph(int scale) {
    const qreal side = 18;
    QImage image(int(side * scale), int(side * scale), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(1.5, 2, 15, 14), 3.5, 3.5);
    painter.fillPath(tile, Qt::black);
    // Two drive bays with their status lights, cut out of the tile.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    for (const qreal top : {4.5, 10.0}) {
        QPainterPath bay;
        bay.addRoundedRect(QRectF(4, top, 10, 3.5), 1.2, 1.2);
        painter.fillPath(bay, Qt::black);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (const qreal top : {4.5, 10.0}) {
        painter.setBrush(Qt::black);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(11.2, top + 0.95, 1.6, 1.6));
    }
    return image;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: menu-bar-artwork RESOURCES-FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "Could not create %s.\n", argv[1]);
        return 1;
    }
    for (const auto& [name, scale] : {std::pair{"KestrowMenuBar.png", 1}, std::pair{"KestrowMenuBar@2x.png", 2}}) {
        if (!glyph(scale).save(folder.filePath(QString::fromLatin1(name)), "PNG")) {
            std::fprintf(stderr, "Could not write %s.\n", name);
            return 1;
        }
    }
    return 0;
}
