/*
 * Draws a product's mark from the brand artwork in the view environment, or a symbol when no
 * artwork is available. source() makes that choice for both painting and drawsArtwork(), and
 * repeats it on each call, so a change of environment or colour scheme shows at the next paint.
 * Menus cannot host the widget, so menuArtwork() renders a separate image, which
 * MenuArtwork::icon() colours for the menu's foreground.
 */
#include "FenmarlWorks/Widgets/ProductIcon.hpp"

#include <cmath>

#include <QPainter>
#include <QPixmap>

#include "FenmarlWorks/Widgets/BrandArtwork.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"

namespace fenmarl {
namespace {

// Menus may sit on screens of twice the density: the menu image is drawn at 2x.
constexpr int menuSide = 14;
constexpr qreal menuScale = 2.0;

// The image scaled to fit `frame` keeping its proportions, centred.
QRectF fitted(const QImage& image, const QRectF& frame) {
    QSizeF size = image.size();
    // A 200 by 100 image in a 20 by 20 frame becomes 20 by 10, with 5 left free above and below.
    size.scale(frame.size(), Qt::KeepAspectRatio);
    return QRectF(frame.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

// The image's alpha filled with `color`.
QImage tinted(const QImage& image, const QColor& color) {
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    // SourceIn keeps the existing alpha and replaces the colour, so the image acts as a stencil.
    // This needs a format with an alpha channel, hence the conversion.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    return result;
}

void drawArtwork(QPainter& painter, const QImage& image, ProductMark mark, bool dark, const QRectF& frame) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF target = fitted(image, frame);
    // One mark keeps its own colours; for the others only the alpha of the image matters.
    if (mark == ProductMark::percona) {
        painter.drawImage(target, image);
    } else {
        painter.drawImage(target, tinted(image, tint(mark, dark)));
    }
}

} // namespace

QIcon MenuArtwork::icon(const QColor& foreground) const {
    QImage drawn = isTemplate ? tinted(image, foreground) : image;
    // The density must be carried over, or a 28-pixel image meant for 14 points would appear at
    // twice its size.
    drawn.setDevicePixelRatio(image.devicePixelRatio());
    return QIcon(QPixmap::fromImage(drawn));
}

ProductIcon::ProductIcon(std::optional<ProductMark> mark, SymbolName systemImage, qreal size, QWidget* parent)
    : QWidget(parent), mark_(mark), systemImage_(systemImage), size_(size) {
    // Widgets have whole-number sizes, so a size of 17.5 gets a side of 18 and paintEvent centres
    // the drawing with 0.25 to spare on each side.
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
    // Decoration only: the text beside it names the product.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize ProductIcon::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

// Null when there is no mark, the environment has no artwork, or the artwork has no image for this
// mark and scheme.
const QImage* ProductIcon::source() const {
    if (!mark_) {
        return nullptr;
    }
    const ViewEnvironment environment = viewEnvironment(*this);
    if (!environment.brandArtwork) {
        return nullptr;
    }
    return environment.brandArtwork->source(*mark_, colorScheme(*this) == ColorScheme::dark);
}

bool ProductIcon::drawsArtwork() const {
    return source() != nullptr;
}

void ProductIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF frame((width() - size_) / 2, (height() - size_) / 2, size_, size_);
    const bool dark = colorScheme(*this) == ColorScheme::dark;
    if (const QImage* image = source()) {
        // Dereferencing mark_ is valid here because source() returns null without a mark.
        drawArtwork(painter, *image, *mark_, dark, frame);
    } else {
        paintSymbol(painter, frame, systemImage_, size_, palette().color(foregroundRole()));
    }
}

// Returns nothing when the artwork lacks this mark, leaving the fallback to the caller.
std::optional<MenuArtwork> ProductIcon::menuArtwork(const BrandArtwork& artwork, ProductMark mark, bool dark) {
    const QImage* image = artwork.source(mark, dark);
    if (image == nullptr) {
        return std::nullopt;
    }
    const int pixels = static_cast<int>(menuSide * menuScale);
    QImage drawn(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is given its density and copied into
        // the result.
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, pixels, pixels), *image);
    }
    // Set only after drawing: with the ratio already at 2, the 28-unit target would span 56 pixels
    // and run off the image.
    drawn.setDevicePixelRatio(menuScale);
    // The flag marks images that icon() must fill with the foreground colour; the one
    // multicoloured mark is exempt.
    return MenuArtwork{drawn, mark != ProductMark::percona};
}

} // namespace fenmarl
