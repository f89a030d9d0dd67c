#pragma once

#include <QString>
#include <QWidget>

#include "FenmarlWorks/Widgets/Symbol.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

class QLabel;
class QScrollArea;

namespace fenmarl {

class BoundedMessageArea;
class SymbolView;

// A tinted message row: the symbol in the tint and the message (selectable, in the callout style
// and the ordinary text colour), spanning the full width offered, 11 points inside a rounded
// rectangle of radius 9 filled with the tint at 0.095. A message longer than `maximumLines` lines
// scrolls inside the row, so a long failure never makes the sheet holding it taller than a screen.
class NoticeRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int margin = 11;
    static constexpr qreal cornerRadius = 9.0;
    static constexpr qreal fillOpacity = 0.095;
    static constexpr int maximumLines = 8;

    NoticeRow(const QString& message, SymbolName icon, Tint tint, QWidget* parent = nullptr);

    void setMessage(const QString& message);
    void setTint(Tint tint);
    void setIcon(SymbolName icon);
    QString message() const;
    // The area the message scrolls in once it is longer than `maximumLines` lines.
    QScrollArea* messageArea() const;

    // Once the row has its width, as tall as its message wrapped at that width: a layout holds the
    // row to its hint (it never grows past it), and a hint taken at another width would cut the
    // message short and make it scroll.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Tint tint_;
    SymbolView* icon_;
    BoundedMessageArea* area_;
    QLabel* message_;
};

NoticeRow* notice(const QString& message, SymbolName icon, Tint tint);
// An empty notice, named `objectName`, as tall as its message wrapped at the width it is given; a
// box layout would otherwise hold it to one line's height.
NoticeRow* wrappingNotice(SymbolName icon, Tint tint, const QString& objectName);

} // namespace fenmarl
