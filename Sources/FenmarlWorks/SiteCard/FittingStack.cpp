/*
 * Swaps the widget's whole layout between two arrangements built by a callback. Resizes and layout
 * requests lead to a width test, and a changed result rebuilds the layout around the same
 * children.
 */
#include "FenmarlWorks/SiteCard/FittingStack.hpp"

#include <QEvent>
#include <QLayout>

namespace fenmarl {

FittingStack::FittingStack(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void FittingStack::setArrangements(Arrange arrange, WideWidth wideWidth) {
    arrange_ = std::move(arrange);
    wideWidth_ = std::move(wideWidth);
    // Starts wide without a width test; later resize or layout events correct the choice.
    apply(true);
}

// With a wide minimum of 600 and a narrow one of 320 this reports 320. Before anything is
// measured, the widget's own hint stands.
QSize FittingStack::minimumSizeHint() const {
    const QSize current = QWidget::minimumSizeHint();
    return {std::min(current.width(), narrowMinimum_ > 0 ? narrowMinimum_ : current.width()), current.height()};
}

void FittingStack::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    choose();
}

bool FittingStack::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest) {
        choose();
    }
    return handled;
}

void FittingStack::choose() {
    // Rebuilding can trigger further events, and the flag stops them from starting another rebuild
    // inside this one.
    if (!arrange_ || choosing_) {
        return;
    }
    const bool wide = width() >= wideWidth_();
    if (wide != wide_) {
        apply(wide);
    }
}

void FittingStack::apply(bool wide) {
    choosing_ = true;
    // A widget holds one layout at a time, so the old one must go first. Deleting it leaves the
    // child widgets alive.
    delete layout();
    // The narrow arrangement is measured every time, so the minimum this widget asks for never
    // depends on the choice made.
    QLayout* narrow = arrange_(false);
    narrowMinimum_ = narrow->minimumSize().width();
    if (wide) {
        delete narrow;
        arrange_(true);
    }
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    wide_ = wide;
    updateGeometry();
    choosing_ = false;
}

} // namespace fenmarl
