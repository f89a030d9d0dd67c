/*
 * Shows the installations as one row per id, or a line of text when there are none. sync picks
 * which of the two is visible, then syncRows matches the row widgets to the new list, and
 * syncScrolling sizes the scroll area last because it measures those rows. rowsByID_ finds a row
 * to reuse, while order_ keeps the display order.
 */
#include "FenmarlWorks/ServiceStatusMenu/ServiceStatusList.hpp"

#include <algorithm>
#include <set>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "FenmarlWorks/ServiceStatusMenu/ServiceStatusRow.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {

namespace {

constexpr int emptyPadding = 4;

} // namespace

ServiceStatusList::ServiceStatusList(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    empty_ = new QLabel;
    empty_->setObjectName(QStringLiteral("ServiceStatusEmpty"));
    empty_->setFont(textStyleFont(*this, TextStyle::callout));
    empty_->setForegroundRole(QPalette::PlaceholderText);
    empty_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    empty_->setContentsMargins(0, emptyPadding, 0, emptyPadding);
    layout->addWidget(empty_);

    rowsHost_ = new QWidget;
    rowsHost_->setObjectName(QStringLiteral("ServiceStatusRows"));
    rowsHost_->setAutoFillBackground(false);
    rowsLayout_ = new QVBoxLayout(rowsHost_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    // The stretch stays last, since rows are inserted before it, and takes up spare height so they
    // sit at the top.
    rowsLayout_->addStretch(1);

    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("ServiceStatusScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setWidget(rowsHost_);
    layout->addWidget(scroll_);
}

// The scanning flag changes just the text of the empty line, so a rescan with services present
// leaves the rows on screen.
void ServiceStatusList::sync(const std::vector<Installation>& services, bool scanning) {
    empty_->setText(scanning ? QStringLiteral("Checking local services\u2026")
                             : QStringLiteral("No monitored services found"));
    empty_->setVisible(services.empty());
    scroll_->setVisible(!services.empty());
    syncRows(services);
    syncScrolling(services.size());
}

// at() finds a row for each id because syncRows fills order_ and rowsByID_ with the same ids.
std::vector<ServiceStatusRow*> ServiceStatusList::rows() const {
    std::vector<ServiceStatusRow*> rows;
    for (const std::string& id : order_) {
        rows.push_back(rowsByID_.at(id));
    }
    return rows;
}

// Deletes rows whose id is gone, then walks the services and puts each row at its position. With
// rows A, B, C and services C, A, row B is deleted, C moves to 0 and A is already at 1. A new row
// has index -1, so it is inserted. A repeated id is skipped without advancing position, so its
// first entry wins.
void ServiceStatusList::syncRows(const std::vector<Installation>& services) {
    std::set<std::string> present;
    for (const Installation& installation : services) {
        present.insert(installation.id());
    }
    for (auto it = rowsByID_.begin(); it != rowsByID_.end();) {
        if (present.count(it->first) == 0) {
            delete it->second;
            it = rowsByID_.erase(it);
        } else {
            ++it;
        }
    }
    order_.clear();
    int position = 0;
    for (const Installation& installation : services) {
        const std::string id = installation.id();
        if (std::find(order_.begin(), order_.end(), id) != order_.end()) {
            continue; // one row per identity
        }
        auto found = rowsByID_.find(id);
        ServiceStatusRow* row = nullptr;
        if (found == rowsByID_.end()) {
            row = new ServiceStatusRow(installation);
            rowsByID_.emplace(id, row);
        } else {
            row = found->second;
            row->sync(installation);
        }
        // Moving a row within the layout keeps the widget, and with it focus and hover.
        if (rowsLayout_->indexOf(row) != position) {
            rowsLayout_->removeWidget(row);
            rowsLayout_->insertWidget(position, row);
        }
        // A new row is shown now rather than on the layout's deferred show, so the height set
        // below counts it.
        row->setVisible(true);
        order_.push_back(id);
        ++position;
    }
}

void ServiceStatusList::syncScrolling(std::size_t count) {
    scrolls_ = count >= static_cast<std::size_t>(scrollingFrom);
    scroll_->setVerticalScrollBarPolicy(scrolls_ ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Activating the layout applies the row changes now, so sizeHint() measures the current rows.
    // Below scrollingFrom the area is as tall as its rows; from that count on it keeps a fixed
    // height.
    rowsLayout_->activate();
    const int height = scrolls_ ? scrollHeight : rowsHost_->sizeHint().height();
    scroll_->setFixedHeight(height);
}

} // namespace fenmarl
