/*
 * Places a framework icon beside a column with the site's name over its address. The constructor
 * creates the parts and finishes through setSite(), the same path later updates take, so the name
 * and the accessible text are set in one place only.
 */
#include "FenmarlWorks/SiteCard/SiteIdentity.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "FenmarlWorks/SiteCard/SiteTextLine.hpp"
#include "FenmarlWorks/SiteCard/SiteAddress.hpp"
#include "FenmarlWorks/SiteCard/SiteTypeIcon.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {

SiteIdentity::SiteIdentity(const Project& project, std::optional<SiteStarter> starter, qreal iconSize,
                           QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);
    icon_ = new SiteTypeIcon(starter, iconSize, this);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    name_ = new SiteTextLine(Qt::ElideRight, false, true, this);
    name_->setObjectName(QStringLiteral("SiteName"));
    name_->setFont(textStyleFont(*this, TextStyle::body, QFont::DemiBold));
    address_ = new SiteAddress(project, this);
    column->addWidget(name_);
    column->addWidget(address_);
    // The text column takes the spare width, while the icon has no stretch.
    row->addLayout(column, 1);
    setSite(project, starter);
}

void SiteIdentity::setSite(const Project& project, std::optional<SiteStarter> starter) {
    icon_->setStarter(starter);
    name_->setText(QString::fromStdString(project.name));
    address_->setProject(project);
    // Read back from the two lines, so it must follow their updates or it would announce the
    // previous site.
    setAccessibleName(name_->text() + QStringLiteral(", ") + address_->text());
}

} // namespace fenmarl
