/*
 * Lays out a site's icon, three lines of text and open button once, then refills them from a
 * stored copy of the project and the model. A new project and the model's signals both end in
 * sync, which looks up the framework and PHP again and decides which optional parts are visible.
 * The same pass builds one accessible description from the displayed facts.
 */
#include "FenmarlWorks/SiteCard/CompactSiteRow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/SiteCard/SiteTextLine.hpp"
#include "FenmarlWorks/SiteCard/OpenSiteButton.hpp"
#include "FenmarlWorks/SiteCard/SiteAddress.hpp"
#include "FenmarlWorks/SiteCard/SiteDatabaseIdentity.hpp"
#include "FenmarlWorks/SiteCard/SiteFacts.hpp"
#include "FenmarlWorks/SiteCard/SiteRuntimeDetails.hpp"
#include "FenmarlWorks/SiteCard/SiteTypeIcon.hpp"
#include "FenmarlWorks/SiteCard/SiteSymbolLabel.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {

// The project is copied, so the caller's object may go away, while the model is kept by reference
// and must outlive the row. Texts and visibility are left to the sync at the end.
CompactSiteRow::CompactSiteRow(WorkspaceModel& model, const Project& project, QWidget* parent)
    : QWidget(parent), model_(model), project_(project) {
    setObjectName(QStringLiteral("CompactSiteRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(11, 7, 11, 7);
    row->setSpacing(10);
    icon_ = new SiteTypeIcon(siteFramework(model, project), 32, this);
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    // The lines share one container, so a single accessible name can describe them together.
    text_ = new QWidget(this);
    auto* lines = new QVBoxLayout(text_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(3);

    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    name_ = new SiteTextLine(Qt::ElideRight, false, false, text_);
    name_->setObjectName(QStringLiteral("SiteName"));
    name_->setFont(textStyleFont(*this, TextStyle::callout, QFont::DemiBold));
    // The framework title ignores its own width, so it only ever gets what the name leaves: squeezed,
    // the title gives way first and only then does the name elide, down to a few characters; a long
    // name never holds the row (and the page) wider than its space.
    name_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    framework_ = new QLabel(text_);
    framework_->setObjectName(QStringLiteral("SiteFramework"));
    framework_->setFont(textStyleFont(*this, TextStyle::caption));
    framework_->setForegroundRole(QPalette::PlaceholderText);
    framework_->setMinimumWidth(0);
    framework_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    first->addWidget(name_, 0, Qt::AlignVCenter);
    first->addWidget(framework_, 1, Qt::AlignVCenter);
    lines->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(9);
    address_ = new SiteAddress(project, text_);
    runtime_ = new SiteRuntimeDetails(project, sitePHP(model, project), text_);
    second->addWidget(address_, 0, Qt::AlignVCenter);
    second->addWidget(runtime_, 0, Qt::AlignVCenter);
    // Takes the spare width, keeping address and runtime together at the leading edge.
    second->addStretch(1);
    lines->addLayout(second);

    auto* third = new QHBoxLayout;
    third->setSpacing(7);
    database_ = new SiteDatabaseIdentity(project, TextStyle::caption, QFont::Normal, true, text_);
    pending_ = new SiteSymbolLabel("exclamationmark.circle", QStringLiteral("Configuration required"), TextStyle::caption,
                               text_);
    pending_->setObjectName(QStringLiteral("ConfigurationRequired"));
    endpoint_ = new SiteTextLine(Qt::ElideMiddle, true, true, text_);
    endpoint_->setObjectName(QStringLiteral("DatabaseEndpoint"));
    endpoint_->setFont(siteMonospacedCaption(*this));
    third->addWidget(database_, 0, Qt::AlignVCenter);
    third->addWidget(pending_, 0, Qt::AlignVCenter);
    third->addWidget(endpoint_, 1, Qt::AlignVCenter);
    // While the endpoint is visible, its stretch of 1 takes the spare width. When it is hidden,
    // this expanding spacer takes over and keeps the database and the notice at the leading edge.
    third->addStretch(0);
    lines->addLayout(third);
    row->addWidget(text_, 1, Qt::AlignVCenter);

    open_ = new OpenSiteButton(model, project, this);
    row->addWidget(open_, 0, Qt::AlignVCenter);

    // What sync looks up depends on the model as well as on the project, so the row has to refresh
    // even when its project stays the same.
    connect(&model_, &WorkspaceModel::snapshotChanged, this, &CompactSiteRow::sync);
    connect(&model_, &WorkspaceModel::discoveredSiteStartersChanged, this, &CompactSiteRow::sync);
    sync();
}

// An equal project returns early and saves the relayout. Otherwise the copy must be replaced
// before sync, which reads project_ and not the argument. The button is updated here because sync
// does not touch it.
void CompactSiteRow::setProject(const Project& project) {
    if (project == project_) {
        return;
    }
    project_ = project;
    open_->setProject(project);
    sync();
}

void CompactSiteRow::sync() {
    const std::optional<SiteStarter> framework = siteFramework(model_, project_);
    // A project that does not say whether configuration is pending counts as configured.
    const bool pending = project_.configurationPending.value_or(false);
    icon_->setStarter(framework);
    name_->setText(QString::fromStdString(project_.name));
    framework_->setText(framework ? QString::fromStdString(title(*framework)) : QString());
    framework_->setVisible(framework.has_value());
    address_->setProject(project_);
    runtime_->setSite(project_, sitePHP(model_, project_));
    database_->setProject(project_);
    pending_->setVisible(pending);
    const std::optional<QString> endpoint = databaseEndpointText(project_);
    endpoint_->setText(endpoint.value_or(QString()));
    // The pending notice takes precedence: an endpoint that is already known stays hidden until
    // configuration is done.
    endpoint_->setVisible(!pending && endpoint.has_value());
    // The description has four to six parts: name, address, PHP and database are fixed, the
    // framework is added when known, and the notice or the endpoint comes last. A configured site
    // with neither framework nor endpoint gets four.
    QStringList facts{name_->text()};
    if (framework) {
        facts << framework_->text();
    }
    // The PHP text is found through its child's object name, so that name must stay the same in
    // the runtime widget.
    facts << address_->text() << runtime_->findChild<QWidget*>(QStringLiteral("SitePHP"))->accessibleName()
          << database_->title();
    if (pending) {
        facts << pending_->text();
    } else if (endpoint) {
        facts << *endpoint;
    }
    text_->setAccessibleName(facts.join(QStringLiteral(", ")));
}

} // namespace fenmarl
