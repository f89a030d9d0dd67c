#pragma once

#include <optional>
#include <string>
#include <vector>

#include "FenmarlCore/Models/Component.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Models/Tools.hpp"

namespace fenmarl {

// The two kinds of tool the Terminal choice knows: PHP, and MySQL for every other component.
enum class TerminalKind { php, mysql };

TerminalKind terminalKind(Component component);
// "PHP" or "MySQL".
std::string title(TerminalKind kind);
// The saved Terminal default of the kind: `phpDefault` or `mysqlDefault`.
const std::optional<std::string>& terminalDefault(const Preferences& preferences, TerminalKind kind);
// The first of `installed` whose id is `id`; none without an id or a match.
std::optional<Installation> installationWithID(const std::vector<Installation>& installed,
                                               const std::optional<std::string>& id);

// What one Terminal choice hands to the login-shell selector, and which saved defaults it changes.
struct TerminalSelection {
    std::optional<Installation> php;
    std::optional<Installation> mysql;
    bool changesPHP = false;
    bool changesMySQL = false;

    bool operator==(const TerminalSelection&) const = default;
};

// The selection for choosing `chosen` (or, without it, the Terminal PATH) for the kind of
// `component`, keeping the other kind's saved installation; no component hands both kinds back.
// Throws "The saved <other kind> installation is missing. Restore it or choose Use Terminal PATH
// for Both." when the other kind's saved default names an installation no longer in `installed`,
// so the profile is never rewritten around a choice that cannot be honoured, and refuses a chosen
// installation that is neither PHP nor of the MySQL family.
TerminalSelection terminalSelection(const std::optional<Component>& component,
                                    const std::optional<Installation>& chosen, const Preferences& preferences,
                                    const std::vector<Installation>& installed);

// `preferences` with the changed defaults set to the chosen installation's id, or removed.
Preferences withTerminalSelection(Preferences preferences, const TerminalSelection& selection,
                                  const std::optional<Installation>& chosen);

// The result sentence of a Terminal choice once the profile was rewritten and checked.
std::string terminalChoiceResult(const std::optional<Component>& component, bool installationChosen, bool verified);

} // namespace fenmarl
