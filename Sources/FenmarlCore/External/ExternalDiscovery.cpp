/*
 * Finds web servers, databases and language runtimes installed outside Homebrew and describes each
 * as an `Installation`. `inventory` takes the list of possible places from `candidates`, runs
 * `probe` on them concurrently and collects the results in list order. `probe` drops a place
 * without an executable, then asks the `file` program for the architecture and the tool itself for
 * its version. A failure of either run costs that detail, not the installation. Progress reports
 * can come from several threads at once.
 */
#include "FenmarlCore/External/ExternalDiscovery.hpp"

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Homebrew/ExistingBinary.hpp"
#include "FenmarlCore/Unicode/Regex.hpp"
#include "Platform/PlatformWords.hpp"

#include <algorithm>
#include <filesystem>
#include <future>
#include <system_error>
#include <utility>

#include <sys/stat.h>

namespace fenmarl {

namespace {

const char* const distribPattern = R"(Distrib\s+([0-9]+\.[0-9]+(?:\.[0-9]+)?))";
// Needs at least two numbers: "3.12" and "2.4.58" are found whole, a lone "8" is not.
const char* const versionPattern = R"(([0-9]+\.[0-9]+(?:\.[0-9]+)?))";
// Whole entry names; \z so that a name ending in a line break does not pass.
const char* const phpFolderPattern = R"(^php[0-9]+\.[0-9]+\.[0-9]+\z)";
// Accepts mysql80, but neither plain mysql nor mysqldump, which have no digits after the word.
const char* const mysqlFolderPattern = R"(^mysql[0-9]+\z)";

// A progress callback that throws must not end discovery.
void report(const DiscoveryProgress& progress, const std::string& target, DiscoveryActivity::State state) {
    if (!progress) {
        return;
    }
    try {
        progress(DiscoveryActivity{{DiscoveryCheck::externalTools, target}, state});
    } catch (...) {
    }
}

// The entry names of a folder in plain byte order; nothing when it is missing or unreadable.
std::vector<std::string> sortedEntries(const std::string& folder) {
    std::vector<std::string> names;
    // The error_code forms keep a missing or unreadable folder from throwing. If reading fails
    // midway, the names gathered so far are kept.
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
        return names;
    }
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            break;
        }
        names.push_back(it->path().filename().string());
    }
    // A directory is read in no particular order; sorting gives the candidates, and so the
    // inventory, a stable one. Byte order is not version order: php8.10.0 comes before php8.9.0.
    std::sort(names.begin(), names.end());
    return names;
}

// Something other than a folder exists at the path, links followed.
bool fileExists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

std::optional<CommandResult> runQuietly(const CommandRunner& runner, const std::string& executable,
                                        const std::vector<std::string>& arguments, std::size_t limit) {
    // An exception of the runner becomes an empty result. A result that is present can still carry
    // a failing status, which `probe` tests for the version run.
    try {
        return runner.run(executable, arguments, {}, std::nullopt, ExternalDiscovery::probeTimeout, limit, nullptr,
                          std::nullopt);
    } catch (...) {
        return std::nullopt;
    }
}

// Starts `work` on a thread of its own; when no thread can be made, runs it on the calling one.
template <typename Work> auto startConcurrently(Work work) -> std::future<decltype(work())> {
    try {
        // `work` is copied here, not moved, so that it is still whole for the fallback below if no
        // thread can be started.
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        // Deferred work does not start until `get` is called on the future, so it then runs one
        // after the other with the rest.
        return std::async(std::launch::deferred, std::move(work));
    }
}

// nginx prints its version on the error stream, which is why `probe` reads both streams.
const char* versionFlag(Component component) {
    switch (component) {
    case Component::nginx:
    case Component::apache:
    case Component::perl:
        return "-v";
    default:
        return "--version";
    }
}

} // namespace

ExternalDiscovery::ExternalDiscovery(CommandRunner runner) : runner_(std::move(runner)) {}

