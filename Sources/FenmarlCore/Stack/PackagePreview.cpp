/*
 * Works out what a Homebrew install or upgrade would do, and whether a selection may be installed
 * at all. A setup preview starts in installTargets, which applies the selection rules, re-reads
 * the live catalog and Cellar and checks database folders; the rows that pass go through dryRun,
 * whose captured text reducedPlan cleans and limits. Nothing is remembered between calls, so a
 * result describes Homebrew only at the moment it was read. The Stack members at the end forward
 * to these functions.
 */
#include "FenmarlCore/Stack/PackagePreview.hpp"

#include "FenmarlCore/Stack/Stack.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlCore/LocalHTTPPort.hpp"
#include "FenmarlCore/NginxInstallDefaults.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Unicode/Regex.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl {

namespace {

// Only Nginx, PHP and MySQL (with their major.minor siblings) are upgraded in place.
constexpr const char* upgradablePattern = R"(^(nginx|(?:php|mysql)(?:@[0-9]+\.[0-9]+)?)\z)";

constexpr const char* unsupportedSelection = "Select at least one supported Homebrew formula.";

// Compares whole pieces between slashes, so "/var/../data" is caught while "/var/a..b" passes.
bool hasDotDotPiece(const std::string& path) {
    std::size_t from = 0;
    // The empty piece after a final slash is still visited, and compare accepts a start equal to
    // the size. When no slash is left, npos is capped to the size, so from becomes size + 1 and
    // the loop ends.
    while (from <= path.size()) {
        const std::size_t slash = std::min(path.find('/', from), path.size());
        if (path.compare(from, slash - from, "..") == 0) {
            return true;
        }
        from = slash + 1;
    }
    return false;
}

// Trailing slashes go first, otherwise "/opt/homebrew/var/mysql/" would give the data folder
// itself instead of "/opt/homebrew/var".
std::string parentFolder(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// True when `path` is `folder` itself or lies below it.
bool within(const std::string& path, const std::string& folder) {
    // The added slash keeps out a sibling with the same beginning: "/opt/homebrew/variant" is not
    // within "/opt/homebrew/var".
    return path == folder || path.starts_with(folder + "/");
}

// True when the directory holds no entry at all, hidden ones included; a listing error throws the
// platform's text.
bool emptyDirectory(const std::string& path) {
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) {
        throw FileImage::failure("List", path);
    }
    bool empty = true;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it has
    // to be zero before the loop.
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    const int readError = errno;
    ::closedir(directory);
    // An entry already found settles the answer. Without one, a read error must not pass for an
    // empty folder, or a database install could go ahead over data that was not seen.
    if (empty && readError != 0) {
        errno = readError;
        throw FileImage::failure("List", path);
    }
    return empty;
}

} // namespace

std::optional<Brew> PackagePreview::nativeHomebrew(const HomebrewProvider& provider) {
    for (const Brew& brew : provider.discoverBrews({}).brews) {
        if (brew.architecture == "arm64") {
            return brew;
        }
    }
    return std::nullopt;
}

std::string PackagePreview::coreName(const std::string& formula) {
    return std::string(coreTap) + "/" + formula;
}

void PackagePreview::refreshMetadata(const HomebrewProvider& provider, LineSink output) {
    const std::optional<Brew> brew = nativeHomebrew(provider);
    if (!brew) {
        throw FenmarlError("Install native Homebrew from brew.sh before refreshing its metadata.");
    }
    const CommandResult result = provider.command(*brew, {"update"}, std::nullopt, std::move(output));
    if (result.code == 0) {
        return; // the captured text is not used, so a full capture is no failure
    }
    result.require("Refresh Homebrew metadata");
}

std::string PackagePreview::previewPackage(const HomebrewProvider& provider, const std::string& formula,
                                           bool upgrading) {
    const std::optional<Brew> brew = nativeHomebrew(provider);
    const bool acceptable =
        upgrading ? regexMatches(upgradablePattern, formula) : ComponentRules::supportsInstallation(formula);
    if (!brew || !acceptable) {
        throw FenmarlError("A supported formula and native Homebrew are required.");
    }
    return dryRun(provider, {formula}, upgrading, *brew);
}

