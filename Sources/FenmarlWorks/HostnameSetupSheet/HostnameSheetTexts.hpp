#pragma once

#include <optional>
#include <string>

#include "FenmarlCore/Configuration/HostnameStatus.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlWorks/Helpers/BundledDaemon.hpp"

namespace fenmarl {

// The Terminal command of the hostname sheet's manual steps.
inline constexpr const char* hostsEditCommand = "SUDO_EDITOR=/usr/bin/nano /usr/bin/sudo -e /etc/hosts";
// Shown when the hosts line was added but the resolver has not caught up after every check.
inline constexpr const char* hostsEntryNotYetResolved =
    "The hosts entry was added. macOS has yet to resolve it. Select Check Hostname to try again.";
inline constexpr const char* siteURLRefused = "macOS could not open the site URL.";
// Shown by every "Open System Settings" button when the page where helpers are approved did not open.
inline constexpr const char* loginItemsNotOpened = "System Settings could not be opened.";

// "127.0.0.1 <hostname>", the line the manual steps ask for.
std::string hostsLine(const Project& project);

// The resolver row of the sheet: its sentence and which notice it is.
struct ResolverRow {
    enum class Kind { verified, information, warning };
    std::string text;
    Kind kind;
};
// None before the first answer.
std::optional<ResolverRow> resolverRow(const std::optional<LocalHostnameStatus>& status, const Project& project);

// The step the sheet offers for an unmapped name, by the hosts-file helper's state.
struct HostnameStep {
    enum class Action { none, enableHelper, openSystemSettings, addHostname, manual };
    Action action = Action::none;
    // The sentence above the button (for `manual`, the helper's own message); empty for `none`.
    std::string sentence;
    std::string button;
};
// `checking`, the state the sheet starts with before the registration was read, offers none.
HostnameStep hostnameStep(const BundledDaemonState& helper, const Project& project);

} // namespace fenmarl
