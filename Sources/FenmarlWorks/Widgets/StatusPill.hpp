#pragma once

#include <optional>

#include <QString>
#include <QWidget>

#include "FenmarlWorks/Widgets/Symbol.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {

// The status capsule: an optional symbol (a small dot by default) and a semibold caption, both in
// the tint, on a capsule of the tint at 0.12. It always keeps its natural width: a narrow
// container never compresses, truncates or wraps it. Announced as its text alone.
class StatusPill : public QWidget {
    Q_OBJECT
public:
    static constexpr SymbolName defaultSymbol = "circle.fill";
    static constexpr int horizontalMargin = 7;
    static constexpr int minimumHeight = 21;
    static constexpr int gap = 5;

    StatusPill(const QString& text, Tint tint, std::optional<SymbolName> symbol = defaultSymbol,
               QWidget* parent = nullptr);

    // 6 for the default dot, 10 for any other symbol.
    static qreal symbolSize(SymbolName symbol);

    void setText(const QString& text);
    void setTint(Tint tint);
    void setSymbol(std::optional<SymbolName> symbol);
    QString text() const { return text_; }
    std::optional<SymbolName> symbol() const { return symbol_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont textFont() const;
    void changed();

    QString text_;
    Tint tint_;
    std::optional<SymbolName> symbol_;
};

} // namespace fenmarl
