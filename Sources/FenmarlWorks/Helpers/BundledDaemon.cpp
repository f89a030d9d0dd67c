/*
 * Finds the helper daemons inside the application bundle and translates what the daemon services
 * report into a BundledDaemonState. forApplication supplies the three things the registry works
 * with: the bundle path, the services behind launchctl, and the lookup of the signing team. state
 * tests the signature, then the files, then the service status, and registerDaemon relies on it
 * both before and after registering. The file names come from one table, so a daemon's property
 * list and executable stay in step with its entry.
 */
#include "FenmarlWorks/Helpers/BundledDaemon.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/HostnameHelperProtocol/HostnameHelperIdentity.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"
#include "Platform/PlatformWords.hpp"

#include <filesystem>
#include <unistd.h>

namespace fenmarl {

namespace {

// Each daemon needs a row here, because entryOf falls back to the first row for a value it does
// not find.
constexpr BundledDaemonEntry daemonTable[] = {
    {BundledDaemon::hostname, HostnameHelperIdentity::helper, "FenmarlHostnameHelper"},
    {BundledDaemon::http, LoopbackHTTPRelay::identifier, "FenmarlHTTPHelper"},
    {BundledDaemon::https, LocalTLS::helperIdentifier, "FenmarlHTTPSHelper"},
};

constexpr const char* unsignedCopy = "Open the team-signed copy of Kestrow to enable this helper.";
constexpr const char* unknownStatus = "macOS reported an unknown background service status.";
// launchctl's own limits: a status answer is small, and the supervisor answers within seconds.
constexpr double launchctlTimeout = 30;
constexpr std::size_t launchctlOutputLimit = 1000000;

using Kind = BundledDaemonState::Kind;

} // namespace

const BundledDaemonEntry& entryOf(BundledDaemon daemon) {
    for (const auto& entry : daemonTable) {
        if (entry.daemon == daemon) {
            return entry;
        }
    }
    // The reference points into the static table, so callers may keep it for as long as they like.
    return daemonTable[0];
}

std::string plistName(BundledDaemon daemon) {
    return std::string(entryOf(daemon).identifier) + ".plist";
}

std::string plistFile(BundledDaemon daemon, const std::string& bundle) {
    return bundle + "/Contents/Library/LaunchDaemons/" + plistName(daemon);
}

std::string executableFile(BundledDaemon daemon, const std::string& bundle) {
    return bundle + "/Contents/MacOS/" + entryOf(daemon).executable;
}

// An executable at /Apps/Demo.app/Contents/MacOS/Demo gives /Apps/Demo.app, and one at
// /opt/demo/bin/tool gives /opt/demo/bin. If the link cannot be read, the error code overload
// returns an empty path instead of throwing, and the result is an empty string.
std::string BundledDaemons::mainBundle() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path folder = executable.parent_path();
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents") {
        return folder.parent_path().parent_path().string();
    }
    return folder.string();
}

BundledDaemons BundledDaemons::forApplication(const CommandRunner& runner) {
    const std::string bundle = mainBundle();
    // The runner is captured by value, so the call stays usable after the caller's reference has
    // gone.
    LaunchctlCall launchctl = [runner](const std::vector<std::string>& arguments) {
        try {
            const auto result = runner.run(runner.paths().launchctl, arguments, {}, std::nullopt, launchctlTimeout,
                                           launchctlOutputLimit, nullptr, std::nullopt);
            // A run that timed out or was cut short is no answer from the supervisor.
            const int status = result.timedOut || result.truncated ? 75 : result.code;
            return LaunchctlOutcome{status, result.stdout, result.stderr};
        } catch (const FenmarlError& error) {
            // A runner error becomes a nonzero outcome with its message as the error text, so the
            // registration code sees a failed launchctl call instead of an exception from it.
            return LaunchctlOutcome{75, "", error.message()};
        }
    };
    return BundledDaemons{bundle,
                          std::make_shared<DaemonRegistration>(bundle, runner.paths().systemLaunchDaemons,
                                                               std::move(launchctl)),
                          [] { return HostnameHelperIdentity::ownTeam(); }};
}

BundledDaemonState BundledDaemons::state(BundledDaemon daemon) const {
    // An empty function counts the same as a copy without a team. Neither the files nor the
    // services are consulted then.
    if (!ownTeam || !ownTeam()) {
        return BundledDaemonState::unavailable(unsignedCopy);
    }
    // The property list has to be readable and the helper executable. Testing this before the
    // service status means a damaged copy is reported as such even when the service is registered.
    if (::access(plistFile(daemon, bundle).c_str(), R_OK) != 0 ||
        ::access(executableFile(daemon, bundle).c_str(), X_OK) != 0) {
        return BundledDaemonState::unavailable("This app copy is missing the " + std::string(entryOf(daemon).executable) +
                                               " helper or its property list. Extract the signed ZIP again.");
    }
    switch (services->status(plistName(daemon))) {
    case DaemonServiceStatus::notRegistered:
        return BundledDaemonState::of(Kind::unregistered);
    case DaemonServiceStatus::enabled:
        return BundledDaemonState::of(Kind::ready);
    case DaemonServiceStatus::requiresApproval:
        return BundledDaemonState::of(Kind::approvalRequired);
    case DaemonServiceStatus::notFound:
        return BundledDaemonState::of(Kind::notDiscovered);
    case DaemonServiceStatus::unknown:
        break;
    }
    // Reached for the unknown status, whose case only breaks out of the switch.
    return BundledDaemonState::unavailable(onThisPlatform(unknownStatus));
}

BundledDaemonState BundledDaemons::registerDaemon(BundledDaemon daemon) const {
    const BundledDaemonState current = state(daemon);
    // Registration is attempted from these two states only. A ready helper, one waiting for
    // approval and an unusable one come back unchanged, so a repeated call on a ready helper
    // registers nothing.
    if (current.kind != Kind::unregistered && current.kind != Kind::notDiscovered) {
        return current;
    }
    try {
        services->registerService(plistName(daemon));
        return state(daemon);
    } catch (const DaemonServiceError& error) {
        // A throwing registration may still have left the service registered or waiting for
        // approval, so the state is read again and takes precedence over the error when it shows
        // either.
        const BundledDaemonState after = state(daemon);
        if (after.kind == Kind::approvalRequired || after.kind == Kind::ready) {
            return after;
        }
        // Covers a denial by the user that the state just read does not show. It is answered as a
        // state, so the caller can point to System Settings instead of showing an error.
        if (error.domain() == DaemonServiceErrors::domain && error.code() == DaemonServiceErrors::launchDeniedByUser) {
            return BundledDaemonState::of(Kind::approvalRequired);
        }
        throw FenmarlError(onThisPlatform("macOS could not register the helper. ") + error.description() + " (" +
                           error.domain() + " " + std::to_string(error.code()) + ").");
    }
}

void BundledDaemons::unregister(BundledDaemon daemon) const {
    // Does not consult state first, so the request goes out even for a copy whose helper is
    // reported as unavailable.
    services->unregisterService(plistName(daemon));
}

} // namespace fenmarl
