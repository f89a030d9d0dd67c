/*
 * Builds the two heading rows and the block title from shared parts: a WorkspaceMark tile, a
 * HeadingLabel and fonts derived from the widget they will appear in. The constructors do all the
 * layout work; later calls only replace text, and setDetail also shows or hides its label. Child
 * widgets belong to the Qt parent tree, so the stored pointers are plain references into it.
 */
#include "FenmarlWorks/Widgets/Headings.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "FenmarlWorks/Widgets/AccessibleHeading.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Widgets/WorkspaceMark.hpp"

namespace fenmarl {
namespace {

// Plain text format shows a detail containing angle brackets literally instead of letting QLabel
// detect it as rich text.
QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

SheetHeading::SheetHeading(const QString& title, SymbolName icon, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    mark_ = new WorkspaceMark(icon, 34, this);
    title_ = new HeadingLabel(title, this);
    title_->setFont(textStyleFont(*this, TextStyle::title2, QFont::Bold));
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    // Maximum makes the size hint the upper width limit, so a wider sheet leaves its spare room
    // outside the row.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

void SheetHeading::setTitle(const QString& title) {
    title_->setText(title);
}

QString SheetHeading::title() const {
    return title_->text();
}

WorkspaceHeading::WorkspaceHeading(const QString& title, const QString& detail, SymbolName icon, QWidget* actions,
                                   QWidget* parent)
    : QWidget(parent) {
    // Gaps are explicit items: Qt gives a stretch no spacing of its own, and the row keeps one gap
    // on each side of its flexible spacer.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new WorkspaceMark(icon, 42, this), 0, Qt::AlignVCenter);
    row->addSpacing(gap);

    column_ = new QWidget(this);
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    title_ = new HeadingLabel(title, column_);
    title_->setFont(systemFont(*this, 32, QFont::Bold));
    title_->setWordWrap(true);
    detail_ = secondaryLabel(detail, column_);
    detail_->setFont(textStyleFont(*this, TextStyle::callout));
    // A box layout skips a hidden widget together with its spacing, so without a detail the title
    // alone is centred against the tile.
    detail_->setVisible(!detail.isEmpty());
    column->addWidget(title_);
    column->addWidget(detail_);
    column_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // This is the only item with a stretch factor, so spare width goes here and long titles wrap
    // within it.
    row->addWidget(column_, 1, Qt::AlignVCenter);

    if (actions != nullptr) {
        row->addSpacing(2 * gap);
        actions->setParent(this);
        // Fixed holds the actions at their hinted width; their own vertical policy is kept.
        actions->setSizePolicy(QSizePolicy::Fixed, actions->sizePolicy().verticalPolicy());
        row->addWidget(actions, 0, Qt::AlignVCenter);
    }
    setMinimumHeight(minimumHeight);
}

void WorkspaceHeading::setTitle(const QString& title) {
    title_->setText(title);
}

void WorkspaceHeading::setDetail(const QString& detail) {
    detail_->setText(detail);
    detail_->setVisible(!detail.isEmpty());
}

// The label has no parent yet, so its font is derived from the label itself and the caller must
// place it in a parent or layout that will own it.
HeadingLabel* blockTitle(const QString& title) {
    auto* label = new HeadingLabel(title);
    label->setFont(systemFont(*label, 19, QFont::DemiBold));
    return label;
}

} // namespace fenmarl
