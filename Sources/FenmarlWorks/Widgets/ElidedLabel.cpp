/*
 * Keeps the full text apart from the cut text that QLabel holds and draws. A new text, width or
 * font leads to refit, which cuts the full text again, so widening the label brings back what was
 * hidden.
 */
#include "FenmarlWorks/Widgets/ElidedLabel.hpp"

#include <algorithm>

#include <QEvent>

#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, Sizing sizing, QWidget* parent) : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    if (sizing == Sizing::natural) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    } else {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    updateGeometry();
    refit();
}

QSize ElidedLabel::sizeHint() const {
    // Measured from the full text: the hint of the cut text would keep a once squeezed label
    // narrow.
    return {naturalWidth(font(), text_), QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        refit();
    }
}

void ElidedLabel::refit() {
    // A line break would wrap the text onto a second line the label has no room for.
    QString line = text_;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString shown = fontMetrics().elidedText(line, mode_, std::max(0, width()));
    // QLabel::setText can ask for a new layout, so an unchanged result is not set again during a
    // resize.
    if (shown != QLabel::text()) {
        QLabel::setText(shown);
    }
}

} // namespace fenmarl