// Lists places without testing whether a program is there; `probe` does that. The order of the
// list is the order of the final inventory.
std::vector<ExternalCandidate> ExternalDiscovery::candidates(const DiscoveryProgress& progress) const {
    const PlatformPaths& paths = runner_.paths();
    std::vector<ExternalCandidate> list;

    const std::string phpFolder = paths.mamp + "/bin/php";
    report(progress, phpFolder, DiscoveryActivity::State::checking);
    const std::vector<std::string> phpEntries = sortedEntries(phpFolder);
    // Reported for a missing folder too, so that each `checking` is followed by its `checked`.
    report(progress, phpFolder, DiscoveryActivity::State::checked);
    for (const std::string& entry : phpEntries) {
        if (!regexMatches(phpFolderPattern, entry)) {
            continue;
        }
        const std::string root = phpFolder + "/" + entry;
        // Cutting the first three characters turns php8.2.0 into version 8.2.0, which stands if
        // the program does not tell its own.
        list.push_back({Component::php, "MAMP", root, root + "/bin/php", entry.substr(3), root + "/conf/php.ini"});
    }

    const std::string mysqlFolder = paths.mamp + "/Library/bin";
    report(progress, mysqlFolder, DiscoveryActivity::State::checking);
    const std::vector<std::string> mysqlEntries = sortedEntries(mysqlFolder);
    report(progress, mysqlFolder, DiscoveryActivity::State::checked);
    for (const std::string& entry : mysqlEntries) {
        if (!regexMatches(mysqlFolderPattern, entry)) {
            continue;
        }
        const std::string root = mysqlFolder + "/" + entry;
        // A folder name such as mysql80 holds no dotted version, so the version is left to the
        // probe.
        list.push_back({Component::mysql, "MAMP", root, root + "/bin/mysql", std::nullopt, std::nullopt});
    }

    const std::string& mamp = paths.mamp;
    const std::string& xampp = paths.xampp;
    const std::vector<ExternalCandidate> fixed = {
        {Component::nginx, "MAMP", mamp, mamp + "/Library/sbin/nginx", std::nullopt, mamp + "/conf/nginx/nginx.conf"},
        {Component::apache, "MAMP", mamp, mamp + "/Library/bin/httpd", std::nullopt, mamp + "/conf/apache/httpd.conf"},
        {Component::apache, "XAMPP", xampp, xampp + "/bin/httpd", std::nullopt, xampp + "/etc/httpd.conf"},
        {Component::php, "XAMPP", xampp, xampp + "/bin/php", std::nullopt, xampp + "/etc/php.ini"},
        {Component::mysql, "XAMPP", xampp, xampp + "/bin/mysql", std::nullopt, xampp + "/etc/my.cnf"},
        {Component::mysql, "Oracle MySQL", paths.oracleMySQL, paths.oracleMySQL + "/bin/mysql", std::nullopt,
         std::nullopt},
        // The system's own Python, Perl and Apache, named after what they come with on this platform.
        {Component::python, onThisPlatform("Apple developer tools"), paths.systemToolsRoot, paths.systemPython,
         std::nullopt, std::nullopt},
        {Component::perl, onThisPlatform("macOS"), paths.systemToolsRoot, paths.systemPerl, std::nullopt, std::nullopt},
        {Component::apache, onThisPlatform("macOS"), paths.systemApacheRoot, paths.systemApache, std::nullopt,
         paths.systemApacheConfiguration},
    };
    list.insert(list.end(), fixed.begin(), fixed.end());

    // The program's name can differ from the component's: Apache is started as httpd, Python as
    // python3.
    const std::pair<Component, const char*> standalone[] = {
        {Component::php, "php"},      {Component::mysql, "mysql"},    {Component::nginx, "nginx"},
        {Component::apache, "httpd"}, {Component::python, "python3"}, {Component::perl, "perl"},
    };
    for (const auto& [component, name] : standalone) {
        list.push_back({component, "MacPorts or standalone", paths.macPorts, paths.macPorts + "/bin/" + name,
                        std::nullopt, std::nullopt});
    }
    return list;
}

