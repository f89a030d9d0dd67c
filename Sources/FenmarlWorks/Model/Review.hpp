#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "FenmarlCore/Models/Component.hpp"
#include "FenmarlCore/Models/Service.hpp"
#include "FenmarlCore/Models/Tools.hpp"

namespace fenmarl {

// An action that waits for the user's confirmation in the review sheet. Its identity is its title:
// two reviews with the same title present as the same item.
struct Review {
    // Install one catalog formula.
    struct Install {
        CatalogEntry entry;
        bool operator==(const Install&) const = default;
    };
    // Upgrade an installation.
    struct Upgrade {
        Update update;
        Installation installation;
        bool operator==(const Upgrade&) const = default;
    };
    // One service action on one installation.
    struct ServiceChange {
        ServiceAction action = ServiceAction::start;
        Installation installation;
        bool operator==(const ServiceChange&) const = default;
    };
    // One service action on several installations.
    struct Group {
        ServiceAction action = ServiceAction::start;
        std::vector<Installation> installations;
        bool operator==(const Group&) const = default;
    };
    // Make this installation the Terminal's version of its tool.
    struct TerminalChoice {
        Installation installation;
        bool operator==(const TerminalChoice&) const = default;
    };
    // Drop the Terminal choice for one tool, or for PHP and MySQL when none.
    struct UseTerminalPATH {
        std::optional<Component> component;
        bool operator==(const UseTerminalPATH&) const = default;
    };
    // Refresh Homebrew's metadata.
    struct RefreshMetadata {
        bool operator==(const RefreshMetadata&) const = default;
    };

    using Action =
        std::variant<Install, Upgrade, ServiceChange, Group, TerminalChoice, UseTerminalPATH, RefreshMetadata>;
    Action action;

    // "Install <formula>", "Upgrade <formula>", "<action text> · <formula>", "Start All" or "Stop All",
    // "Choose <tool> for Terminal", "Use Terminal PATH for <tool>" (or "for PHP and MySQL"),
    // "Refresh Homebrew metadata".
    std::string title() const;

    // Same title, same review.
    bool operator==(const Review& other) const { return title() == other.title(); }
};

} // namespace fenmarl
