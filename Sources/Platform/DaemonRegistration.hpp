#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace fenmarl {

// The registration of a helper daemon that ships inside the application bundle, in place of the
// platform's daemon services. Registering installs the bundle's property list (its BundleProgram
// resolved against the bundle) into the supervisor's system folder and bootstraps it into the
// system domain; unregistering boots it out and removes the installed copy. A user who may not
// write that folder names the bundle's own property list to the supervisor instead, which reads and
// checks it itself and keeps its installed form until an administrator approves it
// (`launchctl enable system/<label>`). Root runs what a system registration names, so only a helper
// of a bundle that root alone can change, signed as that very helper by the team of the bundle's
// main program, is registered (see BundledHelper). Every status is read back from the supervisor
// through launchctl, and counts only when what holds the label is this bundle's helper.

// What the platform reports of one daemon service.
enum class DaemonServiceStatus { notRegistered, enabled, requiresApproval, notFound, unknown };

// A refusal of the daemon services: an error domain, a code in it and a sentence describing it.
class DaemonServiceError : public std::exception {
public:
    DaemonServiceError(std::string domain, long code, std::string description)
        : domain_(std::move(domain)), code_(code), description_(std::move(description)) {}

    const char* what() const noexcept override { return description_.c_str(); }
    const std::string& domain() const noexcept { return domain_; }
    long code() const noexcept { return code_; }
    const std::string& description() const noexcept { return description_; }

private:
    std::string domain_;
    long code_;
    std::string description_;
};

// The error domain of the daemon services and the codes this layer reports in it.
struct DaemonServiceErrors {
    static constexpr const char* domain = "SMAppServiceErrorDomain";
    static constexpr long operationNotPermitted = 1;
    static constexpr long internalFailure = 2;
    static constexpr long invalidSignature = 3;
    static constexpr long jobNotFound = 6;
    static constexpr long jobPlistNotFound = 8;
    static constexpr long invalidPlist = 10;
    static constexpr long launchDeniedByUser = 11;
    static constexpr long alreadyRegistered = 12;
};

// The daemon services as the helper registry uses them, by property-list name ("<identifier>.plist").
class DaemonServices {
public:
    virtual ~DaemonServices() = default;
    // Never throws: anything that cannot be read back is `notFound` or `unknown`.
    virtual DaemonServiceStatus status(const std::string& plistName) const = 0;
    // Throws DaemonServiceError.
    virtual void registerService(const std::string& plistName) const = 0;
    // Blocks until the daemon has stopped and its registration is gone. Throws DaemonServiceError.
    virtual void unregisterService(const std::string& plistName) const = 0;
};

// One run of launchctl: its exit status and both streams.
struct LaunchctlOutcome {
    int status = 0;
    std::string output;
    std::string error;

    bool operator==(const LaunchctlOutcome&) const = default;
};
// Runs launchctl with the arguments (the caller chooses how, by absolute path and with a time-out).
using LaunchctlCall = std::function<LaunchctlOutcome(const std::vector<std::string>& arguments)>;

class DaemonRegistration : public DaemonServices {
public:
    // Largest property list taken from the bundle, as the supervisor's own limit.
    static constexpr std::size_t maxPropertyListSize = 255999;

    // `bundle`: the application bundle; `systemLaunchDaemons`: the supervisor's system folder.
    DaemonRegistration(std::string bundle, std::string systemLaunchDaemons, LaunchctlCall launchctl);

    // Loaded with this bundle's program: enabled, or requires approval when an administrator
    // disabled the label (launchctl disable); this bundle's helper filed by this user and awaiting an
    // administrator: requires approval; nothing loaded or waiting but the label disabled: requires
    // approval; nothing loaded, waiting or installed: not registered, also while other users'
    // filings of the label wait (they wait beside this user's and hold nothing against it). The
    // label held by anything else (another program, this user's filing of another program),
    // installed but not loaded, the supervisor unreachable or the bundle's property list
    // unreadable: not found.
    DaemonServiceStatus status(const std::string& plistName) const override;
    void registerService(const std::string& plistName) const override;
    void unregisterService(const std::string& plistName) const override;

    std::string bundlePropertyList(const std::string& plistName) const;
    std::string installedPropertyList(const std::string& plistName) const;

private:
    std::string labelOf(const std::string& plistName) const;
    // The program this bundle's list names (<bundle>/<BundleProgram>), empty when it names none.
    std::string bundleProgramOf(const std::string& plistName) const;
    // Whether what `print system/<label>` showed is this bundle's helper: its program, and for a
    // registration awaiting approval the user who filed it, this process's.
    bool heldByThisBundle(const std::string& plistName, const LaunchctlOutcome& printed) const;

    std::string bundle_;
    std::string systemLaunchDaemons_;
    LaunchctlCall launchctl_;
};

} // namespace fenmarl
