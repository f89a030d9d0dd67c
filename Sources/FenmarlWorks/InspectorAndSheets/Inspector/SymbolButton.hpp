#pragma once

#include <QToolButton>

#include "FenmarlWorks/Widgets/Symbol.hpp"

namespace fenmarl {

// A borderless button drawn as one symbol in the link colour (dimmed while disabled), with the hover
// highlight in a rounded rectangle of radius 7. Given a menu, it pops it up on press and draws no
// menu indicator.
class SymbolButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int side = 24;
    static constexpr qreal symbolSize = 15;

    SymbolButton(SymbolName symbol, const QString& label, QWidget* parent = nullptr);
    SymbolName symbol() const { return symbol_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SymbolName symbol_;
};

} // namespace fenmarl
