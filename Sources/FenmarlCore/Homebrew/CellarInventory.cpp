/*
 * Turns installed Homebrew formulae into Installation records by looking at the disk. Two routes
 * meet in fromDisk: installation starts from a formula's JSON record and its kegs, while
 * cellarInventory lists the Cellar folder itself and needs no JSON. fromDisk orders the versions,
 * picks the one in use together with its root, and looks for the executables below that root. The
 * JSON route then adds the data directory and after it the configuration files, which depend on
 * it. The version comparison near the top decides what counts as newest on both routes.
 */
#include "FenmarlCore/Homebrew/CellarInventory.hpp"

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Homebrew/ExistingBinary.hpp"
#include "FenmarlCore/Homebrew/HomebrewProvider.hpp"
#include "FenmarlCore/Unicode/Regex.hpp"
#include "Platform/PlatformWords.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fenmarl {

namespace {

// Formula folders of the Cellar that the inventory looks at.
constexpr std::string_view formulaFolderPattern = R"(^[a-z0-9][a-z0-9@.\-]*$)";
// Only its existence marks an installed version; no key is read.
constexpr std::string_view installReceipt = "INSTALL_RECEIPT.json";

// Tests the ASCII range directly, so the locale plays no part and a byte of a multi-byte character
// is simply not a digit.
bool isDigit(char character) {
    return character >= '0' && character <= '9';
}

// A run of digits without its leading zeros, so that two runs compare by length, then text.
std::string_view significantDigits(std::string_view run) {
    const std::size_t first = run.find_first_not_of('0');
    // A run of zeros becomes empty text, so "0" and "00" are equal and sort below every other
    // number.
    return first == std::string_view::npos ? std::string_view() : run.substr(first);
}

// Returns the index just past the run, or `start` itself when no digit stands there.
std::size_t digitRunEnd(std::string_view text, std::size_t start) {
    std::size_t end = start;
    while (end < text.size() && isDigit(text[end])) {
        ++end;
    }
    return end;
}

// The entry names of a folder in listing order; a folder that cannot be listed has none.
std::vector<std::string> entryNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    // A listing that fails midway ends the loop and keeps the names read so far.
    for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
        names.push_back(entries->path().filename().string());
    }
    return names;
}

