/*
 * Derives the texts, tints and start and stop lists of services without keeping any state. An
 * installation may have no service; `rowState`, `controllable` and `policyText` each absorb that
 * case, so the functions built on them need no test of their own. The two lists combine the same
 * state and control checks, but `startSet` filters the list it is given while `stopSet` takes its
 * list from the model.
 */
#include "FenmarlWorks/Workspace/Installations/InstallationRules.hpp"

#include <algorithm>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"

namespace fenmarl {

bool modelMayChange(const WorkspaceModel& model) {
    return changesAllowed(model);
}

ServiceState rowState(const Installation& installation) {
    return installation.service ? installation.service->state : ServiceState::unknown;
}

bool controllable(const Installation& installation) {
    // The service is tested first, so `canControl` is read only when there is one.
    return installation.service && installation.service->canControl;
}

bool showsControls(const std::vector<Installation>& installations) {
    // An empty list gives false.
    return std::ranges::any_of(installations, controllable);
}

QString serviceTitle(const Installation& installation) {
    if (installation.component == Component::php) {
        return QStringLiteral("PHP-FPM");
    }
    return QString::fromStdString(title(installation.component));
}

QString stateText(ServiceState state) {
    return QString::fromStdString(rawValue(state));
}

Tint stateTint(ServiceState state) {
    switch (state) {
    case ServiceState::stopped:
        return Tint::secondary();
    case ServiceState::starting:
    // Starting and running share the link tint; only ready gets the positive one.
    case ServiceState::running:
        return AppColors::link();
    case ServiceState::ready:
        return AppColors::positive();
    case ServiceState::failed:
        return AppColors::danger();
    case ServiceState::unhealthy:
    case ServiceState::unknown:
        // Unhealthy and unknown leave the switch for the warning tint, which a row without a
        // service therefore gets too.
        break;
    }
    return AppColors::warning();
}

QString policyText(const Installation& installation) {
    return QString::fromStdString(rawValue(installation.service ? installation.service->policy : StartupPolicy::unknown));
}

std::vector<Installation> startSet(const std::vector<Installation>& services) {
    std::vector<Installation> set;
    // `controllable` drops installations without a service; their unknown state alone would not
    // say whether there is anything to start.
    std::ranges::copy_if(services, std::back_inserter(set),
                         [](const Installation& item) { return controllable(item) && !active(rowState(item)); });
    return set;
}

std::vector<Installation> stopSet(const WorkspaceModel& model) {
    std::vector<Installation> set;
    std::ranges::copy_if(model.services(), std::back_inserter(set), [&model](const Installation& item) {
        // The checks run left to right, so dependencies are looked up only for controllable,
        // active services. A single dependency keeps a service out of the list.
        return controllable(item) && active(rowState(item)) && model.dependencies(item).empty();
    });
    return set;
}

QString emptyServicesTitle(ToolCategory category) {
    switch (category) {
    case ToolCategory::webServers:
        return QStringLiteral("No web server services");
    case ToolCategory::php:
        return QStringLiteral("No PHP-FPM services");
    case ToolCategory::databases:
        return QStringLiteral("No database services");
    case ToolCategory::all:
    case ToolCategory::developerTools:
        // These two categories have no title of their own and share the general one below.
        break;
    }
    return QStringLiteral("No managed services");
}

} // namespace fenmarl
