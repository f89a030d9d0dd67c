#pragma once

#include <QWidget>

#include "FenmarlWorks/Widgets/Symbol.hpp"

namespace fenmarl {

// The icon tile: a square of side `size` with the symbol in the link colour on a faint link-coloured
// gradient (top-left 0.17 to bottom-right 0.07) inside a rounded rectangle with a thin link border.
class WorkspaceMark : public QWidget {
    Q_OBJECT
public:
    WorkspaceMark(SymbolName icon, qreal size, QWidget* parent = nullptr);

    static qreal symbolSize(qreal size) { return 0.43 * size; }
    static qreal cornerRadius(qreal size) { return 0.27 * size; }

    void setIcon(SymbolName icon);
    SymbolName icon() const { return icon_; }
    qreal side() const { return size_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SymbolName icon_;
    qreal size_;
};

} // namespace fenmarl
