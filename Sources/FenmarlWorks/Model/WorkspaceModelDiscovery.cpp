#include <algorithm>
#include <memory>
#include <utility>

#include "FenmarlWorks/Model/MainThreadRelay.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {
namespace {

constexpr const char* discoveringStatus = "Discovering local tools…";

// One full refresh waits for two answers, in either order: the stack's snapshot and the site details.
// Touched on the GUI thread only.
struct FullRefresh {
    bool snapshotIn = false;
    bool detailsIn = false;
};

// One run of the site scans: the sites it started with and the two answers as they come in. Touched
// on the GUI thread only.
struct ProjectDetailsRun {
    std::vector<Project> projects;
    std::optional<RuntimeEnvironmentList> environments;
    std::optional<SiteStarterMap> starters;
    int answers = 0; // a scan that failed answers too, without a result
};

// "Discovery complete", or the count of notices the pass found.
std::string discoveryResult(std::size_t issues) {
    if (issues == 0) {
        return "Discovery complete";
    }
    return "Discovery completed with " + std::to_string(issues) + " notice" + (issues == 1 ? "" : "s");
}

} // namespace

// ---- Full refresh ----

void WorkspaceModel::refresh() {
    if (operation_.has_value() || scanning_) {
        return;
    }
    publish(scanning_, true, &WorkspaceModel::scanningChanged);
    publish(status_, std::string(discoveringStatus), &WorkspaceModel::statusChanged);

    // Only the launch discovery feeds the checklist.
    const DiscoveryProgress progress = isDiscoveringAtLaunch_ ? checklistProgress() : DiscoveryProgress{};
    auto pass = std::make_shared<FullRefresh>();
    refreshProjectDetails(progress, [this, pass] {
        pass->detailsIn = true;
        if (pass->snapshotIn) {
            completeRefresh();
        }
    });
    workers_.run([facade = services_.facade, relay = relay_, model = this, progress, pass] {
        std::optional<Snapshot> snapshot;
        try {
            snapshot = facade->discover(true, progress);
        } catch (...) {
            // Discovery reports its problems as issues; a throw leaves the published snapshot as it was.
        }
        relay->post([model, pass, snapshot = std::move(snapshot)]() mutable {
            // Published at once, while the site scans may still run.
            if (snapshot.has_value()) {
                model->replaceDiscovery(std::move(*snapshot));
            }
            model->settleInterruptedWork([model, pass] {
                pass->snapshotIn = true;
                if (pass->detailsIn) {
                    model->completeRefresh();
                }
            });
        });
    });
}

void WorkspaceModel::completeRefresh() {
    publish(packagePlans_, PackagePlanMap{}, &WorkspaceModel::packagePlansChanged);
    setSetupPlan(std::nullopt);
    publish(scanning_, false, &WorkspaceModel::scanningChanged);
    publish(operationFailed_, false, &WorkspaceModel::operationFailedChanged);
    publish(status_, discoveryResult(snapshot_.issues.size()), &WorkspaceModel::statusChanged);
    selectAfterRefresh();
}

void WorkspaceModel::selectAfterRefresh() {
    const std::vector<Installation> withService = services();
    const std::vector<Installation>& installed = snapshot_.installed;
    if (isDiscoveringAtLaunch_) {
        // At launch a PHP comes before the first installation when nothing has a service.
        std::optional<std::string> first;
        if (!withService.empty()) {
            first = withService.front().id();
        } else if (const auto php =
                       std::find_if(installed.begin(), installed.end(),
                                    [](const Installation& each) { return each.component == Component::php; });
                   php != installed.end()) {
            first = php->id();
        } else if (!installed.empty()) {
            first = installed.front().id();
        }
        setSelected(std::move(first));
        publish(isDiscoveringAtLaunch_, false, &WorkspaceModel::isDiscoveringAtLaunchChanged);
        return;
    }
    if (inspected().has_value()) {
        return;
    }
    if (!withService.empty()) {
        setSelected(withService.front().id());
    } else if (!installed.empty()) {
        setSelected(installed.front().id());
    } else {
        setSelected(std::nullopt);
    }
}

// ---- Launch checklist ----

DiscoveryProgress WorkspaceModel::checklistProgress() const {
    return [relay = relay_, model = const_cast<WorkspaceModel*>(this)](const DiscoveryActivity& activity) {
        // The relay runs the call only while the model exists, on its thread.
        relay->post([model, activity] { model->updateDiscoveryActivity(activity); });
    };
}

void WorkspaceModel::updateDiscoveryActivity(const DiscoveryActivity& activity) {
    const auto found = std::find_if(discoveryActivity_.begin(), discoveryActivity_.end(),
                                    [&](const DiscoveryActivity& each) { return each.id == activity.id; });
    if (found != discoveryActivity_.end()) {
        if (*found == activity) {
            return;
        }
        *found = activity;
    } else {
        discoveryActivity_.push_back(activity);
    }
    emit discoveryActivityChanged();
}

