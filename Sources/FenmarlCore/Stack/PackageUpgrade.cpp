/*
 * Upgrades one installed nginx or PHP formula in place and leaves its service running or stopped
 * as it was found. Stack::upgrade tests the request alone, compares it with what Homebrew reports
 * now, checks the service and saves the files that backupSources lists; only then does brew run. A
 * failure before that point leaves the package as it was, while a later one reports the new state.
 * The version is read again afterwards, and a restart follows only if the service was active
 * before.
 */
#include "FenmarlCore/Stack/PackageUpgrade.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Stack/PackagePreview.hpp"
#include "FenmarlCore/Stack/Stack.hpp"
#include "FenmarlCore/Unicode/Regex.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl {

namespace {

// The same pattern guards the preview in PackagePreview.cpp; changing one alone would let preview
// and upgrade disagree about a formula.
constexpr const char* upgradablePattern = R"(^(nginx|(?:php|mysql)(?:@[0-9]+\.[0-9]+)?)\z)";
// The second number must be followed by a dot or the end of the text, so "8.3.12" and "8.3" match
// while "8" and "8.3_1" do not.
constexpr const char* seriesPattern = R"(^([0-9]+\.[0-9]+)(?:\.|$))";

// An empty sink is skipped and an exception from the sink is dropped, so a progress line cannot
// stop an upgrade between brew and the restart.
void send(const LineSink& output, const std::string& line) {
    if (output) {
        try {
            output(line);
        } catch (...) {
        }
    }
}

// Something the path leads to exists. A dangling symbolic link leads nowhere and is passed over like a
// missing path; a link to an existing file is listed, and its read refuses it.
bool present(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool configurationName(const std::string& name) {
    return name.ends_with(".conf") || name.ends_with(".ini");
}

// The ".conf" and ".ini" entries of a folder, by name.
std::vector<std::string> configurationEntries(const std::string& folder) {
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        throw FileImage::failure("List", folder);
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && configurationName(name)) {
            names.push_back(name);
        }
    }
    const int readError = errno;
    ::closedir(directory);
    // An incomplete list would leave files without a backup, so a read error discards the names
    // found so far. errno is put back because closedir may have changed it.
    if (readError != 0) {
        errno = readError;
        throw FileImage::failure("List", folder);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps first-seen order, which a set would lose. Paths are compared as text, so two spellings of
// one file both stay.
void addOnce(std::vector<std::string>& list, const std::string& path) {
    if (std::find(list.begin(), list.end(), path) == list.end()) {
        list.push_back(path);
    }
}

} // namespace

bool PackageUpgrade::upgradableFormula(const std::string& formula) {
    return regexMatches(upgradablePattern, formula);
}

std::optional<std::string> PackageUpgrade::series(const std::string& version) {
    return firstMatch(seriesPattern, version);
}

// Only PHP is held to its major.minor series: 8.3.12 to 8.3.14 is allowed, 8.3.12 to 8.4.1 is not.
// If either version has no series, the answer for PHP is false.
bool PackageUpgrade::sameUpgradeSeries(Component component, const std::string& from, const std::string& to) {
    if (component != Component::php) {
        return true;
    }
    const std::optional<std::string> before = series(from);
    return before && *before == series(to);
}

std::vector<std::string> PackageUpgrade::backupSources(const Installation& installation) {
    const char* included = installation.component == Component::nginx ? "servers" : "php-fpm.d";
    std::vector<std::string> listed;
    for (const std::string& path : installation.configuration) {
        addOnce(listed, path);
    }
    for (const std::string& path : installation.configuration) {
        if (!path.ends_with(".conf")) {
            continue;
        }
        const std::string folder = folderOf(path) + "/" + included;
        if (folder.starts_with('/') && isFolder(folder)) {
            addOnce(listed, folder);
        }
    }

    std::vector<std::string> files;
    for (const std::string& path : listed) {
        if (!present(path)) {
            continue;
        }
        if (isFolder(path)) {
            for (const std::string& name : configurationEntries(path)) {
                addOnce(files, path + "/" + name);
            }
        } else {
            addOnce(files, path);
        }
    }
    return files;
}

// ---- The facade's members ------------------------------------------------------------------------

bool Stack::sameUpgradeSeries(Component component, const std::string& from, const std::string& to) {
    return PackageUpgrade::sameUpgradeSeries(component, from, to);
}

Installation Stack::upgrade(const Update& update, const Installation& installation, LineSink output) const {
    // The request itself first: none of these needs a program to run.
    const bool eligible = (installation.component == Component::nginx || installation.component == Component::php) &&
                          PackageUpgrade::upgradableFormula(installation.formula) && installation.brew &&
                          update.installationID == installation.providerID + ":" + installation.formula &&
                          !update.pinned && ::getuid() != 0;
    // The update's id must name this very installation. The pattern also accepts mysql, so it is
    // the component test that narrows this path to nginx and PHP.
    if (!eligible) {
        throw FenmarlError(PackageUpgrade::notUpgradable);
    }
    const std::vector<Brew> allBrews = provider.discoverBrews(nullptr).brews;
    const auto native =
        std::find_if(allBrews.begin(), allBrews.end(), [](const Brew& brew) { return brew.architecture == "arm64"; });
    if (native == allBrews.end() || *native != *installation.brew) {
        throw FenmarlError(PackageUpgrade::notUpgradable);
    }
    const Brew brew = *native;
    const std::string& formula = installation.formula;
    const Component component = installation.component;

    checkBuildTools();
    const Installation current = reload(formula, brew, allBrews, false);
    const BrewOutdated report = provider.outdated(brew);

    // What the user reviewed must still be what Homebrew would do.
    const auto item = std::find_if(report.formulae.begin(), report.formulae.end(),
                                   [&](const BrewOutdated::Item& each) { return each.name == formula; });
    // A reviewed step from 1.27.1 to 1.27.2 is refused if 1.27.1 is no longer installed, if brew
    // no longer lists the formula as outdated, or if it now offers 1.27.3. A missing pinned value
    // counts as not pinned.
    if (current.version != installation.version || item == report.formulae.end() ||
        item->current_version != update.available || item->pinned.value_or(false)) {
        throw FenmarlError(PackageUpgrade::reviewChanged);
    }
    const std::string target = item->current_version;
    if (!PackageUpgrade::sameUpgradeSeries(component, current.version, target)) {
        throw FenmarlError(PackageUpgrade::crossesSeries);
    }

    // The service must be one this upgrade can leave as it found it.
    const std::optional<Service>& service = current.service;
    if (!service || service->state == ServiceState::unknown || service->policy == StartupPolicy::boot) {
        throw FenmarlError(PackageUpgrade::registrationUnverified);
    }
    const bool wasActive = active(service->state);
    // An inactive service passes without control, because it will not be restarted.
    if (wasActive && !service->canControl) {
        throw FenmarlError(PackageUpgrade::cannotRestart);
    }
    // Homebrew's opt folder links to the version in use, so a service started through it picks up
    // the new one; a path into a versioned Cellar folder would still name the old one.
    if (current.configuration.empty() || service->customEnvironment || service->args.empty() ||
        !service->args.front().starts_with(brew.prefix + "/opt/")) {
        throw FenmarlError(PackageUpgrade::startPathUnverified);
    }

    // Copies of the active configuration; those already written stay when a later one fails.
    for (const std::string& path : PackageUpgrade::backupSources(current)) {
        const std::optional<FileImage> image = FileImage::read(path);
        if (!image) {
            continue; // removed since the listing
        }
        const std::string copy = store.backup(image->data, nameOf(path));
        send(output, "Saved configuration backup at " + copy + ".");
    }

    send(output, "Before " + current.version + ". Requested " + target + ". Homebrew may change dependencies.");
    const CommandResult upgraded =
        provider.command(brew, {"upgrade", "--formula", PackagePreview::coreName(formula)}, std::nullopt, output);
    // Only the status counts: the captured text is not used, so output past the limit is no failure.
    if (upgraded.code != 0) {
        upgraded.require("Upgrade " + formula);
    }

    // From here on the new version is installed: failures report what to review, nothing is undone.
    const Installation after = reload(formula, brew, allBrews, false);
    // A zero status from brew does not prove which version is now installed, so the reloaded one
    // has to be the reviewed target.
    if (after.version != target || after.version == current.version ||
        !PackageUpgrade::sameUpgradeSeries(component, current.version, after.version)) {
        throw FenmarlError("Homebrew finished, but the detected version " + after.version +
                           " did not match the expected upgrade from " + current.version + ".");
    }
    // send would skip an empty sink itself, but versionOutput would still be called to build the
    // line.
    if (output) {
        send(output, "After " + after.version + ". " + versionOutput(after));
    }

    if (!wasActive) {
        send(output, "Service state after update: " +
                         (after.service ? rawValue(after.service->state) : std::string("unknown")) + ".");
        return after;
    }
    // The restart may only touch the registration that was checked before the upgrade, so label
    // and policy must be unchanged and control still available.
    if (!after.service || after.service->label != service->label || after.service->policy != service->policy ||
        !after.service->canControl) {
        throw FenmarlError("The package upgraded to " + after.version +
                           ". Its changed or unavailable service registration needs review before restarting.");
    }
    services.perform(ServiceAction::restart, after, output);
    const Installation restarted = serviceResult(ServiceAction::restart, after, allBrews);
    // The state is read again after the restart, and only ready counts as success; other states
    // end in the error below although the package is already upgraded.
    if (restarted.service && restarted.service->state == ServiceState::ready) {
        return restarted;
    }
    throw FenmarlError("The package upgraded to " + after.version + ". Service readiness is " +
                       (restarted.service ? rawValue(restarted.service->state) : std::string("unavailable")) + ".");
}

} // namespace fenmarl
