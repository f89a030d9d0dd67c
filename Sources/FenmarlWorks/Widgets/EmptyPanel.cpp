/*
 * Lays out a row of icon tile, text column and optional actions, all built once in the
 * constructor; later calls change only the two texts.
 */
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/WorkspaceMark.hpp"

namespace fenmarl {

EmptyPanel::EmptyPanel(SymbolName icon, const QString& title, const QString& detail, QWidget* actions,
                       QWidget* parent)
    : Panel(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(margin, margin, margin, margin);
    row->setSpacing(0);
    row->addWidget(new WorkspaceMark(icon, 34, this), 0, Qt::AlignVCenter);
    row->addSpacing(gap);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    title_ = new QLabel(title, this);
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    title_->setFont(textStyleFont(*this, TextStyle::callout, QFont::DemiBold));
    detail_ = new QLabel(detail, this);
    detail_->setTextFormat(Qt::PlainText);
    detail_->setWordWrap(true);
    // A palette role rather than a fixed colour, so the detail follows palette changes.
    detail_->setForegroundRole(QPalette::PlaceholderText);
    detail_->setFont(textStyleFont(*this, TextStyle::caption));
    column->addWidget(title_);
    column->addWidget(detail_);
    // Stretch 1 gives the texts the width that the tile, gaps and actions leave. The spacing after
    // them is 12 + 4 = 16 without actions and 28 with them.
    row->addLayout(column, 1);

    // The flexible spacer between the texts and the actions is never shorter than 4.
    row->addSpacing(gap + spacerMinimum + (actions != nullptr ? gap : 0));
    if (actions != nullptr) {
        actions->setParent(this);
        // Fixed holds the actions at their hinted width, so long texts wrap instead of squeezing
        // them; their vertical policy is kept.
        actions->setSizePolicy(QSizePolicy::Fixed, actions->sizePolicy().verticalPolicy());
        row->addWidget(actions, 0, Qt::AlignVCenter);
    }
}

// A longer title can wrap onto more lines and so raise the height the panel needs.
void EmptyPanel::setTitle(const QString& title) {
    title_->setText(title);
}

void EmptyPanel::setDetail(const QString& detail) {
    detail_->setText(detail);
}

} // namespace fenmarl