std::optional<Installation> ExternalDiscovery::probe(const ExternalCandidate& candidate) const {
    // Turns away listed places where nothing is installed before any process is started.
    if (!isExecutableFile(candidate.executable)) {
        return std::nullopt;
    }

    // The file-type run describes the link's target, the version run starts the path as given.
    const std::string described = canonical(candidate.executable);
    // Runs beside the version check to save time. `file` does not follow a link by default and
    // would describe the link itself, hence the resolved path. With -b the output leaves out the
    // path, so a folder named arm64 cannot be taken for the architecture.
    std::future<std::optional<CommandResult>> fileRun = startConcurrently([this, described] {
        return runQuietly(runner_, runner_.paths().file, {"-b", described}, fileOutputLimit);
    });
    // Uses the path as given, since a program may act according to the name it is started by.
    const std::optional<CommandResult> versionRun =
        runQuietly(runner_, candidate.executable, {versionFlag(candidate.component)}, versionOutputLimit);
    const std::optional<CommandResult> fileResult = fileRun.get();

    // Time-out and truncation do not matter here: whatever a successful run printed is read.
    const bool succeeded = versionRun && versionRun->code == 0;
    const std::string probeText = versionRun ? versionRun->stdout + versionRun->stderr : std::string();

    // Starts from what the folder name told, if anything; a version printed by a successful run
    // replaces it.
    std::optional<std::string> version = candidate.version;
    Component component = candidate.component;
    if (succeeded) {
        // Searches as the candidate's component, before MySQL is told apart from its relatives, so
        // that a MariaDB client is read by the Distrib rule too.
        if (std::optional<std::string> found = versionIn(probeText, candidate.component)) {
            version = std::move(found);
        }
        // The client called mysql may belong to MariaDB or Percona Server, and its version text
        // tells which.
        if (candidate.component == Component::mysql) {
            component = mysqlDistribution(probeText);
        }
    }

    Installation installation;
    installation.component = component;
    installation.formula = rawValue(component);
    installation.providerID = candidate.executable;
    installation.providerName = candidate.label;
    // Without a result from `file` the empty text gives no architecture.
    installation.architecture = architecture(fileResult ? fileResult->stdout : std::string());
    installation.version = version.value_or("Unknown");
    // An unknown version shows as "Unknown" but leaves `versions` empty, so the list holds real
    // versions only.
    if (version) {
        installation.versions = {*version};
    }
    installation.executable = candidate.executable;
    installation.stableRoot = candidate.root;
    // A configuration path that is relative, missing or a folder is left out; the installation is
    // still reported.
    if (candidate.configuration && candidate.configuration->starts_with("/") && fileExists(*candidate.configuration)) {
        installation.configuration = {*candidate.configuration};
    }
    return installation;
}

std::vector<Installation> ExternalDiscovery::inventory(const DiscoveryProgress& progress) const {
    std::vector<Installation> found;
    try {
        const std::vector<ExternalCandidate> list = candidates(progress);
        // Declared after `list`, so it is destroyed first. If an exception leaves this block, the
        // destructors of the futures wait for running threads while the candidates they refer to
        // still exist.
        std::vector<std::future<std::optional<Installation>>> probes;
        probes.reserve(list.size());
        for (const ExternalCandidate& candidate : list) {
            // Refers to elements of `list`, which must not change while probes run.
            probes.push_back(startConcurrently([this, &progress, &candidate]() -> std::optional<Installation> {
                report(progress, candidate.executable, DiscoveryActivity::State::checking);
                std::optional<Installation> installation;
                // A probe that throws counts as nothing found, and its target is still reported as
                // checked.
                try {
                    installation = probe(candidate);
                } catch (...) {
                }
                report(progress, candidate.executable, DiscoveryActivity::State::checked);
                return installation;
            }));
        }
        // Every probe is joined before `list` goes out of scope; the results keep candidate order.
        for (auto& pending : probes) {
            // Waits in list order, so a slow early probe delays the later results but does not
            // reorder them.
            if (std::optional<Installation> installation = pending.get()) {
                found.push_back(std::move(*installation));
            }
        }
    } catch (...) {
        // Only allocation can fail here; what was found so far stands.
    }
    return found;
}