std::string PackagePreview::dryRun(const HomebrewProvider& provider, const std::vector<std::string>& formulae,
                                   bool upgrading, const Brew& brew) {
    const std::string verb = upgrading ? "upgrade" : "install";
    // Without --dry-run the same arguments would change packages, so the flag must be confirmed
    // for this verb and this brew first.
    if (!provider.flags(brew, {verb}, "--dry-run")) {
        throw FenmarlError("Homebrew does not expose a dry run for this operation.");
    }
    std::vector<std::string> arguments{verb, "--dry-run", "--formula"};
    for (const std::string& formula : formulae) {
        arguments.push_back(coreName(formula));
    }
    const CommandResult result = provider.command(brew, arguments, dryRunTimeout, nullptr);
    result.require("Preview Homebrew " + verb);
    return reducedPlan(result);
}

std::string PackagePreview::reducedPlan(const CommandResult& result) {
    std::string joined;
    for (const std::string* stream : {&result.stdout, &result.stderr}) {
        if (!stream->empty()) {
            joined += (joined.empty() ? "" : "\n") + *stream;
        }
    }
    const std::string plan = text::trimBlanksAndNewlines(Redaction::clean(joined));
    if (plan.empty()) {
        return "Homebrew did not report planned package changes.";
    }
    // Measured after cleaning and trimming: 80,000 bytes pass, 80,001 are refused. The plan is not
    // cut short, since that would hide changes from whoever reviews it.
    if (plan.size() > planLimit) {
        throw FenmarlError("The Homebrew plan is too large to review in one setup. Preview fewer packages.");
    }
    return plan;
}

PackageInstallPlan PackagePreview::previewSetup(const HomebrewProvider& provider,
                                                const std::vector<CatalogEntry>& entries, int nginxHTTPPort) {
    InstallTargets targets = installTargets(provider, entries);
    std::optional<int> port;
    const bool nginx = std::any_of(targets.rows.begin(), targets.rows.end(),
                                   [](const CatalogEntry& row) { return row.formula == "nginx"; });
    // The port is checked and recorded only when nginx is selected and its configuration counts as
    // fresh; otherwise the plan's port stays empty and nginxHTTPPort has no effect.
    if (nginx && NginxInstallDefaults::freshConfiguration(targets.brew)) {
        LocalHTTPPort::requireUnprivilegedAccess(nginxHTTPPort);
        port = nginxHTTPPort;
    }
    std::vector<std::string> formulae;
    for (const CatalogEntry& row : targets.rows) {
        formulae.push_back(row.formula);
    }
    std::string output = dryRun(provider, formulae, false, targets.brew);
    return PackageInstallPlan{std::move(targets.rows), targets.brew.prefix, std::move(output), port};
}

InstallTargets PackagePreview::installTargets(const HomebrewProvider& provider,
                                              const std::vector<CatalogEntry>& entries) {
    // The rules that need only the arguments run first, so a bad selection fails before any
    // Homebrew lookup.
    validateInstallSelection(entries);
    const std::optional<Brew> brew = nativeHomebrew(provider);
    if (!brew || ::geteuid() == 0) {
        throw FenmarlError("Native Homebrew and an unprivileged account are required.");
    }
    const std::vector<CatalogEntry> catalog = provider.available(*brew);
    const std::vector<Installation> inventory = provider.cellarInventory(*brew);

    InstallTargets targets{*brew, {}};
    for (const CatalogEntry& entry : entries) {
        // The version must match too: an entry at 1.27.1 finds no row once the catalog is at
        // 1.27.2, so a reviewed version cannot silently become another.
        const auto row = std::find_if(catalog.begin(), catalog.end(), [&](const CatalogEntry& each) {
            return each.formula == entry.formula && each.version == entry.version;
        });
        if (row == catalog.end()) {
            throw FenmarlError(entry.formula +
                               " changed in the catalog. Refresh discovery and preview the setup again.");
        }
        if (std::any_of(inventory.begin(), inventory.end(),
                        [&](const Installation& each) { return each.formula == row->formula; })) {
            throw FenmarlError(row->formula +
                               " is already installed. Refresh discovery to continue with the other packages.");
        }
        if (isDatabaseServer(row->component)) {
            checkDatabaseInstall(*row, *brew, inventory);
        }
        // The fresh catalog row is kept rather than the caller's entry, so its data directory
        // comes from this read.
        targets.rows.push_back(*row);
    }
    return targets;
}

