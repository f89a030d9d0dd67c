#pragma once

#include <QLabel>

namespace fenmarl {

// A one-line label that cuts its text with an ellipsis (at the end or in the middle) to the width
// it is given, never wrapping and never asking for more width than its minimum; `fullText` keeps
// the whole text.
class ElidedLine : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLine(Qt::TextElideMode mode, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return fullText_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();

    Qt::TextElideMode mode_;
    QString fullText_;
};

} // namespace fenmarl
