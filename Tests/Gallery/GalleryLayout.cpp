/*
 * Arranges each caption and its content as one row of a two-column grid, and hands the caller a
 * widget that owns them all.
 */
#include <QGridLayout>
#include <QLabel>

#include "Gallery/Gallery.hpp"

namespace fenmarl::gallery {

std::unique_ptr<QWidget> captioned(const std::vector<std::pair<std::string, QWidget*>>& rows) {
    auto widget = std::make_unique<QWidget>();
    auto* grid = new QGridLayout(widget.get());
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    int row = 0;
    for (const auto& [caption, content] : rows) {
        auto* label = new QLabel(QString::fromStdString(caption));
        label->setForegroundRole(QPalette::PlaceholderText);
        grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        // The grid reparents the content, so each pointer may appear in only one row. The
        // alignment keeps it at its size hint instead of filling the cell.
        grid->addWidget(content, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
        ++row;
    }
    return widget;
}

} // namespace fenmarl::gallery
