/*
 * Works out the framework of sites that have none recorded by testing folders for small sets of
 * marker files. discover selects those sites and hands each to detect, which tries the marker sets
 * in a fixed order and asks contains whether a folder holds a complete set. Progress is sent
 * through report around the tests.
 */
#include "FenmarlCore/SiteStarterDetection.hpp"

#include "FenmarlCore/Command/Patterns.hpp"

#include <sys/stat.h>

namespace fenmarl {

namespace {

using State = DiscoveryActivity::State;

// A set counts only when all of its files are there, so one stray name is not enough: a folder
// with artisan but no bootstrap/app.php is not taken for Laravel.
const std::vector<std::string> wordPressMarkers{"wp-load.php", "wp-includes/version.php", "wp-admin/admin.php"};
const std::vector<std::string> laravelMarkers{"artisan", "bootstrap/app.php"};
const std::vector<std::string> codeIgniterMarkers{"spark", "app/Config/Paths.php"};

// A callback that throws must not end the scan.
void report(const DiscoveryProgress& progress, const std::string& target, State state) {
    if (!progress) {
        return;
    }
    try {
        progress(DiscoveryActivity{{DiscoveryCheck::sites, target}, state});
    } catch (...) {
    }
}

} // namespace

std::map<Uuid, SiteStarter> SiteStarterDetection::discover(const std::vector<Project>& projects,
                                                           const DiscoveryProgress& progress) {
    std::map<Uuid, SiteStarter> found;
    // These pointers refer into the caller's vector, which is not changed during the call.
    std::vector<const Project*> pending;
    for (const Project& project : projects) {
        if (!project.phpFramework) {
            pending.push_back(&project);
        }
    }
    if (pending.empty()) {
        report(progress, projects.empty() ? "No registered sites" : "Frameworks already recorded", State::skipped);
        return found;
    }
    for (const Project* project : pending) {
        try {
            if (std::optional<SiteStarter> starter = detect(*project, progress)) {
                found[project->id] = *starter;
            }
        } catch (...) {
            // Only an allocation can fail here; the site then simply shows no framework.
        }
    }
    return found;
}

std::optional<SiteStarter> SiteStarterDetection::detect(const Project& project, const DiscoveryProgress& progress) {
    report(progress, project.directory, State::checking);
    std::optional<SiteStarter> result;
    if (contains(wordPressMarkers, project.directory)) {
        result = SiteStarter::wordPress;
    } else {
        bool inDocumentRoot = false;
        // When both paths are the same text, that folder has just been tested. Otherwise this
        // finds a WordPress that lives only in a subfolder, such as /srv/shop/public for the
        // project /srv/shop.
        if (project.documentRoot != project.directory) {
            report(progress, project.documentRoot, State::checking);
            inDocumentRoot = contains(wordPressMarkers, project.documentRoot);
            report(progress, project.documentRoot, State::checked);
        }
        if (inDocumentRoot) {
            result = SiteStarter::wordPress;
        } else if (contains(laravelMarkers, project.directory)) {
            result = SiteStarter::laravel;
        } else if (contains(codeIgniterMarkers, project.directory)) {
            result = SiteStarter::codeIgniter;
        }
    }
    report(progress, project.directory, State::checked);
    return result;
}

bool SiteStarterDetection::contains(const std::vector<std::string>& markers, const std::string& folder) {
    if (!folder.starts_with("/")) {
        return false;
    }
    // Resolving the folder first accepts a link at or above it, while the comparisons below start
    // from a link-free path. If /var/www leads to /srv/www, the marker is compared as
    // /srv/www/artisan and matches; were artisan itself a link to /opt/artisan, the two texts
    // would differ and the set would fail.
    const std::string root = canonical(folder);
    if (root == "/") {
        return false;
    }
    for (const std::string& marker : markers) {
        const std::string path = root + "/" + marker;
        struct stat status {};
        // The resolved path equal to the joined one means no link anywhere below the root, so the
        // entry itself is no link either and lstat describes what is really there.
        if (canonical(path) != path || ::lstat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
            return false;
        }
    }
    return true;
}

} // namespace fenmarl
