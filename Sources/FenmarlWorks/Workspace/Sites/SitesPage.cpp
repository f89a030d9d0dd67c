/*
 * Keeps a column of site cards in step with the projects in the preferences. Each change of the
 * preferences matches cards to projects by id, updates or creates them, drops the rest and lays
 * the column out again. The add button follows a separate path: changes of operation, scanning or
 * state issue re-evaluate whether site changes are blocked. A click on it only asks the model for
 * the project sheet.
 */
#include "FenmarlWorks/Workspace/Sites/SitesPage.hpp"

#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/SiteCard/SiteActionGates.hpp"
#include "FenmarlWorks/SiteCard/SiteCard.hpp"
#include "FenmarlWorks/SiteCard/SymbolIcon.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"

namespace fenmarl {

SitesPage::SitesPage(WorkspaceModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("SitesPage"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(12);

    addSite_ = new QPushButton(QStringLiteral("Add Site"));
    addSite_->setObjectName(QStringLiteral("AddSite"));
    appProminentStyle(*addSite_);
    setButtonSymbol(*addSite_, "plus", true);
    column_->addWidget(new WorkspaceHeading(QStringLiteral("Sites"),
                                            QStringLiteral("Local projects, runtimes, and database connections"),
                                            "macwindow", addSite_, this));
    empty_ = new EmptyPanel("macwindow", QStringLiteral("No sites registered"),
                            QStringLiteral("Register an existing project or create a PHP framework site."), nullptr,
                            this);
    column_->addWidget(empty_);
    column_->addStretch(1);

    connect(addSite_, &QPushButton::clicked, this, [this] { model_.setProjectSheet(true); });
    connect(&model_, &WorkspaceModel::preferencesChanged, this, &SitesPage::syncCards);
    connect(&model_, &WorkspaceModel::operationChanged, this, &SitesPage::syncAddSite);
    connect(&model_, &WorkspaceModel::scanningChanged, this, &SitesPage::syncAddSite);
    connect(&model_, &WorkspaceModel::stateIssueChanged, this, &SitesPage::syncAddSite);
    syncCards();
    syncAddSite();
}

// Walks the layout because cards_ is sorted by id, not by position. The heading and empty panel
// fail the cast, and the closing stretch has no widget, which gives null as well.
std::vector<SiteCard*> SitesPage::cards() const {
    std::vector<SiteCard*> shown;
    for (int index = 0; index < column_->count(); ++index) {
        if (auto* card = qobject_cast<SiteCard*>(column_->itemAt(index)->widget())) {
            shown.push_back(card);
        }
    }
    return shown;
}

// Cards of known ids move from cards_ to kept, so what is left in cards_ has no project any more
// and is deleted. The new map has to be in place before the layout loop, which looks up each
// project's card in it.
void SitesPage::syncCards() {
    const std::vector<Project>& projects = model_.preferences().projects;
    std::map<Uuid, SiteCard*> kept;
    for (const Project& project : projects) {
        if (const auto found = cards_.find(project.id); found != cards_.end()) {
            found->second->setProject(project);
            kept.emplace(project.id, found->second);
            cards_.erase(found);
        } else {
            kept.emplace(project.id, new SiteCard(model_, project, this));
        }
    }
    for (const auto& [id, gone] : cards_) {
        delete gone;
    }
    cards_ = std::move(kept);

    // Newest registration first, right below the heading.
    int position = 1;
    // Sites registered as A, B, C end up as C at 1, B at 2 and A at 3, with the heading still at 0
    // and the empty panel and stretch behind them. Each card leaves the layout before it is
    // inserted, so it never holds two places.
    for (auto project = projects.rbegin(); project != projects.rend(); ++project) {
        SiteCard* card = cards_.at(project->id);
        column_->removeWidget(card);
        column_->insertWidget(position++, card);
        card->show();
    }
    empty_->setVisible(projects.empty());
}

void SitesPage::syncAddSite() {
    addSite_->setEnabled(!siteChangesBlocked(model_));
}

} // namespace fenmarl
