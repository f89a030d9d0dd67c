#pragma once

#include "Platform/PlatformPaths.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fenmarl::testing {

// The folder the platform tools (brew, arch) were built into, and one tool in it.
std::string platformToolsDirectory();
std::string platformTool(const std::string& name);
// The formula table that ships with the brew stand-in: what this machine offers.
std::string defaultFormulaTablePath();
// The stand-in's whole table it is built from, formulae this machine lacks or runs under another
// name included (a mysql keg running Debian's MariaDB), for tests of those formulae.
std::string wholeFormulaTablePath();

struct ProgramOutput {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs a program by path and waits for it, capturing both streams. `environment` ("NAME=value"
// entries) replaces the whole environment when given; otherwise the test's own is inherited.
ProgramOutput runProgram(const std::string& path, const std::vector<std::string>& arguments,
                         const std::optional<std::vector<std::string>>& environment = std::nullopt);

// How `HomebrewFixture::layOutKeg` fakes an installed keg without running brew.
struct KegLayout {
    std::vector<std::string> executables; // keg-relative paths made into scripts that exit 0
    bool receipt = true;                  // write INSTALL_RECEIPT.json (what marks a version installed)
    bool optLink = true;                  // point <prefix>/opt/<formula> at this version
};

// A Homebrew installation under a temporary platform root, laid out where
// `PlatformPaths::linux(root)` looks for it: the stand-in brew copied into <root>/opt/homebrew/bin,
// arch at <root>/usr/bin/arch, the formula table at <prefix>/Library/Homebrew/formulae.json, and the
// Cellar, opt, etc and var folders of a fresh Homebrew.
class HomebrewFixture {
public:
    // `formulaTable` is the JSON text of a fixture table; absent means the shipped default table.
    // `home` is the HOME brew runs with (where `brew services` registers at login); empty means the
    // root itself. A test that also runs a supervisor passes the supervisor's home.
    explicit HomebrewFixture(std::string root, const std::optional<std::string>& formulaTable = std::nullopt,
                             std::string home = {});

    const std::string& root() const { return root_; }
    const std::string& home() const { return home_; }
    std::string prefix() const { return root_ + "/opt/homebrew"; }
    std::string brewPath() const { return prefix() + "/bin/brew"; }
    std::string archPath() const { return root_ + "/usr/bin/arch"; }
    std::string cellar() const { return prefix() + "/Cellar"; }
    std::string formulaTablePath() const { return prefix() + "/Library/Homebrew/formulae.json"; }
    std::string nginxConfiguration() const { return prefix() + "/etc/nginx/nginx.conf"; }
    PlatformPaths paths() const { return PlatformPaths::linux(root_); }

    void writeFormulaTable(const std::string& json) const;

    // Runs brew as the core does: through `arch -arm64` with Homebrew's quiet environment.
    ProgramOutput brew(const std::vector<std::string>& arguments) const;
    // `brew install --formula` of the names; throws std::runtime_error with brew's output on failure.
    void install(const std::vector<std::string>& formulae) const;
    // The ports the nginx keg's own server and the PHP keg's pool listen on as installed. A test that
    // runs the kegs as they are binds them, and so runs in a network of its own (Support/FixedPorts).
    static constexpr int nginxKegPort = 8080;
    static constexpr int fpmKegPort = 9000;

    // Makes the installed nginx keg's server listen on 127.0.0.1:`port` instead of its default 8080;
    // throws std::runtime_error when its configuration holds no such listen line.
    void listenNginxOnLoopback(int port) const;
    // Points the PHP keg's pool at 127.0.0.1:`port` instead of the shared 9000; throws
    // std::runtime_error when the keg has no www.conf or it holds no such listen line.
    void listenFpmOnLoopback(int port) const;
    // The postgresql@15 keg's psql over TCP to 127.0.0.1:`port` as `login` with `password` (HOME at
    // `home`), printing the login the server gave the session.
    ProgramOutput psqlAs(int port, const std::string& home, const std::string& login, const std::string& password,
                         const std::string& database) const;
    // Fakes an installed keg directly, for fast tests that need no real programs; returns its folder.
    std::string layOutKeg(const std::string& formula, const std::string& version, const KegLayout& layout = {}) const;

private:
    std::string root_;
    std::string home_;
};

} // namespace fenmarl::testing
