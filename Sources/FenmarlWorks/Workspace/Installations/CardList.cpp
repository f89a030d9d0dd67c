/*
 * Builds a title row in which a stretch between the title and the trailing widget takes the spare
 * width.
 */
#include "FenmarlWorks/Workspace/Installations/CardList.hpp"

#include "FenmarlWorks/Widgets/Headings.hpp"

namespace fenmarl {

QHBoxLayout* blockTitleRow(const QString& title, QWidget* trailing, Qt::Alignment titleAlignment) {
    // Created without a parent: the caller must add the row to a layout or set it on a widget.
    auto* row = new QHBoxLayout;
    row->addWidget(blockTitle(title), 0, titleAlignment);
    row->addStretch(1);
    row->addWidget(trailing, 0, Qt::AlignVCenter);
    return row;
}

} // namespace fenmarl
