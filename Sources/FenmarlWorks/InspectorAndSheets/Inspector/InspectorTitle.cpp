/*
 * Builds the widget at the top of the inspector: a painted icon tile on the left, with the name
 * above the status pill on the right. Texts and colours come from the inspector's rules, and the
 * layout and fonts are set here. The block keeps no link to the installation, so a changed record
 * needs a new block.
 */
#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectorTitle.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectorRules.hpp"
#include "FenmarlWorks/Widgets/AccessibleHeading.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ComponentIcon.hpp"
#include "FenmarlWorks/Widgets/StatusPill.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {
namespace {

constexpr int tileSide = 40;

class IconTile : public QWidget {
public:
    explicit IconTile(Component component) {
        setFixedSize(tileSide, tileSide);
        auto* centre = new QHBoxLayout(this);
        centre->setContentsMargins(0, 0, 0, 0);
        // Centres the 21 point icon in the 40 point tile, which leaves 9.5 points free on each
        // side.
        centre->addWidget(new ComponentIcon(component, 21, this), 0, Qt::AlignCenter);
    }

protected:
    // Paints the rounded tile beneath the icon, since Qt draws a parent before its children. The
    // colour is resolved on each paint instead of being stored.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 11, 11);
        painter.fillPath(tile, withOpacity(AppColors::link().resolve(*this), 0.1));
    }
};

} // namespace

// Returned without a parent, so the caller must place it in a layout or delete it.
QWidget* inspectorTitleBlock(const Installation& installation) {
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("InspectorTitle"));
    auto* row = new QHBoxLayout(block);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new IconTile(installation.component), 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    auto* name = new HeadingLabel(inspectorTitle(installation), block);
    name->setObjectName(QStringLiteral("InspectorName"));
    name->setFont(systemFont(*name, 20, QFont::Bold));
    name->setWordWrap(true);
    // Read after the font is set, because the cap is two lines of that font: a line spacing of 24
    // gives a maximum height of 48.
    name->setMaximumHeight(2 * QFontMetrics(name->font()).lineSpacing());
    column->addWidget(name);
    const InspectorPill spec = inspectorPill(installation);
    auto* pill = new StatusPill(spec.text, spec.tint, spec.symbol, block);
    pill->setObjectName(QStringLiteral("InspectorStatus"));
    column->addWidget(pill, 0, Qt::AlignLeft);
    row->addLayout(column, 1);
    return block;
}

} // namespace fenmarl
