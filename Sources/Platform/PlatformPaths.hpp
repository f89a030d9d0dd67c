#pragma once

#include <string>
#include <vector>

namespace fenmarl {

// One place of Homebrew the system looks for: its brew program, the prefix it must report,
// and the architecture label its programs run under.
struct HomebrewCandidate {
    std::string brew;
    std::string prefix;
    std::string architecture;

    bool operator==(const HomebrewCandidate&) const = default;
};

// Every fixed path and name of the host. Services receive it from their caller; nothing else spells
// a host path. `macOS()` gives the values of the target platform; `linux(root)` gives Debian's own
// programs where they exist and puts everything that exists only on the target platform under `root`.
struct PlatformPaths {
    std::string root;                     // "" on macOS; the platform root on Linux
    std::string defaultWorkingDirectory;  // working folder of a child when the caller names none
    std::string userTemporaryDirectory;   // the per-user temporary folder (TMPDIR of every child)
    std::vector<HomebrewCandidate> homebrewCandidates;

    std::string arch;
    std::string launchctl;
    std::string lsof;
    std::string pgrep;
    std::string curl;
    std::string openssl;
    std::string tar;
    std::string file;
    std::string tail;
    std::string dscacheutil;
    std::string xcodeSelect;
    std::vector<std::string> loginShells;

    std::string hostsFile;
    // The accounts' subordinate user id ranges ("name:start:count" lines); "" where the host has none.
    std::string subordinateUserIds;
    std::string systemLaunchDaemons;
    std::string systemLaunchAgents;
    std::string systemLibraryPrefix;  // a registration under this folder belongs to the system
    std::string helperRunDirectory;   // root-owned folder of the helpers' sockets
    // The program standing in for the system's page where helpers wait for approval; it takes
    // `--root <root>`. Empty where the system has the page itself.
    std::string loginItems;
    std::string authorizationDaemon;  // the authorization service's program ("" on macOS: the system's own)

    std::string mamp;
    std::string xampp;
    std::string macPorts;
    std::string oracleMySQL;
    std::string systemApache;
    std::string systemApacheConfiguration;
    std::string systemToolsRoot;   // the folder the system's own tools are reported under
    std::string systemApacheRoot;  // the same for the system's Apache (macOS-only, so under the root here)
    std::string systemPython;
    std::string systemPerl;

    std::string forwarderUser;
    std::string administratorsGroup;

    // Where per-user application data lives: `xdgDataHome` when set, else this folder inside the home.
    std::string applicationSupportInHome;
    std::string xdgDataHome;  // Linux only: $XDG_DATA_HOME when it was set to an absolute path

    std::string applicationSupport(const std::string& home) const;
    std::string userLaunchAgents(const std::string& home) const;

    static PlatformPaths macOS();
    static PlatformPaths linux(const std::string& root);
    // Where the running application finds what exists only on the target platform (Homebrew, the
    // launchd stand-in, its system folders) on Linux; `scripts/run` lays it out.
    static constexpr const char* linuxRoot = "/opt/kestrow";
    // The profile of the platform this build runs on: macOS() there, linux(linuxRoot) here.
    static PlatformPaths current();

    bool operator==(const PlatformPaths&) const = default;
};

} // namespace fenmarl
