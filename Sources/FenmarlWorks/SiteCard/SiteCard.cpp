/*
 * Assembles the card once and then updates it in place. The constructor builds a header, a details
 * block, a rule, an actions block and a result line, and calls sync() last because that method
 * touches widgets from several of these steps. Model signals re-run sync() for the facts shown
 * here, while the buttons follow the model's busy state through their own connections. A new copy
 * of the site enters through setProject(), which passes it to the controls that keep a copy before
 * syncing the rest. Both FittingStack blocks reuse the same widgets in a wide and a narrow layout.
 */
#include "FenmarlWorks/SiteCard/SiteCard.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/SiteCard/FittingStack.hpp"
#include "FenmarlWorks/SiteCard/SiteTextLine.hpp"
#include "FenmarlWorks/SiteCard/OpenSiteButton.hpp"
#include "FenmarlWorks/SiteCard/SiteRule.hpp"
#include "FenmarlWorks/SiteCard/SiteAddress.hpp"
#include "FenmarlWorks/SiteCard/SiteCardActions.hpp"
#include "FenmarlWorks/SiteCard/SiteDatabaseIdentity.hpp"
#include "FenmarlWorks/SiteCard/SiteFacts.hpp"
#include "FenmarlWorks/SiteCard/SiteIdentity.hpp"
#include "FenmarlWorks/SiteCard/SiteOptionsMenu.hpp"
#include "FenmarlWorks/SiteCard/SiteRuntimeDetails.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/StatusPill.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {
namespace {

constexpr int runtimeMinimum = 220;
// The wide row's width is computed with the ideal, while the column's enforced floor in that row
// is the lower minimum, so it may give up 30 before it stops shrinking.
constexpr int databaseIdeal = 150;
constexpr int databaseMinimum = 120;
constexpr int columnGap = 12;
constexpr int actionGap = 6;

// Plain text format keeps markup characters in a framework title or a result sentence from being
// interpreted as rich text.
QLabel* secondaryCaption(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(textStyleFont(*parent, TextStyle::caption));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

SiteCard::SiteCard(WorkspaceModel& model, const Project& project, QWidget* parent)
    : Panel(parent), model_(model), project_(project) {
    setObjectName(QStringLiteral("SiteCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    identity_ = new SiteIdentity(project, siteFramework(model, project), 34, this);
    // Review and Open are both created up front and share the end of the header. sync() shows
    // exactly one of them, so a site that stops being pending needs no rebuilding.
    headerReview_ = new ReviewConfigurationButton(model, project, true, this);
    headerReview_->setObjectName(QStringLiteral("HeaderReviewConfiguration"));
    open_ = new OpenSiteButton(model, project, this);
    header->addWidget(identity_, 1);
    header->addWidget(headerReview_, 0, Qt::AlignVCenter);
    header->addWidget(open_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // Sets details_, which the next line adds to the column; buildActions() does the same for
    // actions_.
    buildDetails();
    column->addWidget(details_);
    column->addWidget(new SiteRule(Qt::Horizontal, 0, this));
    buildActions();
    column->addWidget(actions_);

    result_ = secondaryCaption(this);
    result_->setObjectName(QStringLiteral("SiteResult"));
    result_->setWordWrap(true);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(result_);

    // Each signal covers one source that sync() reads: the result sentence, the installed PHP and
    // the discovered framework. Operation and scanning changes are left to the buttons.
    connect(&model_, &WorkspaceModel::siteResultsChanged, this, &SiteCard::sync);
    connect(&model_, &WorkspaceModel::snapshotChanged, this, &SiteCard::sync);
    connect(&model_, &WorkspaceModel::discoveredSiteStartersChanged, this, &SiteCard::sync);
    sync();
}

// Fills runtime_, framework_ and pending_ and returns their holder. The framework text and the
// visibility of the label and the pill are left to sync().
QWidget* SiteCard::buildRuntimeColumn() {
    auto* holder = new QWidget(this);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    runtime_ = new SiteRuntimeDetails(project_, sitePHP(model_, project_), holder);
    framework_ = secondaryCaption(holder);
    framework_->setObjectName(QStringLiteral("SiteFramework"));
    line->addWidget(runtime_);
    line->addWidget(framework_);
    // The stretch takes the surplus width, so the runtime and framework texts stay together at the
    // left.
    line->addStretch(1);
    column->addLayout(line);
    constexpr SymbolName pendingSymbol = "exclamationmark.circle";
    pending_ = new StatusPill(QStringLiteral("Configuration required"), AppColors::warning(), pendingSymbol, holder);
    pending_->setObjectName(QStringLiteral("ConfigurationRequired"));
    pending_->setToolTip(QStringLiteral("Review and apply the site configuration to enable opening and verifying the site."));
    column->addWidget(pending_, 0, Qt::AlignLeft);
    return holder;
}

// Fills database_ and databaseDetail_ and returns their holder; the detail line gets its text in
// sync().
QWidget* SiteCard::buildDatabaseColumn() {
    auto* holder = new QWidget(this);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    database_ = new SiteDatabaseIdentity(project_, TextStyle::callout, QFont::Medium, false, holder);
    databaseDetail_ = new SiteTextLine(Qt::ElideMiddle, true, true, holder);
    databaseDetail_->setObjectName(QStringLiteral("DatabaseDetail"));
    databaseDetail_->setFont(siteMonospacedCaption(*holder));
    column->addWidget(database_);
    column->addWidget(databaseDetail_);
    column->addStretch(1);
    return holder;
}

// Creates the two columns and the divider once, then registers one callback that lays them out and
// one that computes the width of the wide form. The columns have to exist before either callback
// runs, since both use them.
void SiteCard::buildDetails() {
    details_ = new FittingStack(this);
    details_->setObjectName(QStringLiteral("SiteDetails"));
    runtimeColumn_ = buildRuntimeColumn();
    // The builders parent their holders to the card, so each column is moved under details_, the
    // widget whose layouts place it.
    runtimeColumn_->setParent(details_);
    databaseColumn_ = buildDatabaseColumn();
    databaseColumn_->setParent(details_);
    detailsDivider_ = new SiteRule(Qt::Vertical, 26, details_);
    details_->setArrangements(
        [this](bool wide) -> QLayout* {
            // Each branch creates a new layout directly on details_. A Qt widget holds only one
            // layout at a time, so the previous one must be gone before this runs.
            if (wide) {
                auto* row = new QHBoxLayout(details_);
                row->setContentsMargins(0, 0, 0, 0);
                row->setSpacing(columnGap);
                // The column is kept at least as wide as its content asks for, and never below
                // 220: a hint of 180 gives 220, a hint of 260 gives 260.
                runtimeColumn_->setMinimumWidth(std::max(runtimeMinimum, runtimeColumn_->sizeHint().width()));
                databaseColumn_->setMinimumWidth(databaseMinimum);
                detailsDivider_->show();
                row->addWidget(runtimeColumn_, 0, Qt::AlignTop);
                row->addWidget(detailsDivider_, 0, Qt::AlignTop);
                row->addWidget(databaseColumn_, 1, Qt::AlignTop);
                return row;
            }
            auto* stack = new QVBoxLayout(details_);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(8);
            // Clears the minimums that the wide branch may have left on these shared widgets;
            // otherwise the stacked form could not become narrower than they allow.
            runtimeColumn_->setMinimumWidth(0);
            databaseColumn_->setMinimumWidth(0);
            // The divider is not part of this layout, so it is hidden here and shown again by the
            // wide branch.
            detailsDivider_->hide();
            stack->addWidget(runtimeColumn_);
            stack->addWidget(databaseColumn_);
            return stack;
        },
        [this] {
            // Uses the same runtime width as the wide branch, plus two gaps, 1 between them and
            // the ideal database width. A runtime hint of 180 gives 220 + 24 + 1 + 150 = 395, and
            // a hint of 260 gives 435. The hint is read on each call because the runtime and
            // framework texts can change.
            return std::max(runtimeMinimum, runtimeColumn_->sizeHint().width()) + 2 * columnGap + 1 + databaseIdeal;
        });
}

// Works like buildDetails(): the three controls are created once and only their layout differs
// between the two forms.
void SiteCard::buildActions() {
    actions_ = new FittingStack(this);
    actions_->setObjectName(QStringLiteral("SiteActions"));
    workflow_ = new SiteWorkflow(model_, project_, actions_);
    databaseAction_ = new DatabaseActionButton(model_, project_, actions_);
    options_ = new SiteOptionsMenu(model_, project_, actions_);
    actions_->setArrangements(
        [this](bool wide) -> QLayout* {
            if (wide) {
                auto* row = new QHBoxLayout(actions_);
                row->setContentsMargins(0, 0, 0, 0);
                row->setSpacing(actionGap);
                row->addWidget(workflow_, 0, Qt::AlignVCenter);
                // The stretch pushes the database action and the options to the right edge, away
                // from the workflow buttons.
                row->addStretch(1);
                row->addSpacing(2);
                row->addWidget(databaseAction_, 0, Qt::AlignVCenter);
                row->addWidget(options_, 0, Qt::AlignVCenter);
                return row;
            }
            auto* lines = new QVBoxLayout(actions_);
            lines->setContentsMargins(0, 0, 0, 0);
            lines->setSpacing(actionGap);
            lines->addWidget(workflow_, 0, Qt::AlignLeft);
            // The nested layout gets no parent widget of its own; addLayout() below makes it a
            // child of the outer one.
            auto* second = new QHBoxLayout;
            second->setSpacing(actionGap);
            second->addWidget(databaseAction_, 0, Qt::AlignVCenter);
            second->addStretch(1);
            second->addSpacing(2);
            second->addWidget(options_, 0, Qt::AlignVCenter);
            lines->addLayout(second);
            return lines;
        },
        [this] {
            // Summed from current size hints, since the database action's label changes with the
            // link and the workflow's review button comes and goes. Hints of 200, 120 and 100 give
            // 200 + 18 + 2 + 120 + 100 = 440.
            return workflow_->sizeHint().width() + 3 * actionGap + 2 + databaseAction_->sizeHint().width() +
                   options_->sizeHint().width();
        });
}

void SiteCard::setProject(const Project& project) {
    // An equal copy changes nothing, so the controls and labels are left alone.
    if (project == project_) {
        return;
    }
    project_ = project;
    // These five controls act on their own copy of the site when clicked, so each must receive the
    // new one; the identity, runtime and database parts are refreshed in sync().
    headerReview_->setProject(project);
    open_->setProject(project);
    workflow_->setProject(project);
    databaseAction_->setProject(project);
    options_->setProject(project);
    sync();
}

// Derives all variable content from project_ and the model, so it can run any number of times and
// after any signal.
void SiteCard::sync() {
    const bool pending = project_.configurationPending.value_or(false);
    const std::optional<SiteStarter> framework = siteFramework(model_, project_);
    identity_->setSite(project_, framework);
    // A pending site gets the review button here and loses the one in the workflow row; otherwise
    // Open Site takes this place.
    headerReview_->setVisible(pending);
    open_->setVisible(!pending);
    runtime_->setSite(project_, sitePHP(model_, project_));
    framework_->setText(framework ? QString::fromStdString(title(*framework)) : QString());
    framework_->setVisible(framework.has_value());
    pending_->setVisible(pending);
    // The title and the detail are updated before the accessible name is put together, because
    // that name is read back from these two widgets.
    database_->setProject(project_);
    databaseDetail_->setText(databaseDetail(project_));
    databaseDetail_->setVisible(!databaseDetail_->text().isEmpty());
    // The database column is announced as one element.
    databaseColumn_->setAccessibleName(databaseDetail_->text().isEmpty()
                                           ? database_->title()
                                           : database_->title() + QStringLiteral(", ") + databaseDetail_->text());
    const auto& results = model_.siteResults();
    // Results are looked up by site id. A site without an entry gets an empty, hidden line, which
    // also removes an earlier sentence once its entry is gone.
    const auto found = results.find(project_.id);
    result_->setText(found != results.end() ? QString::fromStdString(found->second) : QString());
    result_->setVisible(found != results.end());
}

} // namespace fenmarl
