/*
 * Shows a set of installations as rows on a card, or an empty panel in its place. A new set enters
 * through setInstallations, is stored, and rebuildRows then brings the rows and the visibility of
 * card, panel and button into line with it. The rows themselves live in the row store, which the
 * accessors at the end read.
 */
#include "FenmarlWorks/Workspace/Installations/RuntimeList.hpp"

#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimeRow.hpp"

namespace fenmarl {

RuntimeList::RuntimeList(WorkspaceModel& model, const QString& title, const QString& emptyText, bool compact,
                         QWidget* parent)
    : QWidget(parent), model_(model), title_(title), compact_(compact) {
    setObjectName(QStringLiteral("RuntimeList"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(9);
    // The chevron is a symbol drawn after the label, so assistive technology reads only "View All".
    viewAll_ = new QPushButton(QStringLiteral("View All"), this);
    viewAll_->setObjectName(QStringLiteral("ViewAllRuntimes"));
    viewAll_->setAccessibleName(QStringLiteral("View All"));
    CardActionStyle::install(*viewAll_, SymbolName("chevron.right"));
    connect(viewAll_, &QPushButton::clicked, this, [this] { model_.setSection(Section::runtimes); });
    stack->addLayout(blockTitleRow(title, viewAll_));

    card_ = panel(rows_.content());
    card_->setParent(this);
    stack->addWidget(card_);
    empty_ = new EmptyPanel("terminal", QStringLiteral("No installations to show"), emptyText, nullptr, this);
    stack->addWidget(empty_);
    // No installations are stored yet, so the list starts out with the empty panel showing.
    rebuildRows();
}

void RuntimeList::setInstallations(std::vector<Installation> installations) {
    installations_ = std::move(installations);
    rebuildRows();
}

void RuntimeList::rebuildRows() {
    // The first callback makes a row, the second passes new data to an existing one, so a row can
    // outlive a refresh.
    rows_.sync(
        installations_, [this](const Installation& installation) { return new RuntimeRow(model_, installation); },
        [](RuntimeRow& row, const Installation& installation) { row.setInstallation(installation); });
    const bool empty = installations_.empty();
    card_->setVisible(!empty);
    empty_->setVisible(empty);
    // Both conditions matter: a full list has no need of the link, and an empty compact list shows
    // the panel alone.
    viewAll_->setVisible(compact_ && !empty);
}

std::vector<RuntimeRow*> RuntimeList::rows() const {
    return rows_.rows();
}

RuntimeRow* RuntimeList::row(const std::string& id) const {
    return rows_.row(id);
}

std::vector<QWidget*> RuntimeList::dividers() const {
    return rows_.dividers();
}

} // namespace fenmarl
