/*
 * Lays out the package updates and the site software updates and keeps both in step with the
 * model. Each model signal leads to the narrowest refresh that covers it: a new snapshot rebuilds
 * the package rows, changed preferences or discovered starters rebuild the site rows, and activity
 * or state changes touch only which buttons are enabled. Both list refreshes first turn model data
 * into keyed items through the rules functions, then reconcile the rows, then set visibility, and
 * finish with syncEnabling. The widgets must all exist before the first refresh, since none of the
 * refreshes checks for null.
 */
#include "FenmarlWorks/Workspace/Updates/UpdatesPage.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Workspace/Installations/RowText.hpp"
#include "FenmarlWorks/Workspace/Updates/KeyedRows.hpp"
#include "FenmarlWorks/Workspace/Updates/SiteUpdateRow.hpp"
#include "FenmarlWorks/Workspace/Updates/UpdateRow.hpp"
#include "FenmarlWorks/Workspace/Updates/UpdatesRules.hpp"

namespace fenmarl {
namespace {

// A panel holding a column of rows without gaps, and that column's layout.
std::pair<QWidget*, QVBoxLayout*> rowPanel(const QString& name) {
    // No parent is passed here. The returned card gets one when the caller adds it to a layout
    // that is already installed on a widget.
    auto* rows = new QWidget;
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Panel* card = panel(rows);
    card->setObjectName(name);
    return {card, layout};
}

bool busy(const WorkspaceModel& model) {
    return model.operation().has_value() || model.scanning();
}

} // namespace

UpdatesPage::UpdatesPage(WorkspaceModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("UpdatesPage"));
    auto* blocks = new QVBoxLayout(this);
    blocks->setContentsMargins(0, 0, 0, 0);
    blocks->setSpacing(14);

    checkAvailability_ = new QPushButton(QStringLiteral("Check Availability"));
    checkAvailability_->setObjectName(QStringLiteral("CheckAvailability"));
    appGlassStyle(*checkAvailability_);
    setSymbolIcon(*checkAvailability_, "arrow.clockwise", 14);
    connect(checkAvailability_, &QPushButton::clicked, &model_, &WorkspaceModel::refresh);
    blocks->addWidget(new WorkspaceHeading(QStringLiteral("Updates"), QStringLiteral("Homebrew packages and site software"),
                                           "arrow.down.circle", checkAvailability_, this));
    // Besides returning the header, this call assigns refreshMetadata_, which syncEnabling
    // dereferences, so it has to run before sync below.
    blocks->addWidget(packageHeader());

    std::tie(updateList_, updateRows_) = rowPanel(QStringLiteral("UpdateList"));
    blocks->addWidget(updateList_);
    empty_ = new EmptyPanel("arrow.down.circle", QString(), QString(), nullptr, this);
    empty_->setObjectName(QStringLiteral("UpdatesEmpty"));
    blocks->addWidget(empty_);
    // Assigns siteList_, siteRows_ and siteExplanation_ as a side effect. They are null until
    // then, and syncSites uses all three.
    blocks->addWidget(siteBlock());
    blocks->addStretch(1);

    connect(&model_, &WorkspaceModel::snapshotChanged, this, &UpdatesPage::syncUpdates);
    connect(&model_, &WorkspaceModel::preferencesChanged, this, &UpdatesPage::syncSites);
    connect(&model_, &WorkspaceModel::discoveredSiteStartersChanged, this, &UpdatesPage::syncSites);
    connect(&model_, &WorkspaceModel::operationChanged, this, &UpdatesPage::syncEnabling);
    connect(&model_, &WorkspaceModel::scanningChanged, this, &UpdatesPage::syncEnabling);
    connect(&model_, &WorkspaceModel::stateIssueChanged, this, &UpdatesPage::syncEnabling);
    // Signals report only later changes, so the state the model already has is loaded here once.
    sync();
}

QWidget* UpdatesPage::packageHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(blockTitle(QStringLiteral("Homebrew Package Updates")), 0, Qt::AlignVCenter);
    row->addStretch(1);
    refreshMetadata_ = new QPushButton(QStringLiteral("Refresh Homebrew Metadata"), header);
    refreshMetadata_->setObjectName(QStringLiteral("RefreshHomebrewMetadata"));
    CardActionStyle::install(*refreshMetadata_);
    // The click only stores a review in the model; the metadata refresh is not started from this
    // page. The availability check differs, as its button is connected straight to the model's
    // refresh.
    connect(refreshMetadata_, &QPushButton::clicked, this,
            [this] { model_.setReview(Review{Review::RefreshMetadata{}}); });
    row->addWidget(refreshMetadata_, 0, Qt::AlignVCenter);
    return header;
}

