/*
 * Turns the pending action into its title by visiting the variant and choosing a branch by the
 * exact type it holds. Since two reviews are equal when their titles are, the wording here also
 * decides identity: upgrades of one formula to two different versions count as the same review.
 */
#include "FenmarlWorks/Model/Review.hpp"

#include <type_traits>

namespace fenmarl {

std::string Review::title() const {
    return std::visit(
        [](const auto& item) -> std::string {
            using Item = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<Item, Install>) {
                return "Install " + item.entry.formula;
            } else if constexpr (std::is_same_v<Item, Upgrade>) {
                return "Upgrade " + item.installation.formula;
            } else if constexpr (std::is_same_v<Item, ServiceChange>) {
                return rawValue(item.action) + " · " + item.installation.formula;
            } else if constexpr (std::is_same_v<Item, Group>) {
                return item.action == ServiceAction::start ? "Start All" : "Stop All";
            } else if constexpr (std::is_same_v<Item, TerminalChoice>) {
                // Qualified because the member title() hides the free function of that name.
                return "Choose " + fenmarl::title(item.installation.component) + " for Terminal";
            } else if constexpr (std::is_same_v<Item, UseTerminalPATH>) {
                return item.component ? "Use Terminal PATH for " + fenmarl::title(*item.component)
                                      : std::string("Use Terminal PATH for PHP and MySQL");
            } else {
                // Only RefreshMetadata gets here; a new alternative without its own branch would
                // also take this title.
                return "Refresh Homebrew metadata";
            }
        },
        action);
}

} // namespace fenmarl
