#include "FenmarlWorks/Workspace/Installations/RuntimeList.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Workspace/Installations/RowDivider.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimeRow.hpp"

namespace fenmarl {

RuntimeList::RuntimeList(WorkspaceModel& model, const QString& title, const QString& emptyText, bool compact,
                         QWidget* parent)
    : QWidget(parent), model_(model), title_(title), compact_(compact) {
    setObjectName(QStringLiteral("RuntimeList"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(9);
    auto* header = new QHBoxLayout;
    header->addWidget(blockTitle(title), 0, Qt::AlignVCenter);
    header->addStretch(1);
    // The chevron trails the text, so the label is drawn as text and glyph in one.
    viewAll_ = new QPushButton(QStringLiteral("View All  \u203A"), this);
    viewAll_->setObjectName(QStringLiteral("ViewAllRuntimes"));
    viewAll_->setAccessibleName(QStringLiteral("View All"));
    CardActionStyle::install(*viewAll_);
    header->addWidget(viewAll_, 0, Qt::AlignVCenter);
    connect(viewAll_, &QPushButton::clicked, this, [this] { model_.setSection(Section::runtimes); });
    stack->addLayout(header);

    auto* content = new QWidget;
    cardLayout_ = new QVBoxLayout(content);
    cardLayout_->setContentsMargins(0, 0, 0, 0);
    cardLayout_->setSpacing(0);
    card_ = panel(content);
    card_->setParent(this);
    stack->addWidget(card_);
    empty_ = new EmptyPanel("terminal", QStringLiteral("No installations to show"), emptyText, nullptr, this);
    stack->addWidget(empty_);
    rebuildRows();
}

void RuntimeList::setInstallations(std::vector<Installation> installations) {
    installations_ = std::move(installations);
    rebuildRows();
}

void RuntimeList::rebuildRows() {
    std::map<std::string, Entry> kept;
    std::vector<std::string> order;
    for (const Installation& installation : installations_) {
        const std::string id = installation.id();
        if (kept.contains(id)) {
            continue;
        }
        if (auto found = entries_.find(id); found != entries_.end()) {
            found->second.row->setInstallation(installation);
            kept.emplace(id, found->second);
            entries_.erase(found);
        } else {
            kept.emplace(id, Entry{new RuntimeRow(model_, installation), new RowDivider});
        }
        order.push_back(id);
    }
    for (auto& [id, entry] : entries_) {
        delete entry.row;
        delete entry.divider;
    }
    entries_ = std::move(kept);
    order_ = std::move(order);
    for (int index = 0; index < static_cast<int>(order_.size()); ++index) {
        const Entry& entry = entries_.at(order_[static_cast<std::size_t>(index)]);
        cardLayout_->removeWidget(entry.row);
        cardLayout_->removeWidget(entry.divider);
        cardLayout_->insertWidget(2 * index, entry.row);
        cardLayout_->insertWidget(2 * index + 1, entry.divider);
        // No rule after the last row.
        entry.divider->setVisible(index + 1 < static_cast<int>(order_.size()));
    }
    const bool empty = installations_.empty();
    card_->setVisible(!empty);
    empty_->setVisible(empty);
    viewAll_->setVisible(compact_ && !empty);
}

std::vector<RuntimeRow*> RuntimeList::rows() const {
    std::vector<RuntimeRow*> rows;
    for (const std::string& id : order_) {
        rows.push_back(entries_.at(id).row);
    }
    return rows;
}

RuntimeRow* RuntimeList::row(const std::string& id) const {
    const auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : found->second.row;
}

std::vector<QWidget*> RuntimeList::dividers() const {
    std::vector<QWidget*> shown;
    for (const std::string& id : order_) {
        if (QWidget* divider = entries_.at(id).divider; !divider->isHidden()) {
            shown.push_back(divider);
        }
    }
    return shown;
}

} // namespace fenmarl
