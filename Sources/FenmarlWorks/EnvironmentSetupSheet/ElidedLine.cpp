/*
 * Shows as much of one line of text as fits, cutting it again whenever the text, width or font
 * changes. The label's own text is the cut form, so each refit starts from fullText_ and a wider
 * label regains what was cut.
 */
#include "FenmarlWorks/EnvironmentSetupSheet/ElidedLine.hpp"

#include <QEvent>

namespace fenmarl {

ElidedLine::ElidedLine(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLine::setFullText(const QString& text) {
    if (text == fullText_) {
        return;
    }
    fullText_ = text;
    refit();
    updateGeometry();
}

QSize ElidedLine::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

// Measured from the whole text, not the cut one, so a narrow label does not lower its own
// preferred width.
QSize ElidedLine::sizeHint() const {
    return {fontMetrics().horizontalAdvance(fullText_), fontMetrics().height()};
}

void ElidedLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void ElidedLine::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        refit();
    }
}

void ElidedLine::refit() {
    // Line breaks in the text would wrap the label: they become spaces on this one line.
    QString line = fullText_;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    setText(fontMetrics().elidedText(line, mode_, std::max(0, width())));
}

} // namespace fenmarl
