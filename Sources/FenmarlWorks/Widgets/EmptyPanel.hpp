#pragma once

#include <QString>

#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/Symbol.hpp"

class QLabel;

namespace fenmarl {

// The card shown where a page or list has nothing to show: the icon tile at 34, a semibold callout
// title over a secondary caption detail that wraps onto as many lines as it needs, and the
// caller's actions at their natural width, 13 points inside the card surface.
class EmptyPanel : public Panel {
    Q_OBJECT
public:
    static constexpr int gap = 12;
    static constexpr int spacerMinimum = 4;
    static constexpr int margin = 13;

    // `actions` may be null; the panel takes ownership.
    EmptyPanel(SymbolName icon, const QString& title, const QString& detail, QWidget* actions = nullptr,
               QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setDetail(const QString& detail);

private:
    QLabel* title_;
    QLabel* detail_;
};

} // namespace fenmarl
