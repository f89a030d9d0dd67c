/*
 * Works out what a Terminal choice for PHP, MySQL or both changes, and how it is saved and
 * reported. `terminalSelection` comes first: it pairs the new choice with the other kind's saved
 * installation, or throws before anything has changed. `withTerminalSelection` then turns its
 * change flags into new preferences, and `terminalChoiceResult` words the outcome. The functions
 * keep no state and touch neither files nor the shell, so running the selector and saving are up
 * to the caller.
 */
#include "FenmarlWorks/Model/TerminalChoice.hpp"

#include <algorithm>

#include "FenmarlCore/Command/FenmarlError.hpp"

namespace fenmarl {

// Does not reject unrelated components: Nginx, for example, also yields `mysql`. That is why
// `terminalSelection` checks the chosen installation's component itself.
TerminalKind terminalKind(Component component) {
    return component == Component::php ? TerminalKind::php : TerminalKind::mysql;
}

std::string title(TerminalKind kind) {
    return kind == TerminalKind::php ? "PHP" : "MySQL";
}

// Returns a reference into `preferences`, so don't pass a temporary and keep the result.
const std::optional<std::string>& terminalDefault(const Preferences& preferences, TerminalKind kind) {
    return kind == TerminalKind::php ? preferences.phpDefault : preferences.mysqlDefault;
}

// A missing id and an id without a match both give none. A caller that must tell them apart has to
// look at `id` as well, as `terminalSelection` does.
std::optional<Installation> installationWithID(const std::vector<Installation>& installed,
                                               const std::optional<std::string>& id) {
    if (!id) {
        return std::nullopt;
    }
    const auto found =
        std::find_if(installed.begin(), installed.end(), [&](const Installation& each) { return each.id() == *id; });
    return found == installed.end() ? std::nullopt : std::optional<Installation>(*found);
}

TerminalSelection terminalSelection(const std::optional<Component>& component,
                                    const std::optional<Installation>& chosen, const Preferences& preferences,
                                    const std::vector<Installation>& installed) {
    // Both flags are set while both installations stay empty, which is how handing both kinds back
    // to the Terminal PATH is expressed.
    if (!component) {
        return {.changesPHP = true, .changesMySQL = true};
    }
    if (chosen && chosen->component != Component::php && !isMySQLFamily(chosen->component)) {
        // Anything else would put a foreign tool's folder at the head of the Terminal's PATH.
        throw FenmarlError("Only a PHP or MySQL installation can be chosen for Terminal.");
    }
    const TerminalKind kind = terminalKind(*component);
    const TerminalKind other = kind == TerminalKind::php ? TerminalKind::mysql : TerminalKind::php;
    const std::optional<std::string>& otherID = terminalDefault(preferences, other);
    const std::optional<Installation> otherInstallation = installationWithID(installed, otherID);
    // Only a saved id without a match is an error. With PHP being chosen and no saved MySQL
    // default, `otherInstallation` is simply empty and the choice goes ahead.
    if (otherID && !otherInstallation) {
        throw FenmarlError("The saved " + title(other) +
                           " installation is missing. Restore it or choose Use Terminal PATH for Both.");
    }
    // The other kind's installation is passed along so that the selector keeps it, but its flag
    // stays false so that its saved default isn't rewritten.
    if (kind == TerminalKind::php) {
        return {.php = chosen, .mysql = otherInstallation, .changesPHP = true};
    }
    return {.php = otherInstallation, .mysql = chosen, .changesMySQL = true};
}

// `preferences` is a copy, so the caller's own stay unchanged until it stores the result.
Preferences withTerminalSelection(Preferences preferences, const TerminalSelection& selection,
                                  const std::optional<Installation>& chosen) {
    // One id serves both flags, which fits because `terminalSelection` sets both only for the
    // Terminal PATH, where nothing is chosen and both defaults are cleared.
    const std::optional<std::string> id = chosen ? std::optional<std::string>(chosen->id()) : std::nullopt;
    if (selection.changesPHP) {
        preferences.phpDefault = id;
    }
    if (selection.changesMySQL) {
        preferences.mysqlDefault = id;
    }
    return preferences;
}

std::string terminalChoiceResult(const std::optional<Component>& component, bool installationChosen, bool verified) {
    // `verified` has no influence on this branch; it only matters once an installation was chosen.
    if (!installationChosen) {
        const std::string kinds = component ? title(terminalKind(*component)) : std::string("PHP and MySQL");
        return kinds + " now use your Terminal PATH.";
    }
    return verified ? "Terminal override selected and verified in a new login shell."
                    : "PATH was updated. See the Terminal check for unresolved commands.";
}

} // namespace fenmarl
