#pragma once

#include "FenmarlCore/DiscoveryActivity.hpp"
#include "FenmarlCore/Models/Component.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Models/Uuid.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fenmarl {

// A language environment inside a site: a Python virtual environment or a Perl local library.
struct RuntimeEnvironment {
    Uuid projectID;
    std::string project;                     // the site's name
    Component component = Component::python; // python or perl
    std::string path;                        // absolute, under the site's resolved folder
    std::optional<std::string> interpreter;  // a virtual environment's Python, when one was found; never for Perl

    // "<upper-case project id>:<path>".
    std::string id() const;

    bool operator==(const RuntimeEnvironment&) const = default;
};

// Finds the runtime environments at a few fixed places inside each registered site's resolved folder:
// ".venv", then "venv" (each holding "pyvenv.cfg"), then "local/lib/perl5" beside a "cpanfile". Reads at
// most one small file per Python candidate, runs no program, follows no symbolic link below the
// resolved folder, changes nothing and keeps nothing between calls.
struct RuntimeEnvironments {
    // The environments of every site, grouped by site in list order. Reports `environments` items: each
    // site's resolved folder `checking`, then `checked`; for an empty list one `skipped` item "No
    // registered sites". Each call of `progress` returns before the next step; it may run beside other
    // scans' calls, and whatever it throws is ignored. Never throws.
    static std::vector<RuntimeEnvironment> discover(const std::vector<Project>& projects,
                                                    const DiscoveryProgress& progress);

private:
    // One site's environments under its resolved folder `root`: ".venv", "venv", then Perl.
    static std::vector<RuntimeEnvironment> discover(const Project& project, const std::string& root);
};

} // namespace fenmarl
