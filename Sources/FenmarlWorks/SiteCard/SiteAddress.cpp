/*
 * Shows a site's address as one line of fixed-width text, formatted by siteAddressText() again on
 * each setProject().
 */
#include "FenmarlWorks/SiteCard/SiteAddress.hpp"

#include <QFontDatabase>

#include "FenmarlWorks/SiteCard/SiteFacts.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {

QFont siteMonospacedCaption(const QWidget& widget) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font brings its own size, so the caption's point size is copied onto it.
    font.setPointSizeF(textStyleFont(widget, TextStyle::caption).pointSizeF());
    return font;
}

SiteAddress::SiteAddress(const Project& project, QWidget* parent) : SiteTextLine(Qt::ElideMiddle, true, true, parent) {
    setObjectName(QStringLiteral("SiteAddress"));
    setFont(siteMonospacedCaption(*this));
    setProject(project);
}

void SiteAddress::setProject(const Project& project) {
    setText(siteAddressText(project));
}

} // namespace fenmarl
