#pragma once

#include <QString>
#include <QWidget>

namespace fenmarl {

// One line of text that asks for its natural width and, when given less, is cut with an ellipsis
// where `mode` says; its whole text is the tooltip when `tooltip` is set. Secondary text takes the
// placeholder colour of the palette.
class SiteTextLine : public QWidget {
    Q_OBJECT
public:
    SiteTextLine(Qt::TextElideMode mode, bool secondary, bool tooltip, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    // The text as it is drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
    bool secondary_;
    bool tooltip_;
    QString text_;
};

} // namespace fenmarl
