#include "FenmarlWorks/Workspace/Installations/ServiceTable.hpp"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Workspace/Installations/InstallationRules.hpp"
#include "FenmarlWorks/Workspace/Installations/RowDivider.hpp"
#include "FenmarlWorks/Workspace/Installations/RowText.hpp"
#include "FenmarlWorks/Workspace/Installations/ServiceActionsMenu.hpp"
#include "FenmarlWorks/Workspace/Installations/ServiceRow.hpp"

namespace fenmarl {

ServiceColumnHeader::ServiceColumnHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ServiceColumnHeader"));
    setFixedHeight(29);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(ServiceRow::inset, 0, ServiceRow::inset, 0);
    row->setSpacing(8);
    const QFont font = textStyleFont(*this, TextStyle::caption, QFont::DemiBold);
    QLabel* service = secondaryLabel(QStringLiteral("Service"), font, this);
    service->setMinimumWidth(104);
    row->addWidget(service, 1);
    QLabel* status = secondaryLabel(QStringLiteral("Status"), font, this);
    status->setFixedWidth(88);
    row->addWidget(status);
    QLabel* startup = secondaryLabel(QStringLiteral("Startup"), font, this);
    startup->setFixedWidth(78);
    row->addWidget(startup);
    controls_ = new QWidget(this);
    controls_->setFixedWidth(ServiceRow::controlsWidth);
    row->addWidget(controls_);
}

void ServiceColumnHeader::setShowsControls(bool shows) {
    controls_->setVisible(shows);
}

bool ServiceColumnHeader::showsControls() const {
    return !controls_->isHidden();
}

void ServiceColumnHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(AppColors::link().resolve(*this), 0.05));
}

ServiceTable::ServiceTable(WorkspaceModel& model, bool header, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("ServiceTable"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    if (header) {
        auto* titleRow = new QHBoxLayout;
        titleRow->addWidget(blockTitle(QStringLiteral("Services")));
        titleRow->addStretch(1);
        actionsMenu_ = new ServiceActionsMenu(model_, this);
        titleRow->addWidget(actionsMenu_, 0, Qt::AlignVCenter);
        stack->addLayout(titleRow);
    }

    auto* content = new QWidget;
    cardLayout_ = new QVBoxLayout(content);
    cardLayout_->setContentsMargins(0, 0, 0, 0);
    cardLayout_->setSpacing(0);
    columnHeader_ = new ServiceColumnHeader(content);
    cardLayout_->addWidget(columnHeader_);
    card_ = panel(content);
    card_->setParent(this);
    stack->addWidget(card_);

    installTool_ = new QPushButton(QStringLiteral("Install Tool"));
    installTool_->setObjectName(QStringLiteral("InstallTool"));
    CardActionStyle::install(*installTool_);
    setSymbolIcon(*installTool_, "plus", 13);
    empty_ = new EmptyPanel("server.rack", QString(), QString(), installTool_, this);
    stack->addWidget(empty_);
    connect(installTool_, &QPushButton::clicked, this, [this] {
        if (model_.scanning()) {
            return;
        }
        model_.setRequestedInstallCategory(category_);
        model_.setInstallSheet(true);
    });
    connect(&model_, &WorkspaceModel::scanningChanged, this, &ServiceTable::syncEmpty);
    rebuildRows();
}

void ServiceTable::setInstallations(std::vector<Installation> installations, ToolCategory category) {
    installations_ = std::move(installations);
    category_ = category;
    rebuildRows();
}

bool ServiceTable::showsControls() const {
    return fenmarl::showsControls(installations_);
}

void ServiceTable::rebuildRows() {
    const bool controls = showsControls();
    std::map<std::string, Entry> kept;
    std::vector<std::string> order;
    for (const Installation& installation : installations_) {
        const std::string id = installation.id();
        if (kept.contains(id)) {
            continue;
        }
        if (auto found = entries_.find(id); found != entries_.end()) {
            found->second.row->setInstallation(installation, controls);
            kept.emplace(id, found->second);
            entries_.erase(found);
        } else {
            kept.emplace(id, Entry{new ServiceRow(model_, installation, controls), new RowDivider});
        }
        order.push_back(id);
    }
    for (auto& [id, entry] : entries_) {
        delete entry.row;
        delete entry.divider;
    }
    entries_ = std::move(kept);
    order_ = std::move(order);
    // Re-seat the kept and new rows in the listed order, each under its divider.
    for (int index = 0; index < static_cast<int>(order_.size()); ++index) {
        const Entry& entry = entries_.at(order_[static_cast<std::size_t>(index)]);
        cardLayout_->removeWidget(entry.divider);
        cardLayout_->removeWidget(entry.row);
        cardLayout_->insertWidget(1 + 2 * index, entry.divider);
        cardLayout_->insertWidget(2 + 2 * index, entry.row);
    }
    columnHeader_->setShowsControls(controls);
    if (actionsMenu_ != nullptr) {
        actionsMenu_->setVisible(controls);
    }
    card_->setVisible(!installations_.empty());
    syncEmpty();
}

void ServiceTable::syncEmpty() {
    empty_->setVisible(installations_.empty());
    empty_->setTitle(emptyServicesTitle(category_));
    empty_->setDetail(model_.scanning() ? QStringLiteral("Homebrew discovery is in progress.")
                                        : QStringLiteral("Browse Homebrew to install a service Kestrow can manage."));
    installTool_->setEnabled(!model_.scanning());
}

std::vector<ServiceRow*> ServiceTable::rows() const {
    std::vector<ServiceRow*> rows;
    for (const std::string& id : order_) {
        rows.push_back(entries_.at(id).row);
    }
    return rows;
}

ServiceRow* ServiceTable::row(const std::string& id) const {
    const auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : found->second.row;
}

} // namespace fenmarl
