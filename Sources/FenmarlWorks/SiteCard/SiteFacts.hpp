#pragma once

#include <optional>

#include <QString>

#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlWorks/Widgets/ProductMark.hpp"

namespace fenmarl {

class WorkspaceModel;

// What the site views show of one site, derived afresh from the site and the model on every sync.

// The recorded framework, else the one the last discovery found in the site's folder.
std::optional<SiteStarter> siteFramework(const WorkspaceModel& model, const Project& project);
// The installed PHP the site names, or none when discovery no longer reports it.
std::optional<Installation> sitePHP(const WorkspaceModel& model, const Project& project);

// "<hostname>:<port>", the port always written, 80 and 443 included.
QString siteAddressText(const Project& project);
// "PHP <version>", or "PHP unavailable".
QString phpText(const std::optional<Installation>& php);
// The engine title and " · <name>" for a link; otherwise "Database endpoint", "No database linked"
// or "Database link needs review" for an older endpoint text that no longer validates.
QString databaseTitle(const Project& project);
// The engine's mark for a linked site; none otherwise.
std::optional<ProductMark> databaseMark(const Project& project);
// The link's endpoint, or the older endpoint text while it still validates.
std::optional<QString> databaseEndpointText(const Project& project);
// The endpoint and "User <name>" joined by " · ", whichever exist; empty when neither does.
QString databaseDetail(const Project& project);

} // namespace fenmarl
