#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Models/Tools.hpp"

namespace fenmarl {

// One row of the package list: an update whose installation the snapshot still holds.
struct UpdateItem {
    Update update;
    Installation installation;
    // No rule below it: the update is the snapshot's last, even when a skipped one follows it.
    bool last = false;
};
// The updates of the snapshot in their order, each with the first installation of the same id;
// an update without one yields no row.
std::vector<UpdateItem> updateItems(const std::vector<Update>& updates, const std::vector<Installation>& installed);

// The installed versions joined with ", ", then "  →  " and the version offered.
QString versionLine(const Update& update);

// One row of the site block: a site whose framework software updates outside Homebrew.
struct SiteSoftware {
    Project project;
    SiteStarter starter;
    bool last = false;
};
// The registered sites in order with their recorded framework, else the one discovery detected;
// sites with neither are left out.
std::vector<SiteSoftware> siteSoftware(const std::vector<Project>& projects,
                                       const std::map<Uuid, SiteStarter>& discovered);
// "<framework> · WordPress dashboard" or "<framework> · Composer project".
QString siteSoftwareDetail(SiteStarter starter);

// Whether any Homebrew of the snapshot is the native one ("arm64" exactly).
bool hasNativeHomebrew(const std::vector<Brew>& brews);

} // namespace fenmarl
