#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Homebrew/HomebrewProvider.hpp"
#include "FenmarlCore/Models/Tools.hpp"
#include "Platform/PlatformPaths.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl::testing {

// Writes an executable file (0755), creating its parent folders; returns its path.
std::string writeExecutable(const std::string& path, const std::string& contents);

// Puts the arch stand-in of the platform tools at `paths.arch`.
void installArchSwitch(const PlatformPaths& paths);

// A native Homebrew under a temporary platform root whose brew is a shell script that answers from
// files in its prefix and appends every argument list, one line each, to <prefix>/calls.log:
//   --version, --prefix                  "Homebrew 4.4.26", the prefix
//   <subcommand...> --help               help/<subcommand words joined by "-">.txt (missing: exit 1)
//   info --json=v2 --installed --formula installed.json (missing: exit 1)
//   info --json=v2 --formula NAMES...    {"formulae":[formulae/<name>.json...]}, or exit 1 naming every
//                                        unknown name, as Homebrew fails the whole run for one of them
//   outdated --json=v2 --formula         outdated.json
//   services list --json                 services.json
//   services run|stop|start FORMULA [--keep]
//                                        the answer seeded for exactly that argument list, else one line
//                                        "==> Successfully ran|stopped|started `FORMULA` (label: …)", exit 0
// The help of info, outdated and services list mentions --json until a test rewrites it.
class ScriptedHomebrew {
public:
    ScriptedHomebrew();

    const PlatformPaths& paths() const { return paths_; }
    CommandRunner runner() const;
    HomebrewProvider provider(std::optional<std::string> cache = std::nullopt) const;
    Brew brew() const;
    const std::string& prefix() const { return prefix_; }

    // Writes a file inside the prefix.
    void write(const std::string& relative, const std::string& contents) const;
    // Copies Tests/Fixtures/Homebrew/<fixture> into the prefix as `relative`.
    void serveFixture(const std::string& fixture, const std::string& relative) const;
    // Makes brew info know these formulae, from Tests/Fixtures/Homebrew/catalog/<name>.json.
    void serveCatalog(const std::vector<std::string>& names) const;
    // brew run with `call` (an argument list as calls() shows it, such as "services stop nginx --keep")
    // writes `output` and `error` and exits with `status`, before any of the answers above (so a seeded
    // "install --dry-run --formula homebrew/core/nginx" or "info --json=v2 --formula …" wins).
    void answer(const std::string& call, const std::string& output, int status = 0,
                const std::string& error = "") const;
    // brew run with `call` writes `bytes` more bytes (one line without a break) on standard output, or on
    // standard error, after its seeded answer (an empty one with status 0 unless seeded): for the limits.
    void flood(const std::string& call, std::size_t bytes, bool error = false) const;
    // The argument lists brew was run with so far, in the order they were logged.
    std::vector<std::string> calls() const;

private:
    TemporaryDirectory directory_;
    PlatformPaths paths_;
    std::string prefix_;
};

} // namespace fenmarl::testing
