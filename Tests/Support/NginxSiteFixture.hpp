#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "Support/NginxServer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fenmarl::testing {

// What the recovery tests of a site served by a real nginx share: a temporary folder holding the
// state folder, the site's folders and a home folder, the fixture's nginx, and the site "shop.test"
// on a free loopback port. A test fixture derives from it beside its gtest base and calls `startSite`
// from its SetUp once `nginxAndCurlInstalled` holds.
class NginxSiteFixture {
public:
    // The FastCGI endpoint the site's blocks name; the tests ask only for "/version", which Nginx
    // answers itself.
    static constexpr const char* fastCGIEndpoint = "127.0.0.1:9000";

    // Debian's nginx and curl, which these tests run for real.
    static bool nginxAndCurlInstalled();

    // Starts the fixture's nginx and makes the site, neither served nor registered yet.
    void startSite();

    // The site registered alone in the state folder.
    void registerSite() const;

    const StateStore& store() const { return configuration.store; }
    NginxContext context() const;
    // A real reload of the fixture's nginx, settled (see `reloadAndSettle`).
    ProjectConfiguration::ReloadAction reload() const;
    std::string sitePath() const;
    std::string journalFolder() const { return store().directory + "/Configuration Journal"; }
    // Hidden names of ours left in the servers folder: stages and aside copies.
    std::vector<std::string> hiddenInServers() const;

    TemporaryDirectory folder;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    ProjectConfiguration configuration{runner,
                                       StateStore(std::filesystem::canonical(folder.path()).string() + "/state")};
    std::unique_ptr<NginxServer> nginx;
    int nginxPID = 0;
    Project site;
};

} // namespace fenmarl::testing
