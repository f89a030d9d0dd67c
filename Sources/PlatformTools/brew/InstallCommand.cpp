/*
 * Plans and carries out installs and upgrades. Both commands resolve names against the formula
 * table, compare them with the versions in the Cellar and collect a plan; a dry run prints that
 * plan and stops. Otherwise the planned kegs are laid out one after another, and a failure that is
 * reported for one formula does not stop the rest but turns the exit status to 1. Upgrades also
 * remove older kegs, once the new one is in place. Planned entries point into the table, so it
 * must outlive the plan.
 */
#include "Arguments.hpp"
#include "CellarState.hpp"
#include "Commands.hpp"
#include "Files.hpp"
#include "FormulaTable.hpp"
#include "KegInstaller.hpp"
#include "ToolError.hpp"
#include "Version.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>

namespace fenmarl::brewtool {

namespace {

// Shared by install and upgrade, so a flag added here is accepted by both. The commands in this
// file act on --cask, which they refuse, and on --dry-run.
const std::set<std::string> installFlags = {"--formula", "--cask",    "--dry-run", "--force",
                                            "--quiet",   "--verbose", "--debug",   "--overwrite"};

struct Planned {
    const Json* formula;
    std::string version;
    std::string before; // the newest installed version an upgrade replaces; empty for an install
};

std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void reportError(const std::string& message) {
    std::cerr << "Error: " << message << "\n";
}
void reportWarning(const std::string& message) {
    std::cerr << "Warning: " << message << "\n";
}

// One unknown name throws before anything is planned or installed, so a typing error in the last
// name leaves the machine unchanged. A formula named twice, or by name and alias, is kept once at
// its first position.
std::vector<const Json*> resolve(const FormulaTable& table, const std::vector<std::string>& names) {
    std::vector<const Json*> formulae;
    for (const auto& name : names) {
        const Json* formula = table.find(name);
        if (formula == nullptr) {
            throw ToolError("No available formula with the name \"" + name + "\".");
        }
        if (std::find(formulae.begin(), formulae.end(), formula) == formulae.end()) {
            formulae.push_back(formula);
        }
    }
    return formulae;
}

// Divides by 1024 until the value is below 1024 or the unit is GB; the bound on unit also keeps
// the index inside the array. 1023 bytes give "1023B", 1536 give "1.5KB", and 2048 GB stay
// "2048.0GB". Rounding comes after the unit is chosen, so 1048575 bytes print as "1024.0KB".
std::string humanSize(std::uintmax_t bytes) {
    const char* units[] = {"B", "KB", "MB", "GB"};
    double size = static_cast<double>(bytes);
    int unit = 0;
    while (size >= 1024 && unit < 3) {
        size /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f%s" : "%.1f%s", size, units[unit]);
    return text;
}

std::string kegSummary(const std::string& keg) {
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
    std::error_code error;
    // The error-code forms keep an unreadable or missing keg from throwing: the walk stops and the
    // summary reports what was counted so far, "0 files, 0B" for a missing one.
    for (std::filesystem::recursive_directory_iterator it(keg, error), end; !error && it != end; it.increment(error)) {
        struct stat info {};
        // lstat measures a link itself, not the program it points to, so a keg made of links to
        // system programs reports its own small size.
        if (::lstat(it->path().c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
            ++files;
            bytes += static_cast<std::uintmax_t>(info.st_size);
        }
    }
    return keg + ": " + plural(files, "file", "files") + ", " + humanSize(bytes);
}

// Builds up to three parts in a fixed order: the table's own caveats, the keg-only notice and the
// service hint. A part that follows another is set off by a blank line, which is why the table's
// text is first made to end in a newline. With no parts, even the heading is left out.
void printCaveats(const Homebrew& homebrew, const Json& formula) {
    const std::string name = formulaName(formula);
    std::string caveats;
    if (const auto it = formula.find("caveats"); it != formula.end() && it->is_string()) {
        caveats = withPrefix(it->get<std::string>(), homebrew.prefix);
        if (!caveats.empty() && caveats.back() != '\n') {
            caveats += "\n";
        }
    }
    if (flag(formula, "keg_only")) {
        caveats += (caveats.empty() ? "" : "\n") + name + " is keg-only, which means it was not symlinked into " +
                   homebrew.prefix + ",\nbecause this is an alternate version of another formula.\n";
    }
    if (serviceDefinition(formula) != nullptr) {
        // The explicit std::string is needed because the text starts with a conditional yielding a
        // character pointer, and two such pointers cannot be added.
        caveats += (caveats.empty() ? "" : "\n") + std::string("To start ") + name +
                   " now and restart at login:\n  brew services start " + name + "\n";
    }
    if (!caveats.empty()) {
        std::cout << "==> Caveats\n" << caveats;
    }
}

std::string joined(const std::vector<std::string>& paths) {
    std::string list;
    for (const auto& path : paths) {
        list += (list.empty() ? "" : ", ") + path;
    }
    return list;
}

// Lays out one planned keg; returns false (after reporting why) when it could not be installed.
bool installOne(const Homebrew& homebrew, const Planned& planned) {
    const std::string name = formulaName(*planned.formula);
    const KegInstaller installer(homebrew, *planned.formula);
    // Checked before the installer writes anything, so a missing program leaves no rack, keg or
    // configuration behind.
    if (const auto missing = installer.missingPrograms(); !missing.empty()) {
        reportError(name + " cannot be installed: this machine lacks " + joined(missing) +
                    ", which its keg runs. Install the Debian package that provides it first.");
        return false;
    }
    // A ToolError is reported and turned into false so that the remaining formulae still get their
    // turn. Other exception types pass through and end the run.
    try {
        installer.install(planned.version, true);
    } catch (const ToolError& error) {
        reportError(name + ": " + error.what());
        return false;
    }
    printCaveats(homebrew, *planned.formula);
    std::cout << "==> Summary\n🍺  " << kegSummary(homebrew.keg(name, planned.version)) << "\n" << std::flush;
    return true;
}

// Used by dry runs only. It warns without touching the exit status, although the real install
// would fail for the same reason.
void warnMissingPrograms(const Homebrew& homebrew, const Planned& planned) {
    if (const auto missing = KegInstaller(homebrew, *planned.formula).missingPrograms(); !missing.empty()) {
        reportWarning(formulaName(*planned.formula) + " needs " + joined(missing) +
                      ", which this machine lacks; installing it would fail.");
    }
}

// Removes the versions that compare below the planned one; equal and newer ones stay. With 1.2 and
// 1.4 in the rack and 1.3 planned, only 1.2 goes. A pinned formula keeps its kegs. A failed
// removal is just a warning, because the new version is already installed.
void cleanUpOlderKegs(const Homebrew& homebrew, const CellarState& cellar, const Planned& planned) {
    const std::string name = formulaName(*planned.formula);
    for (const auto& version : cellar.installedVersions(name)) {
        if (compareVersions(version, planned.version) < 0 && !cellar.pinned(name)) {
            const std::string keg = homebrew.keg(name, version);
            // Taken before the removal, since the file count and size are read from the keg
            // itself.
            const std::string summary = kegSummary(keg);
            std::error_code error;
            std::filesystem::remove_all(keg, error);
            if (error) {
                reportWarning("Could not remove " + keg + ": " + error.message());
            } else {
                std::cout << "Removing: " << summary << "\n";
            }
        }
    }
}

} // namespace

int runInstall(const Homebrew& homebrew, const std::vector<std::string>& arguments) {
    const Arguments parsed = parseArguments(arguments, installFlags, {});
    if (parsed.has("--cask")) {
        throw ToolError("Casks are not available in this Homebrew.");
    }
    if (parsed.names.empty()) {
        throw ToolError("Invalid usage: This command requires at least 1 formula argument.");
    }
    const FormulaTable table = FormulaTable::load(homebrew.formulaTable());
    const CellarState cellar{homebrew};
    const auto formulae = resolve(table, parsed.names);
    bool failed = false;
    std::vector<Planned> plan;
    for (const Json* formula : formulae) {
        const std::string name = formulaName(*formula);
        const auto version = packageVersion(*formula);
        // Must come before the later uses of *version, which need a value. The formula is reported
        // and skipped, and the others are still planned.
        if (!version || flag(*formula, "disabled")) {
            reportError(name + " has been disabled or has no stable version to install.");
            failed = true;
            continue;
        }
        const auto installed = cellar.installedVersions(name);
        if (std::find(installed.begin(), installed.end(), *version) != installed.end()) {
            reportWarning(name + " " + *version + " is already installed and up-to-date.\nTo reinstall " + *version +
                          ", run:\n  brew reinstall " + name);
            continue;
        }
        // Reached only when the table's version is not installed. Without the switch the new
        // version is installed beside the older ones, and this command does not clean them up
        // afterwards.
        if (!installed.empty() && environmentFlag("HOMEBREW_NO_INSTALL_UPGRADE")) {
            reportWarning(name + " " + installed.back() + " is already installed\nTo upgrade to " + *version +
                          ", run:\n  brew upgrade " + name);
            continue;
        }
        plan.push_back({formula, *version, installed.empty() ? std::string() : installed.back()});
    }
    // Formulae refused during planning still make a dry run exit with 1. An empty plan prints no
    // heading.
    if (parsed.has("--dry-run")) {
        if (!plan.empty()) {
            std::string names;
            for (const auto& planned : plan) {
                names += (names.empty() ? "" : " ") + formulaName(*planned.formula);
            }
            std::cout << "==> Would install " << plural(plan.size(), "formula", "formulae") << ":\n" << names << "\n";
            for (const auto& planned : plan) {
                warnMissingPrograms(homebrew, planned);
            }
        }
        return failed ? 1 : 0;
    }
    for (const auto& planned : plan) {
        // installOne stands on the left of the || so that it runs even after an earlier failure;
        // swapping the operands would skip the rest of the plan.
        failed = !installOne(homebrew, planned) || failed;
    }
    return failed ? 1 : 0;
}

int runUpgrade(const Homebrew& homebrew, const std::vector<std::string>& arguments) {
    const Arguments parsed = parseArguments(arguments, installFlags, {});
    if (parsed.has("--cask")) {
        throw ToolError("Casks are not available in this Homebrew.");
    }
    const FormulaTable table = FormulaTable::load(homebrew.formulaTable());
    const CellarState cellar{homebrew};
    bool failed = false;
    std::vector<const Json*> candidates;
    if (parsed.names.empty()) {
        for (const auto& name : cellar.installedFormulae()) {
            const Json* formula = table.findExact(name);
            // Without names, unknown, current and pinned formulae are passed over without a
            // message, since the user asked for none of them in particular.
            if (formula != nullptr && cellar.outdated(*formula) && !cellar.pinned(name)) {
                candidates.push_back(formula);
            }
        }
    } else {
        for (const Json* formula : resolve(table, parsed.names)) {
            const std::string name = formulaName(*formula);
            const auto installed = cellar.installedVersions(name);
            // The order of these tests decides the message. A formula that is both current and
            // pinned gets only the warning and does not fail the run; a pinned one becomes an
            // error only when there is something newer to install.
            if (installed.empty()) {
                reportError(name + " not installed");
                failed = true;
            } else if (!cellar.outdated(*formula)) {
                reportWarning(name + " " + installed.back() + " already installed");
            } else if (cellar.pinned(name)) {
                reportError("Not upgrading 1 pinned package:\n" + name + " " + installed.back());
                failed = true;
            } else {
                candidates.push_back(formula);
            }
        }
    }
    std::vector<Planned> plan;
    for (const Json* formula : candidates) {
        plan.push_back({formula, *packageVersion(*formula), cellar.installedVersions(formulaName(*formula)).back()});
    }
    if (plan.empty()) {
        return failed ? 1 : 0;
    }
    std::cout << "==> " << (parsed.has("--dry-run") ? "Would upgrade " : "Upgrading ")
              << plural(plan.size(), "outdated package", "outdated packages") << ":\n";
    for (const auto& planned : plan) {
        std::cout << formulaName(*planned.formula) << " " << planned.before << " -> " << planned.version << "\n";
    }
    if (parsed.has("--dry-run")) {
        for (const auto& planned : plan) {
            warnMissingPrograms(homebrew, planned);
        }
        return failed ? 1 : 0;
    }
    for (const auto& planned : plan) {
        // Cleanup is skipped for a formula whose install failed, so its older kegs stay in place.
        // The loop then goes on to the next one.
        if (!installOne(homebrew, planned)) {
            failed = true;
            continue;
        }
        if (!environmentFlag("HOMEBREW_NO_INSTALL_CLEANUP")) {
            cleanUpOlderKegs(homebrew, cellar, planned);
        }
    }
    return failed ? 1 : 0;
}

} // namespace fenmarl::brewtool
