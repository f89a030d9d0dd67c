#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl::testing {

class Driver;

// Where a user's window has its platform root and home after scripts/run: the root /opt/kestrow and
// the account's own home, both folders the account may change.
struct UserPlaces {
    std::string root;
    std::string home;
};

// Where the scenario finds the driven application and keeps its pictures.
struct ScenarioOptions {
    std::string driveProgram;     // the kestrow-drive executable
    std::string screenshotFolder; // PNGs of every page and sheet; empty keeps none
    std::string sourceDirectory;  // the repository, whose Tests/Fixtures/Starters feed Composer
    // Whether `driveProgram` is a team-signed copy (stamped with the team, root-owned, in a bundle
    // with the helpers). Only such a copy offers the HTTPS steps; any other shows why not. The trust
    // it adds lands in the account's own home (the user database's, not HOME), so its caller puts a
    // scratch folder there first.
    bool teamSignedCopy = false;
    // When set, the road runs in those places instead of a scratch folder, as a user's does (the
    // README's pictures): the state in the application's own default folder of that home, each site in
    // the home's Sites folder on the port the Add Site sheet offers, and a port change to the next one.
    std::optional<UserPlaces> userPlaces = std::nullopt;
};

// What one step found wrong, checked from outside the application; empty when the step passed.
using Problems = std::vector<std::string>;

// The whole product in one real window: a fresh platform root with the launchd stand-in and an
// empty Homebrew prefix of the brew stand-in, a virtual X server, and the application started on
// them as the account the tests run as, driven through its own controls. Every server is real
// (Debian's nginx, PHP-FPM, PostgreSQL 15, Composer, Chromium) and runs as the brew stand-in
// installs it, on its default port and socket folder.
//
// The steps run in order: `firstLaunch`, `setUpEnvironment`, then the site steps for one site at a
// time (`addLaravelSite` … `removeSite`, or all of them through `siteSteps`), which may be repeated
// with fresh names in one run. Each returns the problems it found; a step whose precondition failed
// returns that as its problem rather than driving on.
class ProductScenario {
public:
    explicit ProductScenario(ScenarioOptions options);
    ~ProductScenario();
    ProductScenario(const ProductScenario&) = delete;
    ProductScenario& operator=(const ProductScenario&) = delete;

    // The ports the kegs and the setup sheet use as installed, and the TLS listener's: the scenario
    // needs all of them free, so it runs in a network of its own (Support/FixedPorts.hpp).
    static constexpr int nginxPort = 8080;
    static constexpr int fpmPort = 9000;
    static constexpr int postgresPort = 5432;
    static std::vector<int> fixedPorts();

    // The programs this machine lacks for the scenario ("Xvfb", "/usr/sbin/nginx", …); empty when it
    // can run. Chromium and certutil count only for a team-signed copy, the one that trusts HTTPS.
    // Root cannot run it: the window refuses changing work as root.
    static std::vector<std::string> missingComponents(bool teamSignedCopy = false);

    // The application starts on the empty prefix: the launch overlay is up while the discovery runs
    // and gone once it has ended; nothing is installed or registered.
    Problems firstLaunch();
    // The setup sheet installs nginx, php and postgresql@15; nginx and PHP-FPM are started from their
    // rows in Services and answer on their ports.
    Problems setUpEnvironment();

    // The site steps, for a site named `name` (lower-case letters and digits; its hostname is
    // "<name>.test"). The first Laravel site installs Composer from the Add Site sheet's notice;
    // with no network, the keg's Composer is then replaced by one whose only package source is the
    // starter fixture.
    Problems addLaravelSite(const std::string& name);
    Problems applyBlock();
    Problems createAndLinkDatabase();
    // A team-signed copy prepares HTTPS and trusts the certificate from the HTTPS sheet, and headless
    // Chromium then loads the site over HTTPS; any other copy's sheet offers no step and says why.
    Problems trustHTTPS();
    Problems changePort();
    Problems readServiceLog();
    Problems removeSite();
    // Every site step above in order for `siteName`, stopping at the first step that fails; the
    // problems are prefixed with the step's name.
    Problems siteSteps(const std::string& siteName);

    // The Settings page, opened and pictured; its Homebrew block names the prefix in use.
    Problems visitSettings();

    // The supervisor's log, for a failure message.
    std::string launchdLog() const;
    // The processes whose command line names a path of the scenario's temporary folder, one line
    // "<pid> <command line>" each: what a soak counts for leaks.
    std::vector<std::string> platformProcesses() const;
    // The platform root and the Homebrew prefix in use.
    std::string root() const;
    std::string prefix() const;
    // The driver of the application, once `firstLaunch` started it.
    Driver* driver();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace fenmarl::testing
