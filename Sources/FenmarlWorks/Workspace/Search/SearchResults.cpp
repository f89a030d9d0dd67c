#include "FenmarlWorks/Workspace/Search/SearchResults.hpp"

#include <set>
#include <unordered_map>

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/SiteCard/SiteCard.hpp"
#include "FenmarlWorks/SiteCard/SymbolIcon.hpp"
#include "FenmarlWorks/Widgets/SectionSymbol.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Workspace/Installations/RowDivider.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimeRow.hpp"

namespace fenmarl {
namespace {

// Made hidden, so adding it to a shown layout does not show it before the query asks for it.
template <typename W> W* hidden(W* widget) {
    widget->setVisible(false);
    return widget;
}

} // namespace

SearchResults::SearchResults(WorkspaceModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("SearchResults");
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(19);

    noMatches_ = new EmptyPanel("magnifyingglass", "No matches", "Try a tool name, formula, site hostname, or section.",
                                nullptr, this);
    noMatches_->setObjectName("NoMatches");
    stack_->addWidget(noMatches_);

    toolsBlock_ = new QWidget(this);
    toolsBlock_->setObjectName("SearchTools");
    auto* tools = new QVBoxLayout(toolsBlock_);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(9);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(blockTitle("Tools"));
    titleRow->addStretch(1);
    tools->addLayout(titleRow);
    auto* rows = new QWidget;
    toolRows_ = new QVBoxLayout(rows);
    toolRows_->setContentsMargins(0, 0, 0, 0);
    toolRows_->setSpacing(0);
    tools->addWidget(panel(rows));
    stack_->addWidget(toolsBlock_);

    sitesBox_ = new QWidget(this);
    sites_ = new QVBoxLayout(sitesBox_);
    sites_->setContentsMargins(0, 0, 0, 0);
    sites_->setSpacing(19);
    stack_->addWidget(sitesBox_);

    for (const Section section : allSections()) {
        stack_->addWidget(pageButton(section), 0, Qt::AlignLeft);
    }

    buildTimer_.setSingleShot(true);
    buildTimer_.setInterval(0);
    connect(&buildTimer_, &QTimer::timeout, this, &SearchResults::build);
    connect(&model_, &WorkspaceModel::searchChanged, this, &SearchResults::sync);
    connect(&model_, &WorkspaceModel::snapshotChanged, this, &SearchResults::sourcesChanged);
    connect(&model_, &WorkspaceModel::preferencesChanged, this, &SearchResults::sourcesChanged);
    sourcesChanged();
}

QPushButton* SearchResults::pageButton(Section section) {
    auto* button = new QPushButton(QString::fromStdString(rawValue(section)), this);
    button->setObjectName(QString::fromStdString("SearchPage-" + rawValue(section)));
    CardActionStyle::install(*button);
    setButtonSymbol(*button, sectionSymbol(section));
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, section] {
        model_.setSearch({});
        model_.setSection(section);
    });
    pages_[section] = button;
    return button;
}

void SearchResults::sourcesChanged() {
    // Tools: keep the slot of every installation still there, in the snapshot's order.
    std::unordered_map<std::string, ToolSlot> oldTools;
    for (ToolSlot& slot : tools_) {
        oldTools.emplace(slot.id, slot);
    }
    std::vector<ToolSlot> tools;
    for (const Installation& installation : model_.snapshot().installed) {
        ToolSlot slot{.id = installation.id()};
        if (const auto kept = oldTools.find(slot.id); kept != oldTools.end()) {
            slot = kept->second;
            oldTools.erase(kept);
            if (slot.row) {
                slot.row->setInstallation(installation);
            }
        }
        tools.push_back(slot);
    }
    for (auto& [id, slot] : oldTools) {
        delete slot.row;
        delete slot.divider;
    }
    tools_ = std::move(tools);
    while (toolRows_->takeAt(0)) {
    }
    for (const ToolSlot& slot : tools_) {
        if (slot.row) {
            toolRows_->addWidget(slot.row);
            toolRows_->addWidget(slot.divider);
        }
    }

    // Sites, the same way, in the stored order.
    std::map<Uuid, SiteSlot> oldSites;
    for (SiteSlot& slot : siteSlots_) {
        oldSites.emplace(slot.id, slot);
    }
    std::vector<SiteSlot> sites;
    for (const Project& project : model_.preferences().projects) {
        SiteSlot slot{.id = project.id};
        if (const auto kept = oldSites.find(slot.id); kept != oldSites.end()) {
            slot = kept->second;
            oldSites.erase(kept);
            if (slot.card) {
                slot.card->setProject(project);
            }
        }
        sites.push_back(slot);
    }
    for (auto& [id, slot] : oldSites) {
        delete slot.card;
    }
    siteSlots_ = std::move(sites);
    while (sites_->takeAt(0)) {
    }
    for (const SiteSlot& slot : siteSlots_) {
        if (slot.card) {
            sites_->addWidget(slot.card);
        }
    }
    sync();
}