// ---- Site details ----

void WorkspaceModel::refreshProjectDetails(DiscoveryProgress progress, std::function<void()> done) {
    auto run = std::make_shared<ProjectDetailsRun>();
    run->projects = preferences_.projects;

    // Runs on this thread once per answer; the second one publishes (or discards) and ends the run.
    auto arrive = [this, run, done = std::move(done)] {
        if (++run->answers < 2) {
            return;
        }
        // Results for a list of sites that changed meanwhile would describe the wrong sites.
        const bool complete = run->environments.has_value() && run->starters.has_value();
        if (complete && preferences_.projects == run->projects) {
            publish(environments_, std::move(*run->environments), &WorkspaceModel::environmentsChanged);
            publish(discoveredSiteStarters_, std::move(*run->starters), &WorkspaceModel::discoveredSiteStartersChanged);
        }
        if (done) {
            done();
        }
    };

    workers_.run([facade = services_.facade, relay = relay_, projects = run->projects, progress, run, arrive] {
        std::optional<RuntimeEnvironmentList> found;
        try {
            found = facade->discoverEnvironments(projects, progress);
        } catch (...) {
        }
        relay->post([run, arrive, found = std::move(found)]() mutable {
            run->environments = std::move(found);
            arrive();
        });
    });
    workers_.run([facade = services_.facade, relay = relay_, projects = run->projects, progress, run, arrive] {
        std::optional<SiteStarterMap> found;
        try {
            found = facade->discoverSiteStarters(projects, progress);
        } catch (...) {
        }
        relay->post([run, arrive, found = std::move(found)]() mutable {
            run->starters = std::move(found);
            arrive();
        });
    });
}

// ---- Quick refresh ----

void WorkspaceModel::refreshServiceStatus(std::stop_token cancellation) {
    if (operation_.has_value() || scanning_) {
        return;
    }
    // Until a discovery was published there is nothing to merge into: the full refresh runs instead,
    // and serves as the launch discovery while that has not happened.
    if (!snapshot_.checkedAt.has_value()) {
        refresh();
        return;
    }
    publish(scanning_, true, &WorkspaceModel::scanningChanged);
    workers_.run([facade = services_.facade, relay = relay_, model = this, cancellation] {
        std::optional<Snapshot> fresh;
        try {
            fresh = facade->discover(false, {});
        } catch (...) {
        }
        relay->post([model, cancellation, fresh = std::move(fresh)]() mutable {
            model->completeServiceStatus(std::move(fresh), cancellation);
        });
    });
}

void WorkspaceModel::completeServiceStatus(std::optional<Snapshot> fresh, const std::stop_token& cancellation) {
    if (cancellation.stop_requested() || !fresh.has_value()) {
        publish(scanning_, false, &WorkspaceModel::scanningChanged);
        return;
    }
    // Catalog, updates and issues stay those of the last full discovery.
    Snapshot merged = snapshot_;
    merged.brews = std::move(fresh->brews);
    merged.installed = std::move(fresh->installed);
    snapshot_ = std::move(merged);
    emit snapshotChanged();
    publish(servicesCheckedAt_, fresh->checkedAt, &WorkspaceModel::servicesCheckedAtChanged);
    const std::optional<std::string> issue =
        fresh->issues.empty() ? std::nullopt : std::optional<std::string>(fresh->issues.front());
    publish(serviceStatusIssue_, issue, &WorkspaceModel::serviceStatusIssueChanged);
    publish(scanning_, false, &WorkspaceModel::scanningChanged);
}

// ---- Read-only views of the snapshot ----

std::vector<Installation> WorkspaceModel::services() const {
    std::vector<Installation> found;
    std::copy_if(snapshot_.installed.begin(), snapshot_.installed.end(), std::back_inserter(found),
                 [](const Installation& each) { return each.service.has_value(); });
    return found;
}

std::optional<Installation> WorkspaceModel::inspected() const {
    if (!selected_.has_value()) {
        return std::nullopt;
    }
    const auto found = std::find_if(snapshot_.installed.begin(), snapshot_.installed.end(),
                                    [&](const Installation& each) { return each.id() == *selected_; });
    if (found == snapshot_.installed.end()) {
        return std::nullopt;
    }
    return *found;
}

bool WorkspaceModel::defaultSelected(const Installation& installation) const {
    const std::optional<std::string>& saved =
        installation.component == Component::php ? preferences_.phpDefault : preferences_.mysqlDefault;
    return saved.has_value() && *saved == installation.id();
}

void WorkspaceModel::openSetup() {
    if (setupSheet_) {
        return;
    }
    setSetupPlan(std::nullopt);
    setSetupError(std::nullopt);
    publish(setupInstalled_, OptionalInstallationList{}, &WorkspaceModel::setupInstalledChanged);
    setSetupSheet(true);
}

} // namespace fenmarl
