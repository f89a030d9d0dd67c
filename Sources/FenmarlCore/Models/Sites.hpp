#pragma once

#include "FenmarlCore/Models/Uuid.hpp"
#include "FenmarlCore/SiteDatabase.hpp"
#include "FenmarlCore/SiteStarter.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// One registered local site. Other records refer to it by `id`.
struct Project {
    Uuid id;
    std::string name;
    // Absolute path of the site's folder.
    std::string directory;
    // Absolute path of the folder that Nginx serves as the web root.
    std::string documentRoot;
    std::string hostname;
    // Loopback HTTP port of the site's server block.
    int httpPort = 0;
    // `Installation.id` of the PHP installation the site uses.
    std::string phpID;
    // `Installation.id` of the Nginx installation that serves the site.
    std::string nginxID;
    // Further host names, in the order given.
    std::vector<std::string> aliases;
    // The older form of a database link: an endpoint text alone. Only ever read from storage.
    std::optional<std::string> databaseEndpoint;
    std::optional<SiteDatabase> databaseLink;
    std::optional<SiteStarter> phpFramework;
    // True while the server block waits for review and apply; absent and false both mean configured.
    std::optional<bool> configurationPending;
    bool https = false;

    // A new registration with a fresh random id, no aliases, none of the optional fields, and
    // HTTPS off; the arguments are taken unchanged.
    static Project make(std::string name, std::string directory, std::string documentRoot, std::string hostname,
                        int httpPort, std::string phpID, std::string nginxID);

    // The plain HTTP address "http://<hostname>[:<port>]/", the port only when it is not 80.
    // Absent when the port is outside 1 to 65535 or the host name is empty.
    std::optional<std::string> url() const;

    // True when both sites use the same port and share a host name (hostname or alias). Names
    // compare under Unicode canonical equivalence, without case folding or trimming.
    bool sharesHTTPAddress(const Project& other) const;

    // `databaseEndpoint`, only while there is no `databaseLink` and the text is a valid server endpoint.
    std::optional<std::string> legacyDatabaseEndpoint() const;

    bool operator==(const Project&) const = default;
};

enum class AppearancePreference { system, light, dark };

// Every appearance, in declaration order.
std::vector<AppearancePreference> allAppearancePreferences();

// The stored text: "system", "light" or "dark".
std::string rawValue(AppearancePreference appearance);
// The case whose raw value is exactly `text` (case-sensitive), or none.
std::optional<AppearancePreference> appearancePreferenceFromRawValue(std::string_view text);

// Everything persisted for the user. `Preferences{}` is the state of a user with no preferences file.
struct Preferences {
    // `Installation.id` of the PHP chosen for the Terminal PATH.
    std::optional<std::string> phpDefault;
    // `Installation.id` of the MySQL-family installation chosen for the Terminal PATH.
    std::optional<std::string> mysqlDefault;
    // The registered sites, in registration order.
    std::vector<Project> projects;
    bool showInspector = true;
    std::optional<AppearancePreference> appearance;
    // The HTTP port offered to new sites, once the user made a port the default.
    std::optional<int> newSiteHTTPPort;
};

} // namespace fenmarl
