/*
 * Sets up a site beside a running nginx for tests and gives them views of both. startSite fills in
 * the server and the site that the other methods use, so it has to run first. Nothing is written
 * to the servers folder or the state store until a test asks for it.
 */
#include "Support/NginxSiteFixture.hpp"

#include "FenmarlCore/Configuration/SiteFiles.hpp"
#include "Support/PidFile.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SiteNginx.hpp"

#include <unistd.h>

#include <filesystem>

namespace fenmarl::testing {

namespace fs = std::filesystem;

bool NginxSiteFixture::nginxAndCurlInstalled() {
    return NginxServer::installed() && ::access("/usr/bin/curl", X_OK) == 0;
}

void NginxSiteFixture::startSite() {
    nginx = std::make_unique<NginxServer>();
    // The server's constructor returns only once the pid file names its process, so the file can
    // be read at once.
    nginxPID = pidFromFile(nginx->prefix() + "/nginx.pid");
    fs::create_directories(folder / "shop/public");
    fs::create_directories(folder / "home");
    // The folders are created first because canonical throws on a path that does not exist.
    site = Project::make("Shop", fs::canonical(folder / "shop"), fs::canonical(folder / "shop/public"), "shop.test",
                         freeLoopbackPort(), "homebrew:php", "homebrew:nginx");
}

void NginxSiteFixture::registerSite() const {
    Preferences preferences;
    preferences.projects = {site};
    store().save(preferences);
}

NginxContext NginxSiteFixture::context() const {
    return contextOf(*nginx);
}

ProjectConfiguration::ReloadAction NginxSiteFixture::reload() const {
    // The action holds a plain pointer, so it must not run after the fixture's nginx is gone.
    const NginxServer* server = nginx.get();
    return [server] { reloadAndSettle(*server); };
}

std::string NginxSiteFixture::sitePath() const {
    return nginx->serversDirectory() + "/" + siteFileName(site);
}

std::vector<std::string> NginxSiteFixture::hiddenInServers() const {
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(nginx->serversDirectory())) {
        if (item.path().filename().string().starts_with(".fenmarl-works-")) {
            found.push_back(item.path().filename().string());
        }
    }
    return found;
}

} // namespace fenmarl::testing
