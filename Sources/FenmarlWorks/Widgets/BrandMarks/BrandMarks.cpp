// Draws the application's brand marks: simple monograms of our own in a plain badge, one PNG per
// artwork key. The template marks are opaque shapes with the letters cut out, since the views use
// only their alpha; the two percona files are drawn in their own colours for light and dark.
#include <cmath>
#include <cstdio>
#include <vector>

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

namespace {

enum class Badge { circle, roundedSquare, hexagon, wide };

struct Mark {
    const char* key;
    const char* letters;
    Badge badge;
};

// The width and height of each image in pixels. Badges and letter boxes are laid out around its
// centre, (64, 64).
constexpr int side = 128;

QPainterPath badgePath(Badge badge) {
    QPainterPath path;
    // A margin of 4 pixels leaves a 120 by 120 frame for the circle and the rounded square.
    const QRectF frame(4, 4, side - 8, side - 8);
    switch (badge) {
    case Badge::circle:
        path.addEllipse(frame);
        break;
    case Badge::roundedSquare:
        path.addRoundedRect(frame, 28, 28);
        break;
    case Badge::wide:
        // The wide badge is an ellipse 124 wide and 84 high, with its own margins instead of the
        // frame.
        path.addEllipse(QRectF(2, 22, side - 4, side - 44));
        break;
    case Badge::hexagon: {
        const QPointF centre(side / 2.0, side / 2.0);
        const double radius = side / 2.0 - 4;
        QPolygonF polygon;
        for (int corner = 0; corner < 6; ++corner) {
            // Starting at -90 degrees puts the first corner at the top, since y grows downwards:
            // with a radius of 60 it lies at (64, 4), and the fourth corner lies opposite at (64,
            // 124).
            const double angle = (60.0 * corner - 90.0) * 3.14159265358979 / 180.0;
            polygon << centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
        }
        path.addPolygon(polygon);
        path.closeSubpath();
        break;
    }
    }
    return path;
}

// Turns the letters into an outline, so they can be measured and scaled as a shape. They must
// leave some ink: an empty outline has no width or height to divide by.
QPainterPath lettersPath(const char* letters, const QRectF& box) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(100);
    QPainterPath text;
    text.addText(0, 0, font, QString::fromUtf8(letters));
    // Scale the letters to fit the box, keeping their proportions, and centre them.
    const QRectF bounds = text.boundingRect();
    // The tighter direction decides. An outline of 200 by 80 in a box of 84 by 40 gives min(0.42,
    // 0.5) = 0.42, so it fills the width and stays 33.6 high.
    const double scale = std::min(box.width() / bounds.width(), box.height() / bounds.height());
    QTransform transform;
    // Points pass through these steps in reverse order: the outline's centre moves to the origin,
    // is scaled there, and then moves to the centre of the box. Scaling first would also scale the
    // offset.
    transform.translate(box.center().x(), box.center().y());
    transform.scale(scale, scale);
    transform.translate(-bounds.center().x(), -bounds.center().y());
    return transform.map(text);
}

// The boxes share the centre (64, 64). A single letter gets a tall box of 56 by 64, several
// letters a flat one of 76 by 52, and the wide badge one of 84 by 40.
QRectF letterBox(Badge badge, const char* letters) {
    const bool one = QString::fromUtf8(letters).size() == 1;
    if (badge == Badge::wide) {
        return {22, 44, side - 44, side - 88};
    }
    return one ? QRectF(36, 32, side - 72, side - 64) : QRectF(26, 38, side - 52, side - 76);
}

QImage drawTemplate(const Mark& mark) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before anything is blended onto it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(badgePath(mark.badge), Qt::black);
    // Clear mode takes alpha away where the letters fall, whatever the brush colour, which turns
    // them into holes with smooth edges.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(lettersPath(mark.letters, letterBox(mark.badge, mark.letters)), Qt::black);
    return image;
}

// The letters are painted over the badge here rather than cut out, because both colours have to
// survive in the file.
QImage drawColoured(const QColor& badge, const QColor& letters) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(badgePath(Badge::circle), badge);
    painter.fillPath(lettersPath("Pc", letterBox(Badge::circle, "Pc")), letters);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    // Fonts need the application object before any text is laid out. It also takes Qt's own
    // options out of the arguments, so the count below sees what remains.
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: brand-marks FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // The keys become file names and must match those BrandArtwork looks for. These thirteen and
    // the two percona files make up its fifteen.
    const std::vector<Mark> marks{
        {"wordpress", "W", Badge::circle},       {"codeigniter", "CI", Badge::roundedSquare},
        {"laravel", "L", Badge::roundedSquare},  {"mysql", "My", Badge::circle},
        {"mariadb", "Ma", Badge::circle},        {"postgresql", "Pg", Badge::circle},
        {"sqlite", "Sq", Badge::roundedSquare},  {"nginx", "N", Badge::hexagon},
        {"apache", "A", Badge::roundedSquare},   {"php", "php", Badge::wide},
        {"python", "Py", Badge::circle},         {"perl", "Pl", Badge::circle},
        {"composer", "C", Badge::roundedSquare},
    };
    std::vector<std::pair<QString, QImage>> files;
    for (const Mark& mark : marks) {
        files.emplace_back(QString::fromUtf8(mark.key), drawTemplate(mark));
    }
    files.emplace_back(QStringLiteral("percona-light"), drawColoured(QColor(0x4A, 0x55, 0x60), Qt::white));
    files.emplace_back(QStringLiteral("percona-dark"),
                       drawColoured(QColor(0xC9, 0xD3, 0xDA), QColor(0x1B, 0x23, 0x29)));
    for (const auto& [key, image] : files) {
        const QString path = folder.filePath(key + QStringLiteral(".png"));
        // The first failed write ends the run with status 1; files written before it stay in the
        // folder.
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "Could not write the brand mark %s.\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
