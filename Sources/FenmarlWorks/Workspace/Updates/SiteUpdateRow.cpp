/*
 * Presents one site with its framework's icon, its name, a detail line and a button whose action
 * depends on the starter. The constructor builds the fixed widgets and then calls setSite, which
 * fills in everything that varies and can be called again for a new copy of the site. The stored
 * site is the single source for labels, icon, button state and click.
 */
#include "FenmarlWorks/Workspace/Updates/SiteUpdateRow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/ElidedLabel.hpp"
#include "FenmarlWorks/Widgets/ProductIcon.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Workspace/Installations/RowDivider.hpp"
#include "FenmarlWorks/Workspace/Installations/RowText.hpp"

namespace fenmarl {
namespace {

// Laravel leaves the switch and shares the final return, which also covers a value outside the
// named starters.
ProductMark starterMark(SiteStarter starter) {
    switch (starter) {
    case SiteStarter::wordPress:
        return ProductMark::wordpress;
    case SiteStarter::codeIgniter:
        return ProductMark::codeigniter;
    case SiteStarter::laravel:
        break;
    }
    return ProductMark::laravel;
}

} // namespace

SiteUpdateRow::SiteUpdateRow(WorkspaceModel& model, SiteSoftware site, QWidget* parent)
    : QWidget(parent), model_(model), site_(site) {
    setObjectName(QStringLiteral("SiteUpdateRow"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(11, 8, 11, 8);
    row->setSpacing(9);
    iconFrame_ = new QWidget(this);
    iconFrame_->setFixedWidth(25);
    auto* centre = new QHBoxLayout(iconFrame_);
    centre->setContentsMargins(0, 0, 0, 0);
    row->addWidget(iconFrame_, 0, Qt::AlignVCenter);

    auto* text = new QVBoxLayout;
    text->setSpacing(3);
    auto* name = new ElidedLabel(Qt::ElideRight, ElidedLabel::Sizing::natural, this);
    name->setFont(textStyleFont(*name, TextStyle::callout, QFont::DemiBold));
    name_ = name;
    detail_ = secondaryLabel(QString(), textStyleFont(*this, TextStyle::caption), this);
    detail_->setObjectName(QStringLiteral("SiteSoftwareDetail"));
    text->addWidget(name_);
    text->addWidget(detail_);
    row->addLayout(text, 1);
    row->addSpacing(2);

    open_ = new QPushButton(this);
    open_->setObjectName(QStringLiteral("OpenSiteSoftware"));
    CardActionStyle::install(*open_);
    // Reads site_ at the time of the click, so the button acts on the site from the latest setSite
    // and not on the one the row was built with.
    connect(open_, &QPushButton::clicked, this, [this] {
        if (site_.starter == SiteStarter::wordPress) {
            model_.open(site_.project, true);
        } else {
            model_.openPath(site_.project.directory);
        }
    });
    row->addWidget(open_, 0, Qt::AlignVCenter);
    stack->addLayout(row);
    divider_ = new RowDivider(this);
    stack->addWidget(divider_);
    setSite(std::move(site));
}

void SiteUpdateRow::setSite(SiteSoftware site) {
    // Has to be decided before site_ is overwritten, as it compares the old starter with the new
    // one. The null test covers the constructor's call, where site_ already holds the same starter
    // and no icon exists yet.
    const bool newIcon = icon_ == nullptr || site.starter != site_.starter;
    site_ = std::move(site);
    if (newIcon) {
        rebuildIcon();
    }
    // The cast relies on the constructor, which stores an ElidedLabel in name_.
    static_cast<ElidedLabel*>(name_)->setFullText(QString::fromStdString(site_.project.name));
    detail_->setText(siteSoftwareDetail(site_.starter));
    open_->setText(site_.starter == SiteStarter::wordPress ? QStringLiteral("Open WordPress Updates")
                                                           : QStringLiteral("Open Project Folder"));
    divider_->setVisible(!site_.last);
    syncEnabling();
}

// Replaces only the icon inside its frame, so the row's layout and the 25 wide column stay as they
// are. On the first call icon_ is null and the delete does nothing.
void SiteUpdateRow::rebuildIcon() {
    delete icon_;
    icon_ = new ProductIcon(starterMark(site_.starter), "macwindow", 15, iconFrame_);
    iconFrame_->layout()->addWidget(icon_);
    iconFrame_->layout()->setAlignment(icon_, Qt::AlignCenter);
}

// The row listens to no model signal itself, so its owner must call this when the operation or
// scanning changes. Only a pending value equal to true holds the WordPress button back. The other
// branch matters when a row changes from a WordPress site whose button was disabled.
void SiteUpdateRow::syncEnabling() {
    if (site_.starter == SiteStarter::wordPress) {
        open_->setEnabled(!model_.operation() && !model_.scanning() && site_.project.configurationPending != true);
    } else {
        open_->setEnabled(true);
    }
}

} // namespace fenmarl
