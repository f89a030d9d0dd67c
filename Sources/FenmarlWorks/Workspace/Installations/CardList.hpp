#pragma once

#include <map>
#include <string>
#include <vector>

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlWorks/Workspace/Installations/RowDivider.hpp"

namespace fenmarl {

// A list's title row: the block title on the leading edge, placed in the row by `titleAlignment`
// (none fills the row's height), and `trailing` centred on the trailing edge.
QHBoxLayout* blockTitleRow(const QString& title, QWidget* trailing, Qt::Alignment titleAlignment = Qt::AlignVCenter);

// The rows of one card, one per installation id, each under a rule. Rows of ids still listed are
// kept and updated in place, so focus and open menus survive a change; the rest are deleted.
template <typename Row> class CardRows {
public:
    // The card's content: `header`, when given, on top with a rule under it; else no rule above the
    // first row.
    explicit CardRows(QWidget* header = nullptr) : content_(new QWidget), layout_(new QVBoxLayout(content_)) {
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
        if (header != nullptr) {
            layout_->addWidget(header);
        }
        first_ = layout_->count();
    }

    // What the card holds; its parent owns the rows.
    QWidget* content() const { return content_; }

    // Lists the rows of `installations` in order, the first of each id: `keep(row, installation)`
    // updates a kept row, `make(installation)` builds a new one.
    template <typename Make, typename Keep>
    void sync(const std::vector<Installation>& installations, Make make, Keep keep) {
        std::map<std::string, Entry> kept;
        std::vector<std::string> order;
        for (const Installation& installation : installations) {
            const std::string id = installation.id();
            if (kept.contains(id)) {
                continue;
            }
            if (auto found = entries_.find(id); found != entries_.end()) {
                keep(*found->second.row, installation);
                kept.emplace(id, found->second);
                entries_.erase(found);
            } else {
                kept.emplace(id, Entry{make(installation), new RowDivider});
            }
            order.push_back(id);
        }
        for (auto& [id, entry] : entries_) {
            delete entry.row;
            delete entry.divider;
        }
        entries_ = std::move(kept);
        order_ = std::move(order);
        // Re-seat the kept and new rows in the listed order, each under its rule.
        for (int index = 0; index < static_cast<int>(order_.size()); ++index) {
            const Entry& entry = entries_.at(order_[static_cast<std::size_t>(index)]);
            layout_->removeWidget(entry.divider);
            layout_->removeWidget(entry.row);
            layout_->insertWidget(first_ + 2 * index, entry.divider);
            layout_->insertWidget(first_ + 2 * index + 1, entry.row);
            entry.divider->setVisible(index > 0 || first_ > 0);
        }
    }

    // The rows in their order.
    std::vector<Row*> rows() const {
        std::vector<Row*> rows;
        for (const std::string& id : order_) {
            rows.push_back(entries_.at(id).row);
        }
        return rows;
    }

    Row* row(const std::string& id) const {
        const auto found = entries_.find(id);
        return found == entries_.end() ? nullptr : found->second.row;
    }

    // The rules shown, in order.
    std::vector<QWidget*> dividers() const {
        std::vector<QWidget*> shown;
        for (const std::string& id : order_) {
            if (QWidget* divider = entries_.at(id).divider; !divider->isHidden()) {
                shown.push_back(divider);
            }
        }
        return shown;
    }

private:
    struct Entry {
        Row* row;
        QWidget* divider;
    };

    QWidget* content_;
    QVBoxLayout* layout_;
    int first_ = 0;
    std::map<std::string, Entry> entries_;
    std::vector<std::string> order_;
};

} // namespace fenmarl