// A path without a slash comes back whole; one that ends in a slash gives empty text.
std::string lastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// python@3.12 tries bin/python3.12 first; a name without a version tries bin/python3.
std::string pythonSuffix(const std::string& formula) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= formula.size()) {
        // Without a further '@' the end becomes the length of the name, so the last piece is still
        // taken and the next start lies past the end, which stops the loop.
        const std::size_t end = std::min(formula.find('@', start), formula.size());
        if (end > start) {
            pieces.push_back(formula.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces.size() > 1 ? pieces[1] : "3";
}

// The candidates of the main executable, relative to the stable root.
std::vector<std::string> executableCandidates(Component component, const std::string& formula) {
    // The order within a list matters, because existingBinary takes the first candidate that can
    // be executed.
    switch (component) {
    case Component::nginx:
        return {"bin/nginx", "sbin/nginx"};
    case Component::php:
        return {"bin/php"};
    case Component::mysql:
        return {"bin/mysql"};
    case Component::apache:
        return {"bin/httpd", "sbin/httpd"};
    case Component::postgresql:
        return {"bin/postgres"};
    case Component::mariadb:
        return {"bin/mariadbd"};
    case Component::percona:
        return {"bin/mysqld"};
    case Component::python:
        return {"bin/python" + pythonSuffix(formula), "bin/python3", "libexec/bin/python3"};
    case Component::perl:
        return {"bin/perl"};
    case Component::composer:
        return {"bin/composer"};
    }
    return {};
}

// The candidates of the program the service runs; apache, the MariaDB and Percona servers, and the
// tools without a service have none. PostgreSQL's service runs its main executable.
std::vector<std::string> serviceExecutableCandidates(Component component, const std::string& formula) {
    switch (component) {
    case Component::nginx:
        return {"bin/nginx", "sbin/nginx"};
    case Component::php:
        return {"sbin/php-fpm"};
    case Component::mysql:
        return {"bin/mysqld"};
    case Component::postgresql:
        return executableCandidates(component, formula);
    default:
        return {};
    }
}

// Gives one path at most. The PostgreSQL case reads the installation's data directory, so that
// must be filled in before the call.
std::vector<std::string> configurationFiles(const Installation& installation, const Brew& brew) {
    std::string path;
    if (installation.component == Component::apache) {
        path = brew.prefix + "/etc/httpd/httpd.conf";
    } else if (installation.component == Component::postgresql && installation.dataDirectory) {
        path = *installation.dataDirectory + "/postgresql.conf";
    }
    // A data directory taken from a service command may be relative; it would be looked up against
    // this process's working directory, so only absolute paths count.
    if (path.starts_with('/') && existsOnDisk(path)) {
        return {path};
    }
    return {};
}

} // namespace

// Walks both names in step, and the first difference decides. For 8.3.10 and 8.3.9 the parts "8",
// ".", "3" and "." match, then "10" has more digits than "9" and the result is 1.
int compareVersions(std::string_view left, std::string_view right) {
    std::size_t l = 0;
    std::size_t r = 0;
    while (l < left.size() && r < right.size()) {
        if (isDigit(left[l]) && isDigit(right[r])) {
            const std::size_t leftEnd = digitRunEnd(left, l);
            const std::size_t rightEnd = digitRunEnd(right, r);
            const std::string_view a = significantDigits(left.substr(l, leftEnd - l));
            const std::string_view b = significantDigits(right.substr(r, rightEnd - r));
            // Without leading zeros the longer run is the larger number. Nothing is converted to
            // an integer, so a run of any length cannot overflow.
            if (a.size() != b.size()) {
                return a.size() < b.size() ? -1 : 1;
            }
            // With equal lengths, text order is numeric order.
            if (const int order = a.compare(b); order != 0) {
                return order < 0 ? -1 : 1;
            }
            // Each side moves by its own run length, since equal numbers may differ in width, as
            // "08" and "8" do.
            l = leftEnd;
            r = rightEnd;
            continue;
        }
        if (left[l] != right[r]) {
            // The unsigned cast gives bytes above 127 the same order whether or not char is
            // signed. A digit facing another character also ends up here, so '.' sorts below any
            // digit.
            return static_cast<unsigned char>(left[l]) < static_cast<unsigned char>(right[r]) ? -1 : 1;
        }
        ++l;
        ++r;
    }
    // One name has run out. 1.27.4_1 against 1.27.4 still has "_1" on the left, which gives 1.
    const bool leftLeft = l < left.size();
    const bool rightLeft = r < right.size();
    return leftLeft == rightLeft ? 0 : (leftLeft ? 1 : -1);
}

std::vector<std::string> newestFirst(std::vector<std::string> versions) {
    // The comparison must be strict: versions that compare equal yield false both ways, which the
    // sort requires and which keeps their order.
    std::stable_sort(versions.begin(), versions.end(), [](const std::string& left, const std::string& right) {
        return compareVersions(left, right) > 0;
    });
    return versions;
}

std::set<std::string> supportedFormulas(const std::set<std::string>& names) {
    std::set<std::string> supported;
    for (const std::string& name : names) {
        if (ComponentRules::supportsInstallation(name)) {
            supported.insert(name);
        }
    }
    return supported;
}

// `versions` must not be empty, because the fallback below takes the first element; both callers
// check this. The data directory and the configuration stay unset here.
Installation HomebrewProvider::fromDisk(const std::string& name, Component component,
                                        const std::vector<std::string>& versions, const Brew& brew,
                                        const std::optional<std::string>& preferred) const {
    const std::string optLink = brew.prefix + "/opt/" + name;
    const std::string cellarFolder = brew.prefix + "/Cellar/" + name;
    const std::string resolvedLink = canonical(optLink);
    const std::string linkedVersion = lastComponent(resolvedLink);
    const std::vector<std::string> ordered = newestFirst(versions);
    const std::string resolvedCellar = canonical(cellarFolder);

    const auto installed = [&](const std::string& version) {
        return std::find(ordered.begin(), ordered.end(), version) != ordered.end();
    };
    const bool linkIntoCellar = resolvedLink == resolvedCellar || resolvedLink.starts_with(resolvedCellar + "/");

    std::string version;
    std::string stableRoot;
    // Being inside the Cellar folder is not enough: the link's last component must also be one of
    // the listed versions, so a link to the formula folder itself falls through to the other
    // branch.
    if (linkIntoCellar && installed(linkedVersion)) {
        // The opt link survives upgrades, so it is the root to keep.
        version = linkedVersion;
        stableRoot = optLink;
    } else {
        // The preferred version counts only when it is among the installed ones; otherwise the
        // newest is taken. The root then names that one version's folder and does not follow an
        // upgrade.
        version = preferred && installed(*preferred) ? *preferred : ordered.front();
        stableRoot = cellarFolder + "/" + version;
    }

    return Installation{
        .component = component,
        .formula = name,
        .providerID = brew.prefix,
        .providerName = "Homebrew",
        // What the keg's programs run as on this machine; the Homebrew keeps its own label.
        .architecture = architectureOnThisPlatform(brew.architecture),
        .version = version,
        .versions = ordered,
        .executable = existingBinary(stableRoot, executableCandidates(component, name)),
        .serviceExecutable = existingBinary(stableRoot, serviceExecutableCandidates(component, name)),
        .stableRoot = stableRoot,
        .brew = brew,
    };
}

// None when the formula has no kegs or its name belongs to no known component.
std::optional<Installation> HomebrewProvider::installation(const Formula& formula, const Brew& brew) const {
    if (!formula.installed || formula.installed->empty()) {
        return std::nullopt;
    }
    const std::optional<Component> component = ComponentRules::identify(formula.name);
    if (!component) {
        return std::nullopt;
    }
    std::vector<std::string> versions;
    for (const Formula::Keg& keg : *formula.installed) {
        versions.push_back(keg.version);
    }
    // The linked keg is only a second choice, used when the opt link does not lead to an installed
    // version.
    Installation installation = fromDisk(formula.name, *component, versions, brew, formula.linked_keg);
    if (ComponentRules::supportsInstallation(formula.name)) {
        installation.dataDirectory = formula.dataDirectory();
    }
    // Must come after the data directory is set, since PostgreSQL's configuration file is looked
    // up inside it.
    installation.configuration = configurationFiles(installation, brew);
    return installation;
}

std::vector<Installation> HomebrewProvider::cellarInventory(const Brew& brew) const {
    const std::string cellar = brew.prefix + "/Cellar";
    std::vector<std::string> names = entryNames(cellar);
    // The file system lists entries in no fixed order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());

    std::vector<Installation> installations;
    for (const std::string& name : names) {
        const std::optional<Component> component = ComponentRules::identify(name);
        // The pattern demands a lower-case letter or digit first, so hidden entries are passed
        // over.
        if (!regexMatches(formulaFolderPattern, name) || !component) {
            continue;
        }
        const std::string formulaFolder = cellar + "/" + name;
        std::vector<std::string> versions;
        for (const std::string& entry : entryNames(formulaFolder)) {
            // A stray file among the version folders fails this test too, as no receipt can lie
            // beneath it.
            if (existsOnDisk(formulaFolder + "/" + entry + "/" + std::string(installReceipt))) {
                versions.push_back(entry);
            }
        }
        // A formula folder without a finished version is left out, which also keeps the list
        // passed to fromDisk from being empty.
        if (!versions.empty()) {
            // No linked keg is known without the JSON, so the newest version is used when the opt
            // link does not decide.
            installations.push_back(fromDisk(name, *component, versions, brew, std::nullopt));
        }
    }
    return installations;
}

} // namespace fenmarl
