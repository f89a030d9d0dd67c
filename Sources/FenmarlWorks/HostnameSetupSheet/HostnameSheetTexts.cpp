/*
 * Turns the resolver's answer and the helper's state into the sentences, notice kinds and button
 * actions that the hostname sheet shows. The functions keep no state and work only from their
 * arguments. resolverRow describes what the name resolves to, while hostnameStep looks only at the
 * helper, so the caller has to decide whether the name needs a step at all.
 */
#include "FenmarlWorks/HostnameSetupSheet/HostnameSheetTexts.hpp"
#include "Platform/PlatformWords.hpp"

namespace fenmarl {

std::string hostsLine(const Project& project) {
    return "127.0.0.1 " + project.hostname;
}

std::optional<ResolverRow> resolverRow(const std::optional<LocalHostnameStatus>& status, const Project& project) {
    if (!status) {
        return std::nullopt;
    }
    switch (status->kind) {
    case LocalHostnameStatus::Kind::mapped:
        return ResolverRow{onThisPlatform("macOS resolves ") + project.hostname + " to 127.0.0.1.",
                           ResolverRow::Kind::verified};
    case LocalHostnameStatus::Kind::unmapped:
        return ResolverRow{"Add a local mapping to use this hostname in your browser.",
                           ResolverRow::Kind::information};
    case LocalHostnameStatus::Kind::conflict: {
        std::string addresses;
        for (const auto& address : status->addresses) {
            addresses += (addresses.empty() ? "" : ", ") + address;
        }
        return ResolverRow{onThisPlatform("macOS currently resolves this name to ") + addresses +
                               ". Review its existing hosts or DNS entry, then check again.",
                           ResolverRow::Kind::warning};
    }
    }
    // Reached when the kind matches no case above; the row is then left out, as it is before the
    // first answer.
    return std::nullopt;
}

HostnameStep hostnameStep(const BundledDaemonState& helper, const Project& project) {
    using Kind = BundledDaemonState::Kind;
    switch (helper.kind) {
    case Kind::checking:
        return {};
    case Kind::unregistered:
    case Kind::notDiscovered:
        return {
            HostnameStep::Action::enableHelper,
            onThisPlatform("Enable the Kestrow hostname helper once to update the Mac’s hosts file from this window."),
            "Enable Hostname Helper"};
    case Kind::approvalRequired:
        return {HostnameStep::Action::openSystemSettings,
                onThisPlatform("Allow Kestrow in System Settings under Login Items & Extensions. Then return here to "
                               "add the hostname."),
                onThisPlatform("Open System Settings")};
    case Kind::ready:
        // The hostname is joined outside onThisPlatform, so only the fixed wording passes through
        // it.
        return {HostnameStep::Action::addHostname,
                "Map " + project.hostname +
                    onThisPlatform(" to 127.0.0.1 for this Mac. macOS may ask for an administrator password."),
                "Add Hostname"};
    case Kind::unavailable:
        return {HostnameStep::Action::manual, helper.message, {}};
    }
    return {};
}

} // namespace fenmarl
