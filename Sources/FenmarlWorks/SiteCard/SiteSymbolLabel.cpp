/*
 * Puts a symbol and a plain-text label in one row. Both are built once in the constructor, and the
 * setters only change their content. The accessible name follows the text on each setText.
 */
#include "FenmarlWorks/SiteCard/SiteSymbolLabel.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "FenmarlWorks/Widgets/SymbolView.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {

SiteSymbolLabel::SiteSymbolLabel(SymbolName symbol, const QString& text, TextStyle style, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    text_ = new QLabel(text, this);
    text_->setTextFormat(Qt::PlainText);
    text_->setFont(textStyleFont(*this, style));
    text_->setForegroundRole(QPalette::PlaceholderText);
    // The symbol is sized at 0.8 of the text's line height, so the label must have its font first:
    // a height of 15 gives 12.
    symbol_ = new SymbolView(symbol, text_->fontMetrics().height() * 0.8, Tint::secondary(), this);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void SiteSymbolLabel::setSymbol(SymbolName symbol) {
    symbol_->setSymbol(symbol);
}

void SiteSymbolLabel::setText(const QString& text) {
    text_->setText(text);
    setAccessibleName(text);
}

QString SiteSymbolLabel::text() const {
    return text_->text();
}

} // namespace fenmarl
