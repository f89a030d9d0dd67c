#pragma once

#include <QWidget>

#include "FenmarlWorks/Widgets/Symbol.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {

// One symbol drawn in a tint, in a square as wide as its font size.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(SymbolName symbol, qreal pixelSize, Tint tint, QWidget* parent = nullptr);

    void setSymbol(SymbolName symbol);
    void setTint(Tint tint);
    SymbolName symbol() const { return symbol_; }
    qreal pixelSize() const { return pixelSize_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SymbolName symbol_;
    qreal pixelSize_;
    Tint tint_;
};

} // namespace fenmarl
