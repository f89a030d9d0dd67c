#include "FenmarlWorks/Workspace/Search/SearchResults.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/SiteCard/SiteCard.hpp"
#include "FenmarlWorks/SiteCard/SymbolIcon.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/SectionSymbol.hpp"
#include "FenmarlWorks/Workspace/Installations/RowDivider.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimeRow.hpp"

namespace fenmarl {
namespace {

// Made hidden, so adding it to a shown layout does not show it before the query asks for it.
template <typename W> W* hidden(W* widget) {
    widget->setVisible(false);
    return widget;
}

// Shown past the bottom of the visible area, so a short scroll finds its rows ready.
constexpr int lookAhead = 120;
// The space between two site cards.
constexpr int cardSpacing = 19;

// Takes every item out of `layout` and puts `rest` back as its last.
void clearKeeping(QVBoxLayout& layout, QSpacerItem* rest) {
    while (QLayoutItem* item = layout.takeAt(0)) {
        // A widget's item only; the widget stays.
        if (item != rest) {
            delete item;
        }
    }
    layout.addItem(rest);
}

// The height a box layout `width` wide gives `widget` once it is shown (a hidden one has none in
// the layout yet): its height for that width, or its size hint, within its minimum and maximum (a
// row's minimum height is above its hint).
int laidOutHeight(const QWidget& widget, int width) {
    const int wanted = widget.hasHeightForWidth()
                           ? widget.heightForWidth(width)
                           : std::max(widget.sizeHint().height(), widget.minimumSizeHint().height());
    return std::clamp(wanted, widget.minimumHeight(), widget.maximumHeight());
}

// Makes `rest`, the spacer at the end of `layout`, shorter by `height`, down to nothing.
void giveUp(QVBoxLayout& layout, QSpacerItem& rest, int height) {
    rest.changeSize(0, std::max(0, rest.sizeHint().height() - height), QSizePolicy::Minimum, QSizePolicy::Fixed);
    layout.invalidate();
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
    toolsRest_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    toolRows_->addItem(toolsRest_);
    tools->addWidget(panel(rows));
    stack_->addWidget(toolsBlock_);

    sitesBox_ = new QWidget(this);
    sites_ = new QVBoxLayout(sitesBox_);
    sites_->setContentsMargins(0, 0, 0, 0);
    sites_->setSpacing(cardSpacing);
    sitesRest_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    sites_->addItem(sitesRest_);
    stack_->addWidget(sitesBox_);

    for (const Section section : allSections()) {
        stack_->addWidget(pageButton(section), 0, Qt::AlignLeft);
    }
    // Height beyond the results' own goes below them, so rows keep their height in the turn between
    // a new query and the layout that follows it.
    stack_->addStretch(1);

    buildTimer_.setSingleShot(true);
    buildTimer_.setInterval(0);
    connect(&buildTimer_, &QTimer::timeout, this, [this] { build(); });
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
    clearKeeping(*toolRows_, toolsRest_);
    for (const ToolSlot& slot : tools_) {
        if (slot.row) {
            toolRows_->insertWidget(toolRows_->count() - 1, slot.row);
            toolRows_->insertWidget(toolRows_->count() - 1, slot.divider);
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
    clearKeeping(*sites_, sitesRest_);
    for (const SiteSlot& slot : siteSlots_) {
        if (slot.card) {
            sites_->insertWidget(sites_->count() - 1, slot.card);
        }
    }
    texts_ = searchTexts(model_.snapshot().installed, model_.preferences().projects);
    sync();
}

void SearchResults::sync() {
    matches_ = matchWorkspace(searchQuery(model_.search()), texts_);
    shownTools_ = 0;
    shownSites_ = 0;
    hideUnmatched();
    showBlocks();
    // The keystroke itself only shows the rows and cards it keeps or already has; making new ones
    // waits for the following turns, each within the build budget.
    build(0);
}

void SearchResults::buildTool(std::size_t index) {
    int position = 0;
    for (std::size_t before = 0; before < index; ++before) {
        position += tools_[before].row ? 2 : 0;
    }
    ToolSlot& slot = tools_[index];
    slot.row = hidden(new RuntimeRow(model_, model_.snapshot().installed[index]));
    slot.row->installEventFilter(this);
    slot.divider = hidden(new RowDivider);
    toolRows_->insertWidget(position, slot.row);
    toolRows_->insertWidget(position + 1, slot.divider);
    // A row made later than the ones above it still follows them when tabbing.
    for (std::size_t before = index; before-- > 0;) {
        if (tools_[before].row) {
            setTabOrder(tools_[before].row, slot.row);
            break;
        }
    }
}

void SearchResults::buildSite(std::size_t index) {
    int position = 0;
    for (std::size_t before = 0; before < index; ++before) {
        position += siteSlots_[before].card ? 1 : 0;
    }
    SiteSlot& slot = siteSlots_[index];
    slot.card = hidden(new SiteCard(model_, model_.preferences().projects[index]));
    sites_->insertWidget(position, slot.card);
}

void SearchResults::hideUnmatched() {
    std::vector<bool> found(tools_.size(), false);
    for (const std::size_t index : matches_.tools) {
        found[index] = true;
    }
    for (std::size_t index = 0; index < tools_.size(); ++index) {
        if (tools_[index].row && !found[index]) {
            tools_[index].row->setVisible(false);
            tools_[index].divider->setVisible(false);
        }
    }
    holdTools();
    found.assign(siteSlots_.size(), false);
    for (const std::size_t index : matches_.sites) {
        found[index] = true;
    }
    for (std::size_t index = 0; index < siteSlots_.size(); ++index) {
        if (siteSlots_[index].card && !found[index]) {
            siteSlots_[index].card->setVisible(false);
        }
    }
    holdSites();
}

void SearchResults::showBlocks() {
    const std::set<Section> pages(matches_.pages.begin(), matches_.pages.end());
    for (const auto& [section, button] : pages_) {
        button->setVisible(pages.contains(section));
    }
    noMatches_->setVisible(matches_.empty());
    toolsBlock_->setVisible(!matches_.tools.empty());
    sitesBox_->setVisible(!matches_.sites.empty());
}

void SearchResults::revealTool(std::size_t index) {
    const ToolSlot& slot = tools_[index];
    if (!slot.row->isHidden()) {
        return;
    }
    // The row and then its divider each take their height from the spacer just before they are
    // shown. The first show, inside the build budget, also polishes the whole row.
    const int width = toolRows_->contentsRect().width();
    // The row on screen above it, if it was the last, has its divider back first.
    for (std::size_t before = index; before-- > 0;) {
        const ToolSlot& above = tools_[before];
        if (above.row && !above.row->isHidden()) {
            if (above.divider->isHidden()) {
                giveUp(*toolRows_, *toolsRest_, laidOutHeight(*above.divider, width));
                above.divider->setVisible(true);
            }
            break;
        }
    }
    giveUp(*toolRows_, *toolsRest_, laidOutHeight(*slot.row, width));
    slot.row->setVisible(true);
    const bool rowsFollow = std::any_of(tools_.begin() + static_cast<std::ptrdiff_t>(index) + 1, tools_.end(),
                                        [](const ToolSlot& after) { return after.row && !after.row->isHidden(); });
    if (rowsFollow || toolsRest_->sizeHint().height() > 0) {
        giveUp(*toolRows_, *toolsRest_, laidOutHeight(*slot.divider, width));
        slot.divider->setVisible(true);
    }
}

void SearchResults::revealSite(std::size_t index) {
    const SiteSlot& slot = siteSlots_[index];
    if (!slot.card->isHidden()) {
        return;
    }
    // A card after another also takes the spacing before it.
    const int spacing = sitesOnScreen() == 0 ? 0 : cardSpacing;
    giveUp(*sites_, *sitesRest_, laidOutHeight(*slot.card, sites_->contentsRect().width()) + spacing);
    slot.card->setVisible(true);
}

void SearchResults::hideBeyondShown() {
    std::vector<bool> shown(tools_.size(), false);
    for (std::size_t rank = 0; rank < shownTools_; ++rank) {
        shown[matches_.tools[rank]] = true;
    }
    const ToolSlot* last = nullptr;
    for (std::size_t index = 0; index < tools_.size(); ++index) {
        const ToolSlot& slot = tools_[index];
        if (slot.row && !slot.row->isHidden()) {
            if (shown[index]) {
                last = &slot;
            } else {
                slot.row->setVisible(false);
                slot.divider->setVisible(false);
            }
        }
    }
    // The last row shown has a divider only when a spacer for more rows follows it.
    if (last && shownTools_ == matches_.tools.size()) {
        last->divider->setVisible(false);
    } else if (last && last->divider->isHidden()) {
        giveUp(*toolRows_, *toolsRest_, laidOutHeight(*last->divider, toolRows_->contentsRect().width()));
        last->divider->setVisible(true);
    }
    holdTools();
    shown.assign(siteSlots_.size(), false);
    for (std::size_t rank = 0; rank < shownSites_; ++rank) {
        shown[matches_.sites[rank]] = true;
    }
    for (std::size_t index = 0; index < siteSlots_.size(); ++index) {
        if (siteSlots_[index].card && !shown[index]) {
            siteSlots_[index].card->setVisible(false);
        }
    }
    holdSites();
}

std::size_t SearchResults::toolsOnScreen() const {
    return static_cast<std::size_t>(std::count_if(
        tools_.begin(), tools_.end(), [](const ToolSlot& slot) { return slot.row && !slot.row->isHidden(); }));
}

std::size_t SearchResults::sitesOnScreen() const {
    return static_cast<std::size_t>(std::count_if(siteSlots_.begin(), siteSlots_.end(), [](const SiteSlot& slot) {
        return slot.card && !slot.card->isHidden();
    }));
}

void SearchResults::holdTools() {
    // The last row of all has no divider under it.
    const int held = static_cast<int>(matches_.tools.size() - std::min(matches_.tools.size(), toolsOnScreen()));
    const int rest = held == 0 ? 0 : held * toolHeight() - dividerHeight();
    toolsRest_->changeSize(0, rest, QSizePolicy::Minimum, QSizePolicy::Fixed);
    toolRows_->invalidate();
}

void SearchResults::holdSites() {
    // Each card held back stands for its height and the spacing above it (the layout puts none
    // before a spacer), but the first card has none above it.
    const std::size_t onScreen = sitesOnScreen();
    const int held = static_cast<int>(matches_.sites.size() - std::min(matches_.sites.size(), onScreen));
    const int rest = held == 0 ? 0 : held * siteHeight() - (onScreen == 0 ? cardSpacing : 0);
    sitesRest_->changeSize(0, rest, QSizePolicy::Minimum, QSizePolicy::Fixed);
    sites_->invalidate();
}

int SearchResults::visibleBottom() const {
    // The nearest bottom edge among the ancestors, the scroll area's viewport among them.
    int bottom = std::numeric_limits<int>::max();
    for (const QWidget* widget = this; widget->parentWidget(); widget = widget->parentWidget()) {
        const QWidget* parent = widget->parentWidget();
        bottom = std::min(bottom, mapFrom(parent, QPoint(0, parent->height())).y());
    }
    return bottom == std::numeric_limits<int>::max() ? height() : bottom;
}

std::size_t SearchResults::toolsWanted() const {
    const int top = toolRows_->parentWidget()->mapTo(this, QPoint(0, 0)).y();
    const int room = visibleBottom() + lookAhead - top;
    if (room <= 0) {
        return 0;
    }
    return std::min(matches_.tools.size(), static_cast<std::size_t>(room / toolHeight() + 1));
}

std::size_t SearchResults::sitesWanted() const {
    const int room = visibleBottom() + lookAhead - sitesBox_->y();
    if (room <= 0) {
        return 0;
    }
    return std::min(matches_.sites.size(), static_cast<std::size_t>(room / siteHeight() + 1));
}

int SearchResults::toolHeight() const {
    for (const ToolSlot& slot : tools_) {
        if (slot.row) {
            const int width = toolRows_->contentsRect().width();
            return laidOutHeight(*slot.row, width) + laidOutHeight(*slot.divider, width);
        }
    }
    return RuntimeRow::minimumRowHeight + dividerHeight();
}

int SearchResults::dividerHeight() const {
    for (const ToolSlot& slot : tools_) {
        if (slot.divider) {
            return laidOutHeight(*slot.divider, toolRows_->contentsRect().width());
        }
    }
    return laidOutHeight(RowDivider(), 0);
}

int SearchResults::siteHeight() const {
    for (const SiteSlot& slot : siteSlots_) {
        if (slot.card) {
            return laidOutHeight(*slot.card, sites_->contentsRect().width()) + cardSpacing;
        }
    }
    return RuntimeRow::minimumRowHeight * 4;
}

void SearchResults::build(int budget) {
    QElapsedTimer clock;
    clock.start();
    // The blocks' places as they stand now, so what is in view is measured, not guessed.
    stack_->activate();
    bool done = true;
    const auto spent = [&] { return budget == 0 || clock.elapsed() >= budget; };
    for (const std::size_t wanted = toolsWanted(); shownTools_ < wanted; ++shownTools_) {
        const std::size_t index = matches_.tools[shownTools_];
        if (!tools_[index].row) {
            if (spent()) {
                done = false;
                break;
            }
            buildTool(index);
        }
        revealTool(index);
    }
    if (done && shownTools_ == matches_.tools.size()) {
        for (const std::size_t wanted = sitesWanted(); shownSites_ < wanted; ++shownSites_) {
            const std::size_t index = matches_.sites[shownSites_];
            if (!siteSlots_[index].card) {
                if (spent()) {
                    done = false;
                    break;
                }
                buildSite(index);
            }
            revealSite(index);
        }
    }
    building_ = !done;
    if (building_) {
        buildTimer_.start();
    }
    hideBeyondShown();
    // Each block is laid out now, from the rows up, not one level per turn of the event loop: a
    // paint between two levels would stretch the rows over the block's height of the last query.
    for (QWidget* block : {toolRows_->parentWidget(), toolRows_->parentWidget()->parentWidget(), toolsBlock_, sitesBox_,
                           static_cast<QWidget*>(this)}) {
        block->layout()->activate();
    }
}

void SearchResults::followScrolling() {
    QWidget* ancestor = parentWidget();
    while (ancestor && !qobject_cast<QScrollArea*>(ancestor)) {
        ancestor = ancestor->parentWidget();
    }
    auto* area = qobject_cast<QScrollArea*>(ancestor);
    if (area == scrollArea_) {
        return;
    }
    scrollArea_ = area;
    if (area) {
        // A scroll or a resized viewport may bring places still held by a spacer into view.
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, &buildTimer_, qOverload<>(&QTimer::start));
        area->viewport()->installEventFilter(this);
    }
}

void SearchResults::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    followScrolling();
    buildTimer_.start();
}

void SearchResults::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    buildTimer_.start();
}

bool SearchResults::eventFilter(QObject* watched, QEvent* event) {
    if (scrollArea_ && watched == scrollArea_->viewport() && event->type() == QEvent::Resize) {
        buildTimer_.start();
    }
    // The keyboard on the last row shown: the next one is made now, so Tab reaches it.
    if (event->type() == QEvent::FocusIn && shownTools_ > 0 && shownTools_ < matches_.tools.size() &&
        watched == tools_[matches_.tools[shownTools_ - 1]].row) {
        const std::size_t next = matches_.tools[shownTools_];
        if (!tools_[next].row) {
            buildTool(next);
        }
        revealTool(next);
        ++shownTools_;
        hideBeyondShown();
    }
    return QWidget::eventFilter(watched, event);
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
