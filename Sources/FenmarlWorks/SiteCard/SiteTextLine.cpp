/*
 * Draws one line of text by hand. setText stores the text and requests a new layout and a repaint.
 * The cut is worked out from the current width while painting, so a resize leaves nothing stale.
 */
#include "FenmarlWorks/SiteCard/SiteTextLine.hpp"

#include <QAccessible>
#include <QFontMetrics>
#include <QPainter>

#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {

SiteTextLine::SiteTextLine(Qt::TextElideMode mode, bool secondary, bool tooltip, QWidget* parent)
    : QWidget(parent), mode_(mode), secondary_(secondary), tooltip_(tooltip) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SiteTextLine::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    setAccessibleName(text);
    if (tooltip_) {
        setToolTip(text);
    }
    updateGeometry();
    update();
}

QString SiteTextLine::shownText() const {
    const QFontMetrics metrics(font());
    // Uses the same measure as sizeHint, so a line that is given its hinted width is drawn whole.
    return naturalWidth(font(), text_) <= width() ? text_ : metrics.elidedText(text_, mode_, width());
}

QSize SiteTextLine::sizeHint() const {
    // Two pixels more than the line, so an underscore below the descent is not cut off.
    return {naturalWidth(font(), text_), QFontMetrics(font()).height() + 2};
}

QSize SiteTextLine::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    // The line may shrink to three ellipsis widths, but shorter text keeps its own width: with an
    // ellipsis of 10, a width of 24 stays 24 and 80 becomes 30.
    return {std::min(sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("…")) * 3), sizeHint().height()};
}

void SiteTextLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(secondary_ ? QPalette::PlaceholderText : QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

} // namespace fenmarl
