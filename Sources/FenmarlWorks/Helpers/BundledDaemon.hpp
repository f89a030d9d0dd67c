#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "Platform/DaemonRegistration.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace fenmarl {

// The three helper daemons that ship inside the application bundle.
enum class BundledDaemon { hostname, http, https };

struct BundledDaemonEntry {
    BundledDaemon daemon;
    const char* identifier; // label, property-list stem and signing identifier
    const char* executable; // the file name in Contents/MacOS
};
const BundledDaemonEntry& entryOf(BundledDaemon daemon);

// "<identifier>.plist"
std::string plistName(BundledDaemon daemon);
// <bundle>/Contents/Library/LaunchDaemons/<identifier>.plist
std::string plistFile(BundledDaemon daemon, const std::string& bundle);
// <bundle>/Contents/MacOS/<executable>
std::string executableFile(BundledDaemon daemon, const std::string& bundle);

// A helper's registration as the system sees it. Two `unavailable` states are equal when their
// sentences are.
struct BundledDaemonState {
    enum class Kind {
        unavailable,      // this copy cannot use the helper; `message` is the sentence to show
        checking,         // never produced here; views hold it while a check runs
        unregistered,     // the platform reports the service as not registered
        notDiscovered,    // the platform reports the service as not found
        approvalRequired, // the platform reports that the service requires approval
        ready,            // the platform reports the service as enabled
    };
    Kind kind = Kind::checking;
    std::string message; // `unavailable` only

    static BundledDaemonState unavailable(std::string message) { return {Kind::unavailable, std::move(message)}; }
    static BundledDaemonState of(Kind kind) { return {kind, {}}; }
    bool operator==(const BundledDaemonState&) const = default;
};

// The application's registry of its helper daemons. It keeps no state: every call asks the file
// system and the daemon services afresh, so any thread may call it. `state` and `registerDaemon`
// block for the platform calls; `unregister` blocks until the daemon has stopped.
struct BundledDaemons {
    std::string bundle; // the application bundle
    std::shared_ptr<const DaemonServices> services;
    // The signing team of this copy of the application, none when unsigned.
    std::function<std::optional<std::string>()> ownTeam;

    // The registry of the running application: its own bundle, the supervisor's system domain through
    // the runner's launchctl, and the team of its own signature.
    static BundledDaemons forApplication(const CommandRunner& runner);
    // The bundle the running executable lies in (three folders above an executable in
    // <bundle>/Contents/MacOS), else the executable's own folder.
    static std::string mainBundle();

    BundledDaemonState state(BundledDaemon daemon) const;
    // Registers the helper when that is needed and possible and returns the state that results.
    // Throws "macOS could not register the helper. <description> (<domain> <code>)." for a refusal
    // other than the user's denial.
    BundledDaemonState registerDaemon(BundledDaemon daemon) const;
    // Throws the platform's DaemonServiceError unchanged.
    void unregister(BundledDaemon daemon) const;
};

} // namespace fenmarl
