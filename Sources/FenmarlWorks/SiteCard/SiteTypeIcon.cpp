/*
 * Paints a rounded tile and keeps a centred child icon for the site's starter on it. A change of
 * starter replaces the child through rebuild, which also tints it, and repaints the tile, whose
 * fill depends on the starter too. A palette change renews only the tint and keeps the child.
 */
#include "FenmarlWorks/SiteCard/SiteTypeIcon.hpp"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ProductIcon.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {
namespace {

std::optional<ProductMark> markOf(const std::optional<SiteStarter>& starter) {
    if (!starter) {
        return std::nullopt;
    }
    switch (*starter) {
    case SiteStarter::laravel:
        return ProductMark::laravel;
    case SiteStarter::codeIgniter:
        return ProductMark::codeigniter;
    case SiteStarter::wordPress:
        return ProductMark::wordpress;
    }
    return std::nullopt;
}

} // namespace

SiteTypeIcon::SiteTypeIcon(std::optional<SiteStarter> starter, qreal side, QWidget* parent)
    : QWidget(parent), starter_(starter), side_(side) {
    // The size is fixed before rebuild, which centres the icon from width() and height().
    setFixedSize(sizeHint());
    rebuild();
}

void SiteTypeIcon::setStarter(std::optional<SiteStarter> starter) {
    if (starter == starter_) {
        return;
    }
    starter_ = starter;
    rebuild();
    update();
}

QSize SiteTypeIcon::sizeHint() const {
    const int side = qRound(side_);
    return {side, side};
}

void SiteTypeIcon::rebuild() {
    // The old icon goes at once, so a pointer taken from icon() must not be kept across a change
    // of starter. On the first call icon_ is null and the delete does nothing.
    delete icon_;
    icon_ = new ProductIcon(markOf(starter_), "macwindow", 0.54 * side_, this);
    icon_->move((width() - icon_->width()) / 2, (height() - icon_->height()) / 2);
    icon_->setForegroundRole(QPalette::Link);
    // A child added to a parent that is already visible stays hidden until it is shown.
    icon_->show();
    tintSymbol();
    setToolTip(starter_ ? QString::fromStdString(title(*starter_)) : QStringLiteral("Generic site"));
}

void SiteTypeIcon::tintSymbol() {
    // The colour goes into the icon's palette and not this widget's, so the change does not come
    // back through changeEvent here.
    QPalette palette = icon_->palette();
    palette.setColor(QPalette::Link, AppColors::link().resolve(*this));
    icon_->setPalette(palette);
}

void SiteTypeIcon::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange && icon_ != nullptr) {
        tintSymbol();
    }
    QWidget::changeEvent(event);
}

void SiteTypeIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), 8, 8);
    const QColor fill = starter_ ? withOpacity(primaryStyle(*this), 0.055) : withOpacity(AppColors::link().resolve(*this), 0.09);
    painter.fillPath(tile, fill);
}

} // namespace fenmarl
