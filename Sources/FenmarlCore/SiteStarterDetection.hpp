#pragma once

#include "FenmarlCore/DiscoveryActivity.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Models/Uuid.hpp"
#include "FenmarlCore/SiteStarter.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl {

// Recognises the PHP framework of registered sites from a few marker files, so that a site that has
// none recorded can still show its framework. Reads no file contents, runs no program and keeps no
// state; what it finds is not saved here.
struct SiteStarterDetection {
    // The frameworks found for the sites whose `phpFramework` is absent, by site id; a site where none
    // is found has no entry. The sites are examined one after another: WordPress in the folder, then in
    // the document root when that is another path, then Laravel, then CodeIgniter in the folder; the
    // first set found wins. Reports `sites` items: per site its folder `checking`, the document root
    // `checking` and `checked` when it was tested, then the folder `checked`; with nothing to examine one
    // `skipped` item, "No registered sites" for an empty list, else "Frameworks already recorded".
    // Each call of `progress` returns before the next test; it may run beside other scans' calls, and
    // whatever it throws is ignored. Never throws.
    static std::map<Uuid, SiteStarter> discover(const std::vector<Project>& projects,
                                                const DiscoveryProgress& progress);

private:
    static std::optional<SiteStarter> detect(const Project& project, const DiscoveryProgress& progress);
    // True when every marker is a plain entry below the resolved folder, with no symbolic link
    // below it. The folder itself may be reached through a link; a relative folder, or one that
    // resolves to "/", never holds markers.
    static bool contains(const std::vector<std::string>& markers, const std::string& folder);
};

} // namespace fenmarl
