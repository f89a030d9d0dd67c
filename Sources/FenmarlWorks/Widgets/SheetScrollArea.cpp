#include "FenmarlWorks/Widgets/SheetScrollArea.hpp"

#include <QLayout>
#include <QScrollBar>

namespace fenmarl {

namespace {

// What is left of a held sheet's body before its content no longer reads: a few lines.
constexpr int minimumBodyHeight = 80;
// The gap between the content and the scroll bar while it shows, so fields do not run into it.
constexpr int scrollBarGap = 10;

} // namespace

SheetScrollArea::SheetScrollArea(QWidget* body, QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("SheetBody"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The sheet's surface shows through.
    viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    setWidget(body);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        const int gap = maximum > 0 ? scrollBarGap : 0;
        if (viewportMargins().right() != gap) {
            setViewportMargins(0, 0, gap, 0);
        }
    });
}

QSize SheetScrollArea::sizeHint() const {
    const QWidget* body = widget();
    return body != nullptr ? body->sizeHint() : QScrollArea::sizeHint();
}

QSize SheetScrollArea::minimumSizeHint() const {
    const QWidget* body = widget();
    const int width = body != nullptr ? body->minimumSizeHint().width() : 0;
    return {width, minimumBodyHeight};
}

bool SheetScrollArea::hasHeightForWidth() const {
    return widget() != nullptr && widget()->hasHeightForWidth();
}

int SheetScrollArea::heightForWidth(int width) const {
    const QWidget* body = widget();
    if (body == nullptr) {
        return -1;
    }
    const int height = body->heightForWidth(width);
    return height >= 0 ? height : body->sizeHint().height();
}

} // namespace fenmarl