// Text that names neither relative, empty text included, counts as MySQL.
Component ExternalDiscovery::mysqlDistribution(std::string_view versionText) {
    if (regexMatches("(?i)mariadb", versionText)) {
        return Component::mariadb;
    }
    if (regexMatches("(?i)percona", versionText)) {
        return Component::percona;
    }
    return Component::mysql;
}

// Renames machine words so that `architecture` can look for the same two on each platform. "ELF
// 64-bit LSB executable, x86-64, dynamically linked" comes back with x86_64 in the middle and the
// rest unchanged.
std::string ExternalDiscovery::normalizedFileDescription(std::string_view fileOutput) {
    // `file` separates an ELF description's fields with ", "; only a whole machine field is renamed, so a
    // path such as the interpreter's "ld-linux-x86-64.so.2" stays as it is.
    static const std::pair<std::string_view, std::string_view> machines[] = {
        {"x86-64", "x86_64"},
        {"ARM aarch64", "arm64"},
        {"aarch64", "arm64"},
    };
    std::string normalized;
    std::size_t start = 0;
    while (start <= fileOutput.size()) {
        std::size_t end = fileOutput.find(", ", start);
        if (end == std::string_view::npos) {
            end = fileOutput.size();
        }
        std::string_view field = fileOutput.substr(start, end - start);
        // The last field carries the line break `file` ends with.
        std::string_view trailer;
        const std::size_t textEnd = field.find_last_not_of("\r\n");
        // Sets the line break aside so that a machine name in last place still compares equal;
        // "aarch64\n" becomes "arm64\n". A field of line breaks alone is left as it is.
        if (textEnd != std::string_view::npos && textEnd + 1 < field.size()) {
            trailer = field.substr(textEnd + 1);
            field = field.substr(0, textEnd + 1);
        }
        for (const auto& [linuxWord, word] : machines) {
            if (field == linuxWord) {
                field = word;
                break;
            }
        }
        normalized.append(field).append(trailer);
        // The last field gets no separator after it; elsewhere the ", " just skipped is put back.
        if (end == fileOutput.size()) {
            break;
        }
        normalized.append(", ");
        start = end + 2;
    }
    return normalized;
}

std::optional<std::string> ExternalDiscovery::architecture(std::string_view fileOutput) {
    const std::string description = normalizedFileDescription(fileOutput);
    // A search within the text, as a Mach-O description gives the architecture inside a longer
    // field: "Mach-O 64-bit executable arm64". A universal binary names both and is reported as
    // such.
    const bool arm = description.find("arm64") != std::string::npos;
    const bool intel = description.find("x86_64") != std::string::npos;
    if (arm && intel) {
        return "Universal";
    }
    if (arm) {
        return "arm64";
    }
    if (intel) {
        return "x86_64";
    }
    return std::nullopt;
}

std::optional<std::string> ExternalDiscovery::versionIn(std::string_view probeText, Component component) {
    // In "mysql  Ver 14.14 Distrib 5.7.39" the first number belongs to the client program and the
    // release follows Distrib, so that is tried first. Text without Distrib, such as "mysql  Ver
    // 8.0.36", falls through to the general pattern.
    if (component == Component::mysql) {
        if (std::optional<std::string> distrib = firstMatch(distribPattern, probeText)) {
            return distrib;
        }
    }
    return firstMatch(versionPattern, probeText);
}

} // namespace fenmarl