void PackagePreview::validateInstallSelection(const std::vector<CatalogEntry>& entries) {
    if (entries.empty()) {
        throw FenmarlError(unsupportedSelection);
    }
    std::set<Component> components;
    std::size_t mysqlFamily = 0;
    for (const CatalogEntry& entry : entries) {
        // Both counts below rely on entry.component, so it must be the one the formula itself
        // yields; a mislabelled entry would slip past them.
        if (!ComponentRules::supportsInstallation(entry.formula) ||
            ComponentRules::identify(entry.formula) != entry.component) {
            throw FenmarlError(unsupportedSelection);
        }
        components.insert(entry.component);
        mysqlFamily += isMySQLFamily(entry.component) ? 1 : 0;
    }
    // The set keeps each component once: two entries of one component give size 1 against 2.
    if (components.size() < entries.size()) {
        throw FenmarlError("Choose one version of each tool for this setup.");
    }
    if (mysqlFamily >= 2) {
        throw FenmarlError("Choose one of MySQL, MariaDB, or Percona Server. Their packages can share binaries and "
                           "database paths.");
    }
}

// Checks the reported path as text, then where it really lies, then the other installed servers,
// and last what is at the path. A normal return means the data folder is absent or is a real,
// empty directory.
void PackagePreview::checkDatabaseInstall(const CatalogEntry& row, const Brew& brew,
                                          const std::vector<Installation>& installed) {
    const std::string name = title(row.component);
    const FenmarlError unsupported("Homebrew did not report a supported " + name + " initialization directory.");
    if (!row.dataDirectory) {
        throw unsupported;
    }
    const std::string& data = *row.dataDirectory;
    const std::string var = brew.prefix + "/var";
    // Something below var is required, so "/opt/homebrew/var" alone is refused. A ".." piece would
    // pass the prefix test and still climb out, as in "/opt/homebrew/var/../etc".
    if (!data.starts_with(var + "/") || hasDotDotPiece(data)) {
        throw unsupported;
    }
    // The folders as they really lie: a link anywhere on the way must not lead the server elsewhere.
    const std::string resolvedVar = canonical(brew.prefix) + "/var";
    // resolvedVar is the resolved prefix plus a literal "/var". If var is itself a link to another
    // place, both paths resolve outside it and are refused.
    if (!within(canonical(parentFolder(data)), resolvedVar) || !within(canonical(data), resolvedVar)) {
        throw unsupported;
    }
    if (isMySQLFamily(row.component)) {
        for (const Installation& installation : installed) {
            if (isMySQLFamily(installation.component) && ComponentRules::supportsInstallation(installation.formula)) {
                throw FenmarlError("Homebrew already has " + installation.formula +
                                   ". Installing another MySQL-family server requires a separate data migration.");
            }
        }
    }
    struct stat status {};
    // lstat does not follow a link, so a link at the data path, dangling or leading to an empty
    // folder, fails the directory test below and blocks the install.
    if (::lstat(data.c_str(), &status) != 0) {
        // Nothing there yet is the normal first install. Other errors, such as a denied
        // permission, leave the state unknown and are refused.
        if (errno == ENOENT) {
            return;
        }
        throw FenmarlError("Could not verify the " + name + " data directory at " + data + ".");
    }
    if (S_ISDIR(status.st_mode) && emptyDirectory(data)) {
        return;
    }
    throw FenmarlError("Existing database data or an unexpected path was found at " + data +
                       ". Installation was blocked before Homebrew touched it.");
}

// ---- The facade's members ------------------------------------------------------------------------

void Stack::refreshMetadata(LineSink output) const {
    PackagePreview::refreshMetadata(provider, std::move(output));
}

std::string Stack::previewPackage(const std::string& formula, bool upgrading) const {
    return PackagePreview::previewPackage(provider, formula, upgrading);
}

PackageInstallPlan Stack::previewSetup(const std::vector<CatalogEntry>& entries, int nginxHTTPPort) const {
    return PackagePreview::previewSetup(provider, entries, nginxHTTPPort);
}

std::string Stack::dryRun(const std::vector<std::string>& formulae, bool upgrading, const Brew& brew) const {
    return PackagePreview::dryRun(provider, formulae, upgrading, brew);
}

InstallTargets Stack::installTargets(const std::vector<CatalogEntry>& entries) const {
    return PackagePreview::installTargets(provider, entries);
}

void Stack::validateInstallSelection(const std::vector<CatalogEntry>& entries) {
    PackagePreview::validateInstallSelection(entries);
}

void Stack::checkDatabaseInstall(const CatalogEntry& row, const Brew& brew,
                                 const std::vector<Installation>& installed) {
    PackagePreview::checkDatabaseInstall(row, brew, installed);
}

} // namespace fenmarl
