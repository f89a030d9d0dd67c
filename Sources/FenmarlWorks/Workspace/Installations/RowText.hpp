#pragma once

#include <QLabel>
#include <QString>

#include "FenmarlWorks/Widgets/Symbol.hpp"

class QPushButton;

namespace fenmarl {

// The fonts of the installation rows, sized against the widget's own font.
QFont monospacedCaptionFont(const QWidget& widget);
QFont caption2Font(const QWidget& widget, QFont::Weight weight = QFont::Normal);
QFont monospacedCaption2Font(const QWidget& widget);

// A one-line label that keeps its text and shows it cut with an ellipsis at `mode` when squeezed;
// its size hint is the whole text, its minimum none.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return text_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();

    Qt::TextElideMode mode_;
    QString text_;
};

// A plain one-line label in the secondary foreground.
QLabel* secondaryLabel(const QString& text, const QFont& font, QWidget* parent);

// Gives `button` the symbol as its icon in its label colour, redrawn when the palette changes.
void setSymbolIcon(QPushButton& button, SymbolName symbol, int pixelSize);

} // namespace fenmarl
