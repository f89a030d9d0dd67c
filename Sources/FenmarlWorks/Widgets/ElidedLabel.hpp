#pragma once

#include <QLabel>
#include <QString>

namespace fenmarl {

// A one-line plain-text label that keeps its whole text and shows it cut with an ellipsis at `mode`
// to the width it has; line breaks in the text are drawn as spaces. Its size hint is the whole text
// on one line, its minimum no width.
class ElidedLabel : public QLabel {
public:
    // How the label's width takes part in its layout.
    enum class Sizing {
        // Asks for the whole text, gives way when squeezed, and stays one line tall: a row's text.
        natural,
        // Fills whatever width the layout gives it and asks for none: text beside fixed controls.
        given,
    };

    ElidedLabel(Qt::TextElideMode mode, Sizing sizing, QWidget* parent = nullptr);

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

} // namespace fenmarl
