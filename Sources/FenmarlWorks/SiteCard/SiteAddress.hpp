#pragma once

#include <QWidget>

#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlWorks/SiteCard/SiteTextLine.hpp"

namespace fenmarl {

// The site's "<hostname>:<port>" in the monospaced caption, secondary, cut in the middle when
// narrow, with the whole address as tooltip.
class SiteAddress : public SiteTextLine {
    Q_OBJECT
public:
    explicit SiteAddress(const Project& project, QWidget* parent = nullptr);

    void setProject(const Project& project);
};

// The monospaced variant of the caption style.
QFont siteMonospacedCaption(const QWidget& widget);

} // namespace fenmarl
