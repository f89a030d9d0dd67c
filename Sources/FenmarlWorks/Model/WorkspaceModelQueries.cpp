// The read-only queries from which the sheets build their choices.

#include <algorithm>

#include "FenmarlWorks/Model/TerminalChoice.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {
namespace {

// Answers which installations and sites qualify for a choice by filtering snapshot_ and
// preferences_ anew on each call. The results are copies, so a list held by a sheet does not
// follow a later refresh. The small predicates below carry the shared conditions, and the public
// queries add what their own choice needs. Nothing here changes the model.
bool startsWith(const std::string& text, const std::string& prefix) {
    // Searching backwards from position 0 can match only at the start, so the rest of the text is
    // not scanned. An empty prefix matches any text.
    return text.rfind(prefix, 0) == 0;
}

// False when there is no brew, so code placed after this test in an && chain may dereference it.
bool native(const Installation& installation) {
    return installation.brew && installation.brew->native();
}

bool controllable(const Installation& installation, Component component) {
    return installation.component == component && installation.service && installation.service->canControl;
}

// Keeps the order of the snapshot.
template <typename Keep> std::vector<Installation> installedWhere(const Snapshot& snapshot, Keep keep) {
    std::vector<Installation> kept;
    std::copy_if(snapshot.installed.begin(), snapshot.installed.end(), std::back_inserter(kept), keep);
    return kept;
}

} // namespace

std::optional<Installation> WorkspaceModel::item(const std::optional<std::string>& id) const {
    return installationWithID(snapshot_.installed, id);
}

std::vector<Installation> WorkspaceModel::terminalChoices(Component component) const {
    // Only a keg behind Homebrew's opt link keeps its PATH entry valid across upgrades.
    return installedWhere(snapshot_, [component](const Installation& each) {
        // The order matters: native() guards each.brew, and the executable test guards its
        // dereference. With prefix /opt/homebrew and root /opt/homebrew/opt/php,
        // /opt/homebrew/opt/php/bin/php passes, while a path under /opt/homebrew/Cellar fails.
        return each.component == component && native(each) && each.executable &&
               startsWith(each.stableRoot, each.brew->prefix + "/opt/") &&
               startsWith(*each.executable, each.stableRoot + "/bin/");
    });
}

// Lists the sites that use this installation as web server, PHP or database. The first two match
// by exact id, the database only by component.
std::vector<Project> WorkspaceModel::dependencies(const Installation& installation) const {
    const std::string id = installation.id();
    std::vector<Project> sites;
    std::copy_if(preferences_.projects.begin(), preferences_.projects.end(), std::back_inserter(sites),
                 [&](const Project& site) {
                     if (site.nginxID == id || site.phpID == id) {
                         return true;
                     }
                     // A link decides alone: a site linked to another engine is not counted for
                     // MySQL, even if it also has an endpoint text.
                     if (site.databaseLink) {
                         return server(site.databaseLink->engine) == installation.component;
                     }
                     // Without a link, a non-empty endpoint counts as MySQL, and for every MySQL
                     // installation, since the text is not compared with a particular server.
                     return installation.component == Component::mysql && site.databaseEndpoint &&
                            !site.databaseEndpoint->empty();
                 });
    return sites;
}

std::optional<Installation> WorkspaceModel::composer() const {
    // The first match in snapshot order wins when several qualify.
    const auto found =
        std::find_if(snapshot_.installed.begin(), snapshot_.installed.end(), [](const Installation& each) {
            return each.component == Component::composer && native(each) && each.executable;
        });
    return found == snapshot_.installed.end() ? std::nullopt : std::optional<Installation>(*found);
}

// Both read the installations that have a service, which is what `services()` lists.
std::vector<Installation> WorkspaceModel::eligibleNginx() const {
    // An nginx without a known configuration is left out even if its service can be controlled.
    return installedWhere(snapshot_, [](const Installation& each) {
        return controllable(each, Component::nginx) && !each.configuration.empty();
    });
}

std::vector<Installation> WorkspaceModel::eligiblePHP() const {
    // Both a missing and an empty endpoint rule a PHP out.
    return installedWhere(snapshot_, [](const Installation& each) {
        return controllable(each, Component::php) && each.endpoint && !each.endpoint->empty();
    });
}

bool WorkspaceModel::hasNativePackage(Component component) const {
    // Requires an executable too, so a native package recorded without one counts as absent.
    return std::any_of(snapshot_.installed.begin(), snapshot_.installed.end(), [component](const Installation& each) {
        return each.component == component && native(each) && each.executable;
    });
}

} // namespace fenmarl
