#pragma once

// The service records (ServiceState, StartupPolicy, ServiceAction, Service) live in Service.hpp so that
// Installation can hold a Service; this header gives them together with the discovery snapshot.
#include "FenmarlCore/Models/Service.hpp"
#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlCore/Models/Uuid.hpp"
#include "FenmarlCore/RuntimeEnvironments.hpp"
#include "FenmarlCore/SiteStarter.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl {

// The result of one discovery pass, assembled field by field. A default-constructed Snapshot is the empty
// one shown before the first pass.
struct Snapshot {
    std::vector<Brew> brews;
    std::vector<Installation> installed;
    std::vector<CatalogEntry> catalog;
    std::vector<Update> updates;
    std::vector<std::string> issues; // what the pass could not check or where it fell back
    std::optional<std::chrono::system_clock::time_point> checkedAt;
    // This pass completed the check for upgrades: an empty `updates` then means none are available.
    bool updatesKnown = false;
};

} // namespace fenmarl