QWidget* UpdatesPage::siteBlock() {
    auto* block = new QWidget(this);
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(9);
    stack->addWidget(blockTitle(QStringLiteral("Site Software Updates")));
    std::tie(siteList_, siteRows_) = rowPanel(QStringLiteral("SiteSoftwareList"));
    stack->addWidget(siteList_);

    auto* text = secondaryLabel(QStringLiteral("WordPress updates through its dashboard. Laravel and CodeIgniter "
                                               "dependencies are managed with Composer in each project."),
                                textStyleFont(*block, TextStyle::callout), nullptr);
    text->setWordWrap(true);
    auto* padded = new QWidget;
    auto* padding = new QVBoxLayout(padded);
    padding->setContentsMargins(12, 12, 12, 12);
    padding->addWidget(text);
    siteExplanation_ = panel(padded);
    siteExplanation_->setObjectName(QStringLiteral("SiteSoftwareExplanation"));
    stack->addWidget(siteExplanation_);
    return block;
}

void UpdatesPage::sync() {
    // Both halves end in syncEnabling, so it runs twice here. The first run meets an empty site
    // row map and simply skips that loop.
    syncUpdates();
    syncSites();
}

void UpdatesPage::syncUpdates() {
    const Snapshot& snapshot = model_.snapshot();
    std::vector<std::pair<std::string, UpdateItem>> items;
    // Counts the listings of each installation id met so far. A missing entry starts at 0, so an
    // id "a" listed twice gives the keys "a#0" and "a#1", and the same listing gets the same key
    // at the next refresh as long as the order among its duplicates holds.
    std::map<std::string, int> seen;
    for (UpdateItem& item : updateItems(snapshot.updates, snapshot.installed)) {
        // An id listed twice still gets a row of its own per listing.
        const std::string key = item.update.installationID + "#" + std::to_string(seen[item.update.installationID]++);
        // The key is a separate string built before this move, because the item's id may not be
        // read once the item has been moved from.
        items.emplace_back(key, std::move(item));
    }
    // The first lambda builds a row for an item, the second refreshes an existing row with new
    // data. The map handed over here is the same one syncEnabling walks later, so it must hold
    // live rows when this call returns.
    syncKeyedRows(
        *updateRows_, updateRowsByKey_, items, [this](const UpdateItem& item) { return new UpdateRow(model_, item); },
        [](UpdateRow& row, const UpdateItem& item) { row.setItem(item); });

    // The two visibilities rest on different lists. The empty panel looks at the raw updates, the
    // list at the items that found an installation. With two updates and no matching installation,
    // both the list and the panel stay hidden.
    const bool none = snapshot.updates.empty();
    updateList_->setVisible(!items.empty());
    empty_->setVisible(none);
    // An empty update list alone does not prove that everything is current; updatesKnown separates
    // "nothing to update" from "not determined". The texts are set even while the panel is hidden.
    if (snapshot.updatesKnown) {
        empty_->setTitle(QStringLiteral("No supported updates available"));
        empty_->setDetail(QStringLiteral("You’re up to date on the supported installed formulae."));
    } else {
        empty_->setTitle(QStringLiteral("Update availability unknown"));
        empty_->setDetail(QStringLiteral("Check availability or review the Homebrew notices in Settings."));
    }
    // Needed after a snapshot change as well, because the metadata button depends on the
    // snapshot's brews.
    syncEnabling();
}

void UpdatesPage::syncSites() {
    std::vector<std::pair<std::string, SiteSoftware>> items;
    for (SiteSoftware& site : siteSoftware(model_.preferences().projects, model_.discoveredSiteStarters())) {
        // The project id serves as the key without a counter, unlike the package rows. Moving from
        // the element is fine because the loop runs over a temporary vector that nothing else
        // uses.
        items.emplace_back(site.project.id.text(), std::move(site));
    }
    syncKeyedRows(
        *siteRows_, siteRowsByKey_, items, [this](const SiteSoftware& site) { return new SiteUpdateRow(model_, site); },
        [](SiteUpdateRow& row, const SiteSoftware& site) { row.setSite(site); });
    // The list and the explanation are opposites: exactly one of them shows, depending on whether
    // there is a site to list.
    siteList_->setVisible(!items.empty());
    siteExplanation_->setVisible(items.empty());
    syncEnabling();
}

void UpdatesPage::syncEnabling() {
    // The availability check needs only an idle model, so it stays usable with a state issue or
    // when running as root. The metadata refresh is stricter on both counts and also needs a
    // native Homebrew.
    checkAvailability_->setEnabled(!busy(model_));
    refreshMetadata_->setEnabled(!busy(model_) && !model_.stateIssue() && !model_.runsAsRoot() &&
                                 hasNativeHomebrew(model_.snapshot().brews));
    // The rows do not follow the model's activity on their own here, so the page passes each
    // change on to them through the two maps.
    for (const auto& [key, row] : updateRowsByKey_) {
        row->syncEnabling();
    }
    for (const auto& [key, row] : siteRowsByKey_) {
        row->syncEnabling();
    }
}

} // namespace fenmarl
