/*
 * Turns model data into the rows and texts the updates display needs, without touching widgets or
 * keeping state. Two functions join lists: updates with installations by id, and projects with
 * discovered frameworks by project id. Both keep the input order and return copies, so the results
 * stay valid after the model changes.
 */
#include "FenmarlWorks/Workspace/Updates/UpdatesRules.hpp"

#include <algorithm>

#include <QStringList>

namespace fenmarl {

std::vector<UpdateItem> updateItems(const std::vector<Update>& updates, const std::vector<Installation>& installed) {
    std::vector<UpdateItem> items;
    for (const Update& update : updates) {
        const auto found = std::find_if(installed.begin(), installed.end(), [&](const Installation& installation) {
            return installation.id() == update.installationID;
        });
        if (found != installed.end()) {
            // The flag is taken from the ids in the unfiltered input, not from the position in the
            // result.
            items.push_back({update, *found, update.installationID == updates.back().installationID});
        }
    }
    return items;
}

QString versionLine(const Update& update) {
    QStringList before;
    for (const std::string& version : update.before) {
        before << QString::fromStdString(version);
    }
    // With the versions 1.2 and 1.3 before and 1.4 available, the text is "1.2, 1.3  →  1.4".
    // Without earlier versions it begins with the arrow's leading spaces.
    return before.join(QStringLiteral(", ")) + QStringLiteral("  →  ") + QString::fromStdString(update.available);
}

std::vector<SiteSoftware> siteSoftware(const std::vector<Project>& projects,
                                       const std::map<Uuid, SiteStarter>& discovered) {
    std::vector<SiteSoftware> sites;
    for (const Project& project : projects) {
        std::optional<SiteStarter> starter = project.phpFramework;
        // Discovery is consulted only when the project has no recorded framework, so a recorded
        // one wins over a differing detected one.
        if (!starter) {
            if (const auto found = discovered.find(project.id); found != discovered.end()) {
                starter = found->second;
            }
        }
        if (starter) {
            sites.push_back({project, *starter});
        }
    }
    // Set after filtering, so the flag lands on the last site kept. The check is required because
    // back() on an empty vector is undefined.
    if (!sites.empty()) {
        sites.back().last = true;
    }
    return sites;
}

QString siteSoftwareDetail(SiteStarter starter) {
    // Every starter other than WordPress takes the Composer wording, including one added to the
    // enum later.
    const QString where = starter == SiteStarter::wordPress ? QStringLiteral(" · WordPress dashboard")
                                                            : QStringLiteral(" · Composer project");
    return QString::fromStdString(title(starter)) + where;
}

bool hasNativeHomebrew(const std::vector<Brew>& brews) {
    return std::any_of(brews.begin(), brews.end(), [](const Brew& brew) { return brew.architecture == "arm64"; });
}

} // namespace fenmarl
