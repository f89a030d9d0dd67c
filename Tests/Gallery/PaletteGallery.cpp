/*
 * Draws the palette as one row of swatches, each a coloured chip with its name and hex value. A
 * swatch resolves its colour while painting and against itself, so the same widget code shows the
 * right variant in each appearance.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "Gallery/Gallery.hpp"

namespace fenmarl::gallery {
namespace {

// A palette colour on a card of the surface colour, with its resolved value written under it.
class Swatch : public QWidget {
public:
    // Stores a reference to the colour, not a copy, so the colour has to outlive the swatch; a
    // temporary passed here would dangle by the time of painting.
    Swatch(const AdaptiveColor& color, QString name) : color_(color), name_(std::move(name)) { setFixedSize(104, 78); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor value = color_.resolve(*this);
        // The half-pixel inset centres the one-pixel outline on whole pixels. At a width of 104
        // the chip runs from 0.5 to 103.5, so the outline is neither blurred nor cut at the edge.
        const QRectF chip(0.5, 0.5, width() - 1, 44);
        painter.setPen(AppColors::rule().resolve(*this));
        painter.setBrush(value);
        painter.drawRoundedRect(chip, 8, 8);
        painter.setPen(palette().color(QPalette::WindowText));
        // The chip ends at 44.5, the name fills 48 to 62 and the value 63 to 77, which just fits
        // the fixed height of 78.
        painter.drawText(QRectF(0, 48, width(), 14), Qt::AlignLeft, name_);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        // HexRgb leaves out alpha, so a translucent colour is written as its plain RGB value.
        painter.drawText(QRectF(0, 63, width(), 14), Qt::AlignLeft, value.name(QColor::HexRgb).toUpper());
    }

private:
    const AdaptiveColor& color_;
    QString name_;
};

std::unique_ptr<QWidget> palette() {
    auto widget = std::make_unique<QWidget>();
    auto* row = new QHBoxLayout(widget.get());
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // Holds pointers so that each swatch refers to the palette's own colour object rather than to
    // a copy that would die with this vector.
    const std::vector<std::pair<const AdaptiveColor*, QString>> colors{
        {&AppColors::primaryAction(), QStringLiteral("primaryAction")},
        {&AppColors::link(), QStringLiteral("link")},
        {&AppColors::canvas(), QStringLiteral("canvas")},
        {&AppColors::surface(), QStringLiteral("surface")},
        {&AppColors::inspector(), QStringLiteral("inspector")},
        {&AppColors::rule(), QStringLiteral("rule")},
        {&AppColors::positive(), QStringLiteral("positive")},
        {&AppColors::warning(), QStringLiteral("warning")},
        {&AppColors::danger(), QStringLiteral("danger")},
    };
    for (const auto& [color, name] : colors) {
        row->addWidget(new Swatch(*color, name));
    }
    return widget;
}

} // namespace

std::vector<GalleryEntry> paletteGallery() {
    return {{"palette", palette, {}}};
}

} // namespace fenmarl::gallery
