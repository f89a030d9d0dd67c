#pragma once

#include <optional>

#include <QWidget>

#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Models/Tools.hpp"

namespace fenmarl {

class SiteSymbolLabel;

// The site's PHP ("PHP 8.3.4" or "PHP unavailable") and its protocol badge ("HTTPS" with a lock,
// or "HTTP"), in the secondary caption on one line.
class SiteRuntimeDetails : public QWidget {
    Q_OBJECT
public:
    SiteRuntimeDetails(const Project& project, const std::optional<Installation>& php, QWidget* parent = nullptr);

    void setSite(const Project& project, const std::optional<Installation>& php);
    SiteSymbolLabel* phpLabel() const { return php_; }
    SiteSymbolLabel* protocolBadge() const { return protocol_; }

private:
    SiteSymbolLabel* php_;
    SiteSymbolLabel* protocol_;
};

} // namespace fenmarl
