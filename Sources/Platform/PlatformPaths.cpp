/*
 * Builds the table of host paths and names for one platform and derives per-user folders from it.
 * The builder is chosen at compile time, and each one fills a default-constructed value, so a
 * string it does not set stays empty. The environment is read only while a table is built, so a
 * later change to TMPDIR or XDG_DATA_HOME does not reach an existing table. No path is checked for
 * existence here.
 */
#include "Platform/PlatformPaths.hpp"

#include <cstdlib>

namespace fenmarl {

namespace {

std::string environmentPath(const char* name) {
    const char* value = std::getenv(name);
    // Unset, empty and relative values all come back as an empty string, so callers need a single
    // test before falling back.
    if (value == nullptr || value[0] != '/') {
        return {};
    }
    return value;
}

std::string withoutTrailingSlash(std::string path) {
    // Stopping at one character keeps "/" itself; "/srv/x//" becomes "/srv/x".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

} // namespace

std::string PlatformPaths::applicationSupport(const std::string& home) const {
    // A set xdgDataHome replaces the whole path and home is ignored; otherwise, with the Linux
    // table, "/home/u" gives "/home/u/.local/share".
    return xdgDataHome.empty() ? home + "/" + applicationSupportInHome : xdgDataHome;
}

std::string PlatformPaths::userLaunchAgents(const std::string& home) const { return home + "/Library/LaunchAgents"; }

PlatformPaths PlatformPaths::macOS() {
    PlatformPaths paths;
    paths.defaultWorkingDirectory = "/private/tmp";
    const std::string tmp = environmentPath("TMPDIR");
    // The fallback ends in a slash, but a TMPDIR value is kept as it was set, so code that appends
    // a name must cope with both forms.
    paths.userTemporaryDirectory = tmp.empty() ? "/private/tmp/" : tmp;
    paths.homebrewCandidates = {{"/opt/homebrew/bin/brew", "/opt/homebrew", "arm64"},
                                {"/usr/local/bin/brew", "/usr/local", "x86_64"}};
    paths.arch = "/usr/bin/arch";
    paths.launchctl = "/bin/launchctl";
    paths.lsof = "/usr/sbin/lsof";
    paths.pgrep = "/usr/bin/pgrep";
    paths.curl = "/usr/bin/curl";
    paths.openssl = "/usr/bin/openssl";
    paths.tar = "/usr/bin/tar";
    paths.file = "/usr/bin/file";
    paths.tail = "/usr/bin/tail";
    paths.dscacheutil = "/usr/bin/dscacheutil";
    paths.xcodeSelect = "/usr/bin/xcode-select";
    paths.loginShells = {"/bin/zsh", "/bin/bash"};
    paths.hostsFile = "/private/etc/hosts";
    paths.systemLaunchDaemons = "/Library/LaunchDaemons";
    paths.systemLaunchAgents = "/Library/LaunchAgents";
    // The final slash keeps a plain prefix comparison from matching a sibling such as "/Library2".
    paths.systemLibraryPrefix = "/Library/";
    paths.helperRunDirectory = "/var/run";
    paths.mamp = "/Applications/MAMP";
    paths.xampp = "/Applications/XAMPP/xamppfiles";
    paths.macPorts = "/opt/local";
    paths.oracleMySQL = "/usr/local/mysql";
    paths.systemApache = "/usr/sbin/httpd";
    paths.systemApacheConfiguration = "/etc/apache2/httpd.conf";
    paths.systemToolsRoot = "/usr";
    paths.systemApacheRoot = "/usr";
    paths.systemPython = "/usr/bin/python3";
    paths.systemPerl = "/usr/bin/perl";
    paths.forwarderUser = "_www";
    paths.administratorsGroup = "admin";
    paths.applicationSupportInHome = "Library/Application Support";
    return paths;
}

// In GNU dialects such as -std=gnu++20, GCC and Clang predefine linux as a macro for 1, which
// would break this name; strict -std=c++20 does not.
PlatformPaths PlatformPaths::linux(const std::string& root) {
    // A root of "/" must become empty, since r is put before paths that already start with a
    // slash: "/" would give "//opt/local", while "/opt/kestrow/" gives "/opt/kestrow/opt/local".
    const std::string r = withoutTrailingSlash(root == "/" ? std::string() : root);
    PlatformPaths paths;
    paths.root = r;
    paths.defaultWorkingDirectory = "/tmp";
    const std::string tmp = environmentPath("TMPDIR");
    paths.userTemporaryDirectory = tmp.empty() ? "/tmp/" : tmp;
    paths.homebrewCandidates = {{r + "/opt/homebrew/bin/brew", r + "/opt/homebrew", "arm64"},
                                {r + "/usr/local/bin/brew", r + "/usr/local", "x86_64"}};
    paths.arch = r + "/usr/bin/arch";
    paths.launchctl = r + "/bin/launchctl";
    paths.lsof = "/usr/bin/lsof";
    paths.pgrep = "/usr/bin/pgrep";
    paths.curl = "/usr/bin/curl";
    paths.openssl = "/usr/bin/openssl";
    paths.tar = "/usr/bin/tar";
    paths.file = "/usr/bin/file";
    paths.tail = "/usr/bin/tail";
    paths.dscacheutil = r + "/usr/bin/dscacheutil";
    paths.xcodeSelect = r + "/usr/bin/xcode-select";
    paths.loginShells = {"/usr/bin/zsh", "/bin/bash"};
    paths.hostsFile = "/etc/hosts";
    // Not under the root, because the ids looked up here belong to the host's real accounts and
    // processes.
    paths.subordinateUserIds = "/etc/subuid";
    paths.systemLaunchDaemons = r + "/Library/LaunchDaemons";
    paths.systemLaunchAgents = r + "/Library/LaunchAgents";
    paths.systemLibraryPrefix = r + "/Library/";
    // The system's own, like the hosts file: the root helper (which knows no platform root) and the
    // application meet there whatever root the application runs against.
    paths.helperRunDirectory = "/run/fenmarl";
    paths.loginItems = r + "/usr/libexec/login-items";
    paths.authorizationDaemon = r + "/usr/libexec/authorizationd";
    paths.mamp = r + "/Applications/MAMP";
    paths.xampp = r + "/Applications/XAMPP/xamppfiles";
    paths.macPorts = r + "/opt/local";
    paths.oracleMySQL = r + "/usr/local/mysql";
    paths.systemApache = r + "/usr/sbin/httpd";
    paths.systemApacheConfiguration = r + "/etc/apache2/httpd.conf";
    paths.systemToolsRoot = "/usr";
    // Has to carry the same root as systemApache above, or the program would lie outside the
    // folder it is reported under.
    paths.systemApacheRoot = r + "/usr";
    paths.systemPython = "/usr/bin/python3";
    paths.systemPerl = "/usr/bin/perl";
    paths.forwarderUser = "_www";
    paths.administratorsGroup = "sudo";
    paths.applicationSupportInHome = ".local/share";
    // Only this builder sets the field, so on macOS the variable has no effect on
    // applicationSupport.
    paths.xdgDataHome = environmentPath("XDG_DATA_HOME");
    return paths;
}

PlatformPaths PlatformPaths::current() {
#ifdef __APPLE__
    return macOS();
#else
    return linux(linuxRoot);
#endif
}

} // namespace fenmarl
