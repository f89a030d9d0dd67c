#pragma once

#include <optional>

#include <QIcon>
#include <QImage>
#include <QWidget>

#include "FenmarlWorks/Widgets/ProductMark.hpp"
#include "FenmarlWorks/Widgets/Symbol.hpp"

namespace fenmarl {

class BrandArtwork;

// A 14 x 14 image of a mark for menus. A template image is meant to be drawn in the menu's text
// colour (icon() does that); percona's keeps its own colours.
struct MenuArtwork {
    QImage image;
    bool isTemplate = false;

    // The icon for a menu entry whose text is drawn in `foreground`.
    QIcon icon(const QColor& foreground) const;
};

// The brand mark of a product in a `size` x `size` square: the bundle's artwork when it has the
// mark (a template mark filled with its tint, percona in its own colours for the scheme), else the
// symbol in the surrounding text colour at a font size of `size`. Redraws with the scheme.
class ProductIcon : public QWidget {
    Q_OBJECT

public:
    ProductIcon(std::optional<ProductMark> mark, SymbolName systemImage, qreal size, QWidget* parent = nullptr);

    std::optional<ProductMark> mark() const { return mark_; }
    SymbolName systemImage() const { return systemImage_; }
    qreal iconSize() const { return size_; }

    // Whether the icon draws artwork (true) or its symbol (false) as it stands now.
    bool drawsArtwork() const;

    QSize sizeHint() const override;

    // The menu image of the mark, or none when `artwork` lacks the mark for that scheme.
    static std::optional<MenuArtwork> menuArtwork(const BrandArtwork& artwork, ProductMark mark, bool dark);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QImage* source() const;

    std::optional<ProductMark> mark_;
    SymbolName systemImage_;
    qreal size_;
};

} // namespace fenmarl
