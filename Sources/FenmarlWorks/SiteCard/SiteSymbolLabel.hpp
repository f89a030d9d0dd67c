#pragma once

#include <QString>
#include <QWidget>

#include "FenmarlWorks/Widgets/Symbol.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"

class QLabel;

namespace fenmarl {

class SymbolView;

// A label with its symbol before the text, both in the secondary colour, on one line.
class SiteSymbolLabel : public QWidget {
    Q_OBJECT
public:
    SiteSymbolLabel(SymbolName symbol, const QString& text, TextStyle style, QWidget* parent = nullptr);

    void setSymbol(SymbolName symbol);
    void setText(const QString& text);
    QString text() const;

private:
    SymbolView* symbol_;
    QLabel* text_;
};

} // namespace fenmarl
