#pragma once

#include <optional>

#include <QWidget>

#include "FenmarlCore/Models/Sites.hpp"

namespace fenmarl {

class SiteTextLine;
class SiteAddress;
class SiteTypeIcon;

// The framework tile beside the site's name (headline, one line, the name as tooltip) over its
// address; announced as one element.
class SiteIdentity : public QWidget {
    Q_OBJECT
public:
    SiteIdentity(const Project& project, std::optional<SiteStarter> starter, qreal iconSize, QWidget* parent = nullptr);

    void setSite(const Project& project, std::optional<SiteStarter> starter);
    SiteTextLine* nameLabel() const { return name_; }
    SiteAddress* address() const { return address_; }
    SiteTypeIcon* typeIcon() const { return icon_; }

private:
    SiteTypeIcon* icon_;
    SiteTextLine* name_;
    SiteAddress* address_;
};

} // namespace fenmarl
