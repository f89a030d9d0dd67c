#pragma once

#include <compare>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// The steps of discovery. The raw value is the step's display title.
enum class DiscoveryCheck { homebrew, packages, externalTools, services, catalog, updates, sites, environments };

// Every check, in declaration order.
std::vector<DiscoveryCheck> allDiscoveryChecks();
// The check whose title is exactly `text` (case-sensitive), or none.
std::optional<DiscoveryCheck> discoveryCheckFromRawValue(std::string_view text);
std::string rawValue(DiscoveryCheck check);
std::string title(DiscoveryCheck check);

// One progress item of discovery. A producer reports a target first as `checking` and later, under the same
// identity, as `checked` or `skipped`, so a consumer keeping one record per identity shows the latest state.
struct DiscoveryActivity {
    struct ID {
        DiscoveryCheck check = DiscoveryCheck::homebrew;
        std::string target; // the location, path, formula or note being checked

        bool operator==(const ID&) const = default;
        // Ordered so that an identity can key a std::map.
        auto operator<=>(const ID&) const = default;
    };

    enum class State { checking, checked, skipped };

    ID id;
    State state = State::checking;

    DiscoveryCheck check() const { return id.check; }
    const std::string& target() const { return id.target; }

    bool operator==(const DiscoveryActivity&) const = default;
};

// The optional progress callback of discovery; an empty function reports nowhere. Producers inspect several
// installations at the same time and may call it concurrently from several threads, so the callee must
// synchronise whatever it touches (the application model posts each record to its own thread).
using DiscoveryProgress = std::function<void(const DiscoveryActivity&)>;

} // namespace fenmarl
