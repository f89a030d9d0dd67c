/*
 * Builds the page of runtime lists and project environments and keeps it in step with the model
 * and the view state. Changes of the snapshot, the busy state or the category run sync, which
 * filters the installations, splits them over the group lists and hides the empty ones.
 * Environment changes run syncEnvironments, which reuses unchanged cards and replaces the others.
 * The picker and the install button do not touch the lists; they write to the state or the model
 * and let the signals do the rest.
 */
#include "FenmarlWorks/Workspace/Installations/RuntimesPage.hpp"

#include <algorithm>

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/ToolCategoryPicker.hpp"
#include "FenmarlWorks/Widgets/WorkspaceViewState.hpp"
#include "FenmarlWorks/Workspace/Installations/EnvironmentCard.hpp"
#include "FenmarlWorks/Workspace/Installations/InstallationRules.hpp"
#include "FenmarlWorks/Workspace/Installations/RowText.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimeList.hpp"

namespace fenmarl {
namespace {

constexpr int pickerMaximumWidth = 440;
// The order here is the page order, and groups_ holds the matching list at the same index. sync()
// relies on that pairing.
constexpr ToolCategory groupCategories[] = {ToolCategory::php, ToolCategory::developerTools, ToolCategory::databases};

} // namespace

std::vector<Installation> RuntimesPage::runtimes(const std::vector<Installation>& installed, ToolCategory category) {
    std::vector<Installation> listed;
    std::ranges::copy_if(installed, std::back_inserter(listed), [category](const Installation& item) {
        // Web servers are excluded by component, so they stay out whatever the category includes.
        return item.component != Component::nginx && item.component != Component::apache &&
               includes(category, item.component);
    });
    return listed;
}

RuntimesPage::RuntimesPage(WorkspaceModel& model, WorkspaceViewState& state, QWidget* parent)
    : QWidget(parent), model_(model), state_(state) {
    setObjectName(QStringLiteral("RuntimesPage"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    install_ = new QPushButton(QStringLiteral("Install Runtime"));
    install_->setObjectName(QStringLiteral("InstallRuntime"));
    appProminentStyle(*install_);
    setSymbolIcon(*install_, "plus", 14);
    stack->addWidget(new WorkspaceHeading(QStringLiteral("Runtimes"),
                                          QStringLiteral("Interpreters, developer tools, and database installations"),
                                          "square.stack.3d.up", install_, this));
    connect(install_, &QPushButton::clicked, this, [this] {
        // The enabled state dates from the last sync(), so the model is asked again at the moment
        // of the click.
        if (modelBusy(model_)) {
            return;
        }
        const ToolCategory category = state_.runtimeCategory();
        // The sheet gets a concrete category, with All turned into PHP. It is stored before the
        // sheet flag is set, so code reacting to the flag finds the category in place.
        model_.setRequestedInstallCategory(category == ToolCategory::all ? ToolCategory::php : category);
        model_.setInstallSheet(true);
    });

    picker_ = new ToolCategoryPicker(state_.runtimeCategory(), false, true, this);
    picker_->setMaximumWidth(pickerMaximumWidth);
    stack->addWidget(picker_, 0, Qt::AlignLeft);
    // The picker only writes the state. The state's change signal then runs sync(), which sets the
    // picker and the lists from it, so a category changed elsewhere takes the same path.
    connect(picker_, &ToolCategoryPicker::selectionChanged, this,
            [this] { state_.setRuntimeCategory(picker_->selection()); });

    for (const ToolCategory category : groupCategories) {
        auto* list = new RuntimeList(model_, QString::fromStdString(title(category)),
                                     QStringLiteral("No runtime installations matched discovery."), false, this);
        groups_.push_back(list);
        stack->addWidget(list);
    }
    noMatches_ = new EmptyPanel("terminal", QStringLiteral("No matching installations"),
                                QStringLiteral("Choose another category or install a runtime to get started."), nullptr,
                                this);
    noMatches_->setObjectName(QStringLiteral("NoMatchingInstallations"));
    stack->addWidget(noMatches_);

    environmentsLayout_ = new QVBoxLayout;
    environmentsLayout_->setSpacing(9);
    environmentsLayout_->addWidget(blockTitle(QStringLiteral("Project Environments")));
    noEnvironments_ = new EmptyPanel("folder", QStringLiteral("No project environments discovered"),
                                     QStringLiteral("Looks for .venv, venv, or Perl local libraries in registered projects."),
                                     nullptr, this);
    environmentsLayout_->addWidget(noEnvironments_);
    stack->addLayout(environmentsLayout_);
    stack->addStretch(1);

    connect(&model_, &WorkspaceModel::snapshotChanged, this, &RuntimesPage::sync);
    connect(&model_, &WorkspaceModel::operationChanged, this, &RuntimesPage::sync);
    connect(&model_, &WorkspaceModel::scanningChanged, this, &RuntimesPage::sync);
    connect(&model_, &WorkspaceModel::environmentsChanged, this, &RuntimesPage::syncEnvironments);
    connect(&state_, &WorkspaceViewState::runtimeCategoryChanged, this, &RuntimesPage::sync);
    sync();
    syncEnvironments();
}

void RuntimesPage::sync() {
    const ToolCategory category = state_.runtimeCategory();
    picker_->setSelection(category);
    install_->setEnabled(!modelBusy(model_));
    const std::vector<Installation> filtered = runtimes(model_.snapshot().installed, category);
    for (std::size_t index = 0; index < groups_.size(); ++index) {
        std::vector<Installation> members;
        // Splits the filtered installations by group. With the PHP category chosen, a database was
        // already dropped by runtimes(), so the databases list gets no members and is hidden.
        std::ranges::copy_if(filtered, std::back_inserter(members), [index](const Installation& item) {
            return includes(groupCategories[index], item.component);
        });
        // The visibility must be read off first, because the next line moves the members away.
        groups_[index]->setVisible(!members.empty());
        groups_[index]->setInstallations(std::move(members));
    }
    noMatches_->setVisible(filtered.empty());
}

// Reconciles the cards with the model's environments by id. Cards that can stay move from cards_
// to kept, new ones are added to kept, and whatever remains in cards_ at the end is outdated.
void RuntimesPage::syncEnvironments() {
    std::map<std::string, EnvironmentCard*> kept;
    std::vector<std::string> order;
    for (const RuntimeEnvironment& environment : model_.environments()) {
        const std::string id = environment.id();
        // The first environment with an id wins; later ones with the same id get no card.
        if (kept.contains(id)) {
            continue;
        }
        auto found = cards_.find(id);
        if (found != cards_.end() && found->second->environment() == environment) {
            kept.emplace(id, found->second);
            // Taking the entry out of cards_ protects the reused card from the deletion below.
            cards_.erase(found);
        } else {
            // Also reached when the id is known but the environment differs. The old card then
            // stays in cards_ and is deleted below, while this one takes its place.
            kept.emplace(id, new EnvironmentCard(model_, environment, this));
        }
        order.push_back(id);
    }
    // This has to run before cards_ is overwritten, or the pointers to the outdated cards would be
    // lost. A deleted widget leaves its layout by itself.
    for (auto& [id, card] : cards_) {
        delete card;
    }
    cards_ = std::move(kept);
    cardOrder_ = std::move(order);
    for (int index = 0; index < static_cast<int>(cardOrder_.size()); ++index) {
        EnvironmentCard* card = cards_.at(cardOrder_[static_cast<std::size_t>(index)]);
        // Taking the card out first lets a reused one move to a new place; for a card just created
        // this does nothing.
        environmentsLayout_->removeWidget(card);
        // Positions 0 and 1 hold the title and the empty panel, so three cards land at 2, 3 and 4.
        // A widget added ahead of the cards would shift this offset.
        environmentsLayout_->insertWidget(2 + index, card);
    }
    noEnvironments_->setVisible(cardOrder_.empty());
}

// The map is sorted by id, so the display order has to come from cardOrder_. The two are replaced
// together, which is why at() finds each id.
std::vector<EnvironmentCard*> RuntimesPage::environmentCards() const {
    std::vector<EnvironmentCard*> cards;
    for (const std::string& id : cardOrder_) {
        cards.push_back(cards_.at(id));
    }
    return cards;
}

} // namespace fenmarl
