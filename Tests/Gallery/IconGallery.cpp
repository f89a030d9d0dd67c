/*
 * Draws the icon pictures: product marks at two sizes, component icons with and without artwork,
 * the symbol table, and the small menu images. Each builder returns an unshown widget, and the
 * custom-painted ones read palette and environment only when they paint, so they follow the window
 * they end up in. The component icons also need a step after showing, which takes the artwork away
 * from their second row.
 */
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "FenmarlWorks/Widgets/BrandArtwork.hpp"
#include "FenmarlWorks/Widgets/ComponentIcon.hpp"
#include "FenmarlWorks/Widgets/ProductIcon.hpp"
#include "FenmarlWorks/Widgets/Symbol.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"
#include "Gallery/Gallery.hpp"

namespace fenmarl::gallery {
namespace {

QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Every mark at 32 and at 18, named under it.
std::unique_ptr<QWidget> brandMarks() {
    auto widget = std::make_unique<QWidget>();
    auto* grid = new QGridLayout(widget.get());
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(14);
    int column = 0;
    for (const ProductMark mark : allProductMarks()) {
        // Each mark owns one grid column, with the large icon in row 0, the small one in row 1 and
        // the name in row 2, so a column reads as one mark.
        grid->addWidget(new ProductIcon(mark, "circle.dotted", 32), 0, column, Qt::AlignCenter);
        grid->addWidget(new ProductIcon(mark, "circle.dotted", 18), 1, column, Qt::AlignCenter);
        grid->addWidget(caption(QString::fromStdString(rawValue(mark))), 2, column, Qt::AlignCenter);
        ++column;
    }
    return widget;
}

// Every tool kind as the lists show it, with the bundle's artwork and, below, without any (the
// symbol each falls back to).
std::unique_ptr<QWidget> componentIcons() {
    auto widget = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(widget.get());
    column->setContentsMargins(0, 0, 0, 0);
    // Both rows are built alike here; nothing but the caption and the object name tells them apart
    // until withoutArtwork() runs.
    for (const bool withArtwork : {true, false}) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(18);
        layout->addWidget(caption(withArtwork ? QStringLiteral("artwork") : QStringLiteral("fallback")));
        for (const Component component : allComponents()) {
            layout->addWidget(new ComponentIcon(component, 22));
            layout->addWidget(new QLabel(QString::fromStdString(title(component))));
        }
        layout->addStretch();
        column->addWidget(row);
        if (!withArtwork) {
            // Marks the row that withoutArtwork() looks up by this same string.
            row->setObjectName(QStringLiteral("fallbackRow"));
        }
    }
    return widget;
}

// The fallback row draws without artwork but keeps the window's contrast.
void withoutArtwork(QWidget& shown) {
    // When no row has the name, nothing changes and both rows keep their artwork.
    if (auto* row = shown.findChild<QWidget*>(QStringLiteral("fallbackRow"))) {
        // Changes a copy of the row's current environment and sets it on the row alone. A fresh
        // environment would lose the contrast, and setting it on the parent would strip the
        // artwork from the first row as well. It runs after showing because only then does the row
        // sit inside the window that carries the contrast.
        ViewEnvironment environment = viewEnvironment(*row);
        environment.brandArtwork = nullptr;
        setViewEnvironment(*row, environment);
    }
}

// A symbol of the table drawn at 20 in the text colour.
class SymbolSample : public QWidget {
public:
    // A plain widget without a layout has no size hint, so without a fixed size the grid could
    // squeeze it to nothing. 28 leaves 8 pixels spare around a symbol of 20.
    explicit SymbolSample(SymbolName symbol) : symbol_(symbol) { setFixedSize(28, 28); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintSymbol(painter, rect(), symbol_, 20, palette().color(QPalette::WindowText));
    }

private:
    SymbolName symbol_;
};

std::unique_ptr<QWidget> symbols() {
    auto widget = std::make_unique<QWidget>();
    auto* grid = new QGridLayout(widget.get());
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    constexpr int perRow = 4;
    int index = 0;
    for (const SymbolGlyph& entry : symbolGlyphs) {
        // Each entry takes two grid columns, the symbol and then its name. Index 5 gives row 1 and
        // column 2, so its name goes into column 3.
        const int row = index / perRow;
        const int column = (index % perRow) * 2;
        grid->addWidget(new SymbolSample(SymbolName::named(entry.name)), row, column);
        // The length is passed explicitly, so the name need not end in a null character.
        auto* name = new QLabel(QString::fromUtf8(entry.name.data(), static_cast<qsizetype>(entry.name.size())));
        name->setMinimumWidth(250);
        grid->addWidget(name, row, column + 1);
        ++index;
    }
    // One past the row of the next free index, so it can't collide with the table. After 9 entries
    // index is 9, the last used row is 2 and this is 3; after 8 it is also 3, and the empty row 2
    // takes no height.
    const int row = index / perRow + 1;
    grid->addWidget(new SymbolSample(SymbolName::named("no.such.symbol")), row, 0);
    grid->addWidget(caption(QStringLiteral("an unknown name: the fallback")), row, 1, Qt::AlignLeft);
    return widget;
}

// The 14-point menu images, drawn the way a menu shows them in its text colour.
class MenuArtworkRow : public QWidget {
public:
    // Each mark gets a slot 26 wide, a 14-wide image and a gap of 12, matching the step in
    // paintEvent. Three marks make 78, with images at 0, 26 and 52. The height of 20 leaves 3
    // above and below.
    MenuArtworkRow() { setFixedSize(static_cast<int>(allProductMarks().size()) * 26, 20); }

protected:
    void paintEvent(QPaintEvent*) override {
        const ViewEnvironment environment = viewEnvironment(*this);
        // The artwork is dereferenced below, so without any the row stays blank.
        if (!environment.brandArtwork) {
            return;
        }
        QPainter painter(this);
        const bool dark = colorScheme(*this) == ColorScheme::dark;
        int x = 0;
        for (const ProductMark mark : allProductMarks()) {
            if (const auto artwork = ProductIcon::menuArtwork(*environment.brandArtwork, mark, dark)) {
                artwork->icon(palette().color(QPalette::WindowText)).paint(&painter, QRect(x, 3, 14, 14));
            }
            // Advances even when a mark has no menu artwork, so its slot stays empty and the later
            // marks keep their places.
            x += 26;
        }
    }
};

std::unique_ptr<QWidget> menuArtwork() {
    return captioned({{"menu artwork, 14 pt", new MenuArtworkRow}});
}

} // namespace

std::vector<GalleryEntry> iconGallery() {
    // An empty last field is an empty function, which the drawing code tests for and skips. Only
    // the component icons need work on a shown widget.
    return {
        {"brand-marks", brandMarks, {}},
        {"component-icons", componentIcons, withoutArtwork},
        {"symbols", symbols, {}},
        {"menu-artwork", menuArtwork, {}},
    };
}

} // namespace fenmarl::gallery
