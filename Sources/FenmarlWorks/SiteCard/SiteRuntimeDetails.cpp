/*
 * Shows a site's PHP and protocol as two symbol labels side by side. The constructor creates both
 * without text and then runs setSite, the path later updates take too, so the wording is decided
 * in one place. setSite rewrites the labels from its arguments and keeps no copy of them.
 */
#include "FenmarlWorks/SiteCard/SiteRuntimeDetails.hpp"

#include <QHBoxLayout>

#include "FenmarlWorks/SiteCard/SiteFacts.hpp"
#include "FenmarlWorks/SiteCard/SiteSymbolLabel.hpp"

namespace fenmarl {

SiteRuntimeDetails::SiteRuntimeDetails(const Project& project, const std::optional<Installation>& php,
                                       QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    php_ = new SiteSymbolLabel("chevron.left.forwardslash.chevron.right", QString(), TextStyle::caption, this);
    php_->setObjectName(QStringLiteral("SitePHP"));
    protocol_ = new SiteSymbolLabel("network", QString(), TextStyle::caption, this);
    protocol_->setObjectName(QStringLiteral("SiteProtocol"));
    row->addWidget(php_);
    row->addWidget(protocol_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setSite(project, php);
}

void SiteRuntimeDetails::setSite(const Project& project, const std::optional<Installation>& php) {
    php_->setText(phpText(php));
    if (project.https) {
        protocol_->setSymbol("lock");
        protocol_->setText(QStringLiteral("HTTPS"));
        // Must follow setText, which makes the visible text the accessible name and would
        // overwrite this one. The HTTP branch relies on that: its setText replaces an earlier
        // "HTTPS configured" with "HTTP".
        protocol_->setAccessibleName(QStringLiteral("HTTPS configured"));
        protocol_->setToolTip(QStringLiteral("HTTPS is configured for this site."));
    } else {
        protocol_->setSymbol("network");
        protocol_->setText(QStringLiteral("HTTP"));
        protocol_->setToolTip(QStringLiteral("This site uses HTTP."));
    }
}

} // namespace fenmarl
