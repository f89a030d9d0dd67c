/*
 * Builds the services page and keeps it in line with two sources: the workspace model for
 * installations and activity, and the view state for the chosen category. User input does not
 * change the widgets directly: the picker writes the view state, the refresh button calls the
 * model, and their signals lead back here. sync redoes the lists, counts and texts from scratch,
 * while syncBusy touches just the refresh button. The table follows the category, but the ready
 * count and the bulk menu look at the managed services as a whole.
 */
#include "FenmarlWorks/Workspace/Installations/ServicesPage.hpp"

#include <algorithm>

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/LastChecked.hpp"
#include "FenmarlWorks/Widgets/StatusPill.hpp"
#include "FenmarlWorks/Widgets/ToolCategoryPicker.hpp"
#include "FenmarlWorks/Widgets/WorkspaceViewState.hpp"
#include "FenmarlWorks/Workspace/Installations/CardList.hpp"
#include "FenmarlWorks/Workspace/Installations/InstallationRules.hpp"
#include "FenmarlWorks/Workspace/Installations/RowText.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimeList.hpp"
#include "FenmarlWorks/Workspace/Installations/ServiceActionsMenu.hpp"
#include "FenmarlWorks/Workspace/Installations/ServiceTable.hpp"

namespace fenmarl {
namespace {

constexpr int pickerMaximumWidth = 440;

// Decides whether an installation belongs in the lower list. One with a service is left out, since
// the page takes its table rows from the model's services, and so is one outside the category.
bool listedWithoutService(const Installation& installation, ToolCategory category) {
    if (installation.service.has_value() || !includes(category, installation.component)) {
        return false;
    }
    switch (installation.component) {
    case Component::nginx:
    case Component::apache:
    case Component::mysql:
    case Component::mariadb:
    case Component::percona:
    case Component::postgresql:
        return true;
    // PHP appears only under its own category: with the category all, a PHP installation without a
    // service is left out although nginx in the same state is listed.
    case Component::php:
        return category == ToolCategory::php;
    case Component::python:
    case Component::perl:
    case Component::composer:
        break;
    }
    return false;
}

} // namespace

// Depends on nothing but its arguments and keeps the order of the input; an empty input gives an
// empty result.
std::vector<Installation> ServicesPage::otherLocalInstallations(const std::vector<Installation>& installed,
                                                                ToolCategory category) {
    std::vector<Installation> others;
    std::ranges::copy_if(installed, std::back_inserter(others),
                         [category](const Installation& item) { return listedWithoutService(item, category); });
    return others;
}

ServicesPage::ServicesPage(WorkspaceModel& model, WorkspaceViewState& state, QWidget* parent)
    : QWidget(parent), model_(model), state_(state) {
    setObjectName(QStringLiteral("ServicesPage"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    refresh_ = new QPushButton(QStringLiteral("Refresh Status"));
    refresh_->setObjectName(QStringLiteral("RefreshStatus"));
    appGlassStyle(*refresh_);
    setSymbolIcon(*refresh_, "arrow.clockwise", 14);
    heading_ = new WorkspaceHeading(QStringLiteral("Services"), lastChecked(model_.servicesCheckedAt()), "gearshape.2",
                                    refresh_, this);
    stack->addWidget(heading_);
    connect(refresh_, &QPushButton::clicked, this, [this] {
        // Checked again at the click, so a refresh does not start while the model is busy even if
        // the button has not been disabled yet.
        if (!modelBusy(model_)) {
            model_.refreshServiceStatus();
        }
    });

    auto* filter = new QHBoxLayout;
    filter->setSpacing(10);
    picker_ = new ToolCategoryPicker(state_.serviceCategory(), true, false, this);
    picker_->setMaximumWidth(pickerMaximumWidth);
    filter->addWidget(picker_, 1, Qt::AlignLeft | Qt::AlignVCenter);
    filter->addStretch(0);
    ready_ = new StatusPill(QString(), Tint::secondary(), StatusPill::defaultSymbol, this);
    ready_->setObjectName(QStringLiteral("ReadyCount"));
    filter->addWidget(ready_, 0, Qt::AlignVCenter);
    stack->addLayout(filter);
    // Writes only the view state. The table is filtered when serviceCategoryChanged brings the new
    // value back to sync.
    connect(picker_, &ToolCategoryPicker::selectionChanged, this,
            [this] { state_.setServiceCategory(picker_->selection()); });

    // The table sits 10 below its title row: the page's 16 less the table's 6 pulled up.
    auto* managed = new QVBoxLayout;
    managed->setSpacing(10);
    actionsMenu_ = new ServiceActionsMenu(model_, this);
    managed->addLayout(blockTitleRow(QStringLiteral("Managed Services"), actionsMenu_));
    // Made without a header, because the page sets its own title row and menu above it.
    table_ = new ServiceTable(model_, false, this);
    managed->addWidget(table_);
    stack->addLayout(managed);

    others_ = new RuntimeList(model_, QStringLiteral("Other Local Installations"), QString(), false, this);
    others_->setObjectName(QStringLiteral("OtherLocalInstallations"));
    stack->addWidget(others_);
    stack->addStretch(1);

    // Data and category changes need the full sync. Operation and scanning changes affect only
    // whether a refresh may start, so they skip refilling the lists.
    connect(&model_, &WorkspaceModel::snapshotChanged, this, &ServicesPage::sync);
    connect(&model_, &WorkspaceModel::servicesCheckedAtChanged, this, &ServicesPage::sync);
    connect(&model_, &WorkspaceModel::operationChanged, this, &ServicesPage::syncBusy);
    connect(&model_, &WorkspaceModel::scanningChanged, this, &ServicesPage::syncBusy);
    connect(&state_, &WorkspaceViewState::serviceCategoryChanged, this, &ServicesPage::sync);
    // The signals report later changes only; this call fills the page with the present state.
    sync();
}

// Reads the model and the view state afresh and keeps no copy of its own, so it can run after any
// of the connected signals in any order.
void ServicesPage::sync() {
    const ToolCategory category = state_.serviceCategory();
    picker_->setSelection(category);
    heading_->setDetail(lastChecked(model_.servicesCheckedAt()));

    const std::vector<Installation> services = model_.services();
    std::vector<Installation> listed;
    std::ranges::copy_if(services, std::back_inserter(listed),
                         [category](const Installation& item) { return includes(category, item.component); });
    table_->setInstallations(std::move(listed), category);

    // Counts over the unfiltered services. With three services of which two are ready, the pill
    // reads "2 of 3 ready" whichever category is chosen.
    const auto readyCount = std::ranges::count_if(
        services, [](const Installation& item) { return rowState(item) == ServiceState::ready; });
    ready_->setVisible(!services.empty());
    ready_->setText(QStringLiteral("%1 of %2 ready").arg(readyCount).arg(services.size()));
    // A single ready service is enough for the positive tint, so "1 of 5 ready" has it and "0 of 5
    // ready" stays secondary.
    ready_->setTint(readyCount >= 1 ? Tint(AppColors::positive()) : Tint::secondary());
    // Tests the unfiltered services too, so the menu can stay visible while the chosen category
    // lists no controllable one.
    actionsMenu_->setVisible(std::ranges::any_of(services, controllable));

    std::vector<Installation> others = otherLocalInstallations(model_.snapshot().installed, category);
    // Visibility is decided before the vector is moved away on the next line, after which its
    // contents can no longer be relied on.
    others_->setVisible(!others.empty());
    others_->setInstallations(std::move(others));
    syncBusy();
}

void ServicesPage::syncBusy() {
    refresh_->setEnabled(!modelBusy(model_));
}

} // namespace fenmarl
