#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/SiteStarter.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace fenmarl {

// Creates the folder of a new site from a starter: a Laravel or CodeIgniter 4 project made by
// Composer, or the current WordPress release. The site is assembled in a hidden staging folder
// ".fenmarl-works-starter-<UUID>" beside its final place, checked, given its environment file and
// published under its final name by one rename that never replaces anything, so a half-built site is
// never visible under the chosen name. The staging folder is removed on every way out; a published
// folder is never removed. Keeps no state between calls and takes no lock: the caller runs it inside
// its operation lock.
struct SiteStarterInstaller {
    // Composer's limits.
    static constexpr double defaultComposerTimeout = 600;
    static constexpr std::size_t outputLimit = 2'000'000;

    CommandRunner runner; // runs Composer and every program of the WordPress step
    // A test seam: production code keeps the default.
    double composerTimeout = defaultComposerTimeout;

    // The folder a new site gets: `folder` under the resolved `parent`. Refuses a parent that is not
    // absolute or a folder name that is hidden or not 1 to 80 letters, digits, ".", "_" or "-"
    // starting with a letter or digit ("Choose an existing parent folder and a new folder name using
    // letters, numbers, ., _, or -."), a parent holding a control or format character or not an
    // existing directory ("Choose an existing parent folder for the new project."), and a path where
    // anything already is, a dangling symbolic link included ("Choose a new folder. This path is already
    // in use or unavailable: <path>").
    static std::string destination(const std::string& parent, const std::string& folder);

    // Builds the site that `project` is about to register at `project.directory`, whose document root
    // must be its "public" child. `php` is the site's PHP command-line program, `composer` the Composer
    // script when one is known (needed by the Composer starters only), `providerPrefix` the Homebrew
    // prefix of the site's Nginx; `output`, when set, receives Composer's lines (from the runner's
    // thread) or the WordPress step's progress texts. On return the folder exists and is complete.
    // Throws FenmarlError; errors of the checks, the runner, the file reader and the WordPress step
    // pass through unchanged. The target never exists after a failure unless someone else made it.
    void create(SiteStarter starter, const Project& project, const std::string& php,
                const std::optional<std::string>& composer, const std::string& providerPrefix,
                const LineSink& output) const;

private:
    // Succeeds only when nothing, not even a dangling symbolic link, exists at `path`.
    static void requireNewFolder(const std::string& path);

    // Writes "<project>/.env" (0600; it must not exist yet) from the starter's template and the site's
    // address, as `StarterEnvironment` composes it, with a fresh application key for Laravel.
    void configureStarter(SiteStarter starter, const std::string& project, const std::optional<std::string>& url) const;
};

} // namespace fenmarl
