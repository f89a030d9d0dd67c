#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QVBoxLayout>

namespace fenmarl {

// Keeps one row widget per key in `layout`, in the order of `items`: a key seen before keeps its
// row (updated through `update`), so focus and hover survive a new snapshot; new keys get a row
// from `make`, and rows of vanished keys go (later, as one of them may be the sender of the click
// that caused the change).
template <typename Row, typename Item, typename Make, typename Update>
void syncKeyedRows(QVBoxLayout& layout, std::map<std::string, Row*>& rows,
                   const std::vector<std::pair<std::string, Item>>& items, Make make, Update update) {
    std::map<std::string, Row*> kept;
    for (const auto& [key, item] : items) {
        if (const auto found = rows.find(key); found != rows.end()) {
            update(*found->second, item);
            kept[key] = found->second;
            rows.erase(found);
        } else {
            kept[key] = make(item);
        }
    }
    for (const auto& [key, row] : rows) {
        layout.removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    int index = 0;
    for (const auto& [key, item] : items) {
        Row* row = kept[key];
        layout.removeWidget(row);
        layout.insertWidget(index++, row);
    }
    rows = std::move(kept);
}

} // namespace fenmarl
