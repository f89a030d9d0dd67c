/*
 * Drops the cached sizes of nested layouts, then measures the widget's own layout afresh.
 */
#include "FenmarlWorks/Widgets/ContentHeight.hpp"

#include <QLayout>
#include <QWidget>

namespace fenmarl {

int contentHeightForWidth(QWidget& widget, int width) {
    QLayout* content = widget.layout();
    if (content == nullptr) {
        return widget.sizeHint().height();
    }
    for (QWidget* child : widget.findChildren<QWidget*>()) {
        if (child->layout() != nullptr) {
            child->layout()->invalidate();
        }
        child->updateGeometry();
    }
    content->invalidate();
    content->activate();
    // The width counts only where some item's height depends on it; otherwise the plain size hint
    // decides.
    return content->hasHeightForWidth() ? content->totalHeightForWidth(width) : content->totalSizeHint().height();
}

} // namespace fenmarl
