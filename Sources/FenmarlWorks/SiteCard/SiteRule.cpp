/*
 * Fills the whole widget with the rule colour, so the fixed size set in the constructor is what
 * makes the line one pixel thick.
 */
#include "FenmarlWorks/SiteCard/SiteRule.hpp"

#include <QPainter>

#include "FenmarlWorks/Widgets/AppColors.hpp"

namespace fenmarl {

SiteRule::SiteRule(Qt::Orientation orientation, int length, QWidget* parent)
    : QWidget(parent), orientation_(orientation), length_(length) {
    if (orientation == Qt::Horizontal) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(1);
    } else {
        setFixedSize(1, length);
    }
}

QSize SiteRule::sizeHint() const {
    return orientation_ == Qt::Horizontal ? QSize(1, 1) : QSize(1, length_);
}

void SiteRule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is resolved at paint time and not stored.
    painter.fillRect(rect(), AppColors::rule().resolve(*this));
}

} // namespace fenmarl