void SearchResults::sync() {
    matches_ = matchWorkspace(searchQuery(model_.search()), model_.snapshot().installed, model_.preferences().projects);
    build();
}

void SearchResults::buildTool(std::size_t index) {
    int position = 0;
    for (std::size_t before = 0; before < index; ++before) {
        position += tools_[before].row ? 2 : 0;
    }
    ToolSlot& slot = tools_[index];
    slot.row = hidden(new RuntimeRow(model_, model_.snapshot().installed[index]));
    slot.divider = hidden(new RowDivider);
    toolRows_->insertWidget(position, slot.row);
    toolRows_->insertWidget(position + 1, slot.divider);
    // Shown here, inside the build budget: the first show polishes the whole row.
    slot.row->setVisible(true);
    slot.divider->setVisible(true);
}

void SearchResults::buildSite(std::size_t index) {
    int position = 0;
    for (std::size_t before = 0; before < index; ++before) {
        position += siteSlots_[before].card ? 1 : 0;
    }
    SiteSlot& slot = siteSlots_[index];
    slot.card = hidden(new SiteCard(model_, model_.preferences().projects[index]));
    sites_->insertWidget(position, slot.card);
    slot.card->setVisible(true);
}

void SearchResults::build() {
    QElapsedTimer clock;
    clock.start();
    bool done = true;
    const auto spent = [&] { return clock.elapsed() >= buildBudgetMilliseconds; };
    for (const std::size_t index : matches_.tools) {
        if (!tools_[index].row) {
            if (spent()) {
                done = false;
                break;
            }
            buildTool(index);
        }
    }
    for (const std::size_t index : matches_.sites) {
        if (done && !siteSlots_[index].card) {
            if (spent()) {
                done = false;
                break;
            }
            buildSite(index);
        }
    }
    building_ = !done;
    if (building_) {
        buildTimer_.start();
    }
    showMatches();
}

void SearchResults::showMatches() {
    const std::set<std::size_t> tools(matches_.tools.begin(), matches_.tools.end());
    RowDivider* lastDivider = nullptr;
    for (std::size_t index = 0; index < tools_.size(); ++index) {
        const ToolSlot& slot = tools_[index];
        if (!slot.row) {
            continue;
        }
        const bool shown = tools.contains(index);
        slot.row->setVisible(shown);
        slot.divider->setVisible(shown);
        if (shown) {
            lastDivider = slot.divider;
        }
    }
    if (lastDivider) {
        lastDivider->setVisible(false);
    }
    const std::set<std::size_t> sites(matches_.sites.begin(), matches_.sites.end());
    for (std::size_t index = 0; index < siteSlots_.size(); ++index) {
        if (siteSlots_[index].card) {
            siteSlots_[index].card->setVisible(sites.contains(index));
        }
    }
    const std::set<Section> pages(matches_.pages.begin(), matches_.pages.end());
    for (const auto& [section, button] : pages_) {
        button->setVisible(pages.contains(section));
    }
    noMatches_->setVisible(matches_.empty());
    toolsBlock_->setVisible(!matches_.tools.empty());
    sitesBox_->setVisible(!matches_.sites.empty());
}

std::vector<RuntimeRow*> SearchResults::toolRows() const {
    std::vector<RuntimeRow*> rows;
    for (const ToolSlot& slot : tools_) {
        if (slot.row && slot.row->isVisibleTo(this)) {
            rows.push_back(slot.row);
        }
    }
    return rows;
}

std::vector<SiteCard*> SearchResults::siteCards() const {
    std::vector<SiteCard*> cards;
    for (const SiteSlot& slot : siteSlots_) {
        if (slot.card && slot.card->isVisibleTo(this)) {
            cards.push_back(slot.card);
        }
    }
    return cards;
}

std::vector<QPushButton*> SearchResults::pageButtons() const {
    std::vector<QPushButton*> buttons;
    for (const auto& [section, button] : pages_) {
        if (button->isVisibleTo(this)) {
            buttons.push_back(button);
        }
    }
    return buttons;
}

} // namespace fenmarl
