/*
 * Narrows a formula table to what this machine can run, with versions read from its programs or
 * packages. machineCatalog sorts copies of the entries into a kept and a left-out list, moves
 * repeated versioned entries to the second, and then passes names on and trims sibling lists.
 * Those last two steps need the final list of offered entries, so they come after all the sorting.
 * The helpers report a failed reading as an absent value, which leaves the entry out instead of
 * stopping the run.
 */
#include "MachineCatalog.hpp"

#include "Files.hpp"
#include "Homebrew.hpp"
#include "KegInstaller.hpp"
#include "Subprocess.hpp"
#include "ToolError.hpp"
#include "Version.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace fenmarl::brewtool {

namespace {

constexpr const char* packageQuery = "/usr/bin/dpkg-query";

struct VersionSource {
    std::vector<std::string> command; // program first; empty for a package
    std::string product;              // a word the command's output must hold
    std::string package;              // a Debian package
};

// Absent when the recipe has no version object, or one that names neither a command nor a package.
// Parts of the command that are not strings are skipped.
std::optional<VersionSource> versionSource(const Json& formula) {
    const auto keg = formula.find("keg");
    if (keg == formula.end() || !keg->is_object() || !keg->contains("version") || !(*keg)["version"].is_object()) {
        return std::nullopt;
    }
    const Json& version = (*keg)["version"];
    VersionSource source;
    if (const auto command = version.find("command"); command != version.end() && command->is_array()) {
        for (const auto& part : *command) {
            if (part.is_string()) {
                source.command.push_back(part.get<std::string>());
            }
        }
    }
    source.product = version.value("product", std::string());
    source.package = version.value("package", std::string());
    if (source.command.empty() && source.package.empty()) {
        return std::nullopt;
    }
    return source;
}

// Finds the word anywhere in the text, ignoring case. An empty word fits every text, so a recipe
// without a product accepts whatever its command prints.
bool holdsWord(const std::string& text, const std::string& word) {
    const auto lower = [](std::string value) {
        std::transform(value.begin(), value.end(), value.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return value;
    };
    return word.empty() || lower(text).find(lower(word)) != std::string::npos;
}

// A program that is not there, cannot be started or exits with a non-zero status gives the same
// absent result.
std::optional<std::string> captured(const std::string& program, const std::vector<std::string>& arguments) {
    if (!isExecutableFile(program)) {
        return std::nullopt;
    }
    try {
        SubprocessResult result = runProgram(program, arguments, true);
        return result.status == 0 ? std::optional(std::move(result.output)) : std::nullopt;
    } catch (const ToolError&) {
        return std::nullopt;
    }
}

// The version the source reads on this machine: the program's own, else its package's.
std::optional<std::string> readVersion(const VersionSource& source) {
    // A recipe with a command never falls back to its package: if the command fails or its output
    // lacks the product, the version stays unread.
    if (!source.command.empty()) {
        const std::vector<std::string> arguments(source.command.begin() + 1, source.command.end());
        if (const auto output = captured(source.command.front(), arguments); output && holdsWord(*output, source.product)) {
            return firstVersion(*output);
        }
        return std::nullopt;
    }
    // dpkg-query itself fills in ${Version}; it is passed on literally.
    if (const auto output = captured(packageQuery, {"--show", "--showformat=${Version}", source.package})) {
        return upstreamVersion(*output);
    }
    return std::nullopt;
}

std::string family(const std::string& name) {
    return name.substr(0, name.find('@'));
}

// The version in a versioned name ("8.2" of "php@8.2"); empty for a plain name.
std::string namedVersion(const std::string& name) {
    const auto at = name.find('@');
    return at == std::string::npos ? std::string() : name.substr(at + 1);
}

// The added dot makes the match end at a whole number: "8.2" fits "8.2" and "8.2.7" but not
// "8.20.1".
bool versionFits(const std::string& version, const std::string& named) {
    return named.empty() || version == named || version.rfind(named + ".", 0) == 0;
}

bool machineHasPrograms(const Json& formula) {
    return KegInstaller(Homebrew{"/nonexistent"}, formula).missingPrograms().empty();
}

struct Candidate {
    Json formula;
    std::string program; // the program the version was read from; empty for a package
};

// Appends the names not yet in the list, creating the list when the key is missing or holds
// something else. Names that are not an array change nothing.
void addNames(Json& formula, const char* key, const Json& names) {
    if (!names.is_array()) {
        return;
    }
    Json& list = formula[key];
    if (!list.is_array()) {
        list = Json::array();
    }
    for (const auto& name : names) {
        if (std::find(list.begin(), list.end(), name) == list.end()) {
            list.push_back(name);
        }
    }
}

} // namespace

std::optional<std::string> firstVersion(const std::string& text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!std::isdigit(static_cast<unsigned char>(text[at])) ||
            (at > 0 && std::isdigit(static_cast<unsigned char>(text[at - 1])))) {
            continue;
        }
        std::size_t end = at;
        int dots = 0;
        while (end < text.size()) {
            if (std::isdigit(static_cast<unsigned char>(text[end]))) {
                // A dot counts only with a digit behind it, so the full stop in "version 1.22."
                // stays out of the result.
                ++end;
            } else if (text[end] == '.' && end + 1 < text.size() &&
                       std::isdigit(static_cast<unsigned char>(text[end + 1]))) {
                ++dots;
                ++end;
            } else {
                break;
            }
        }
        // A number without dots is passed over: "build 12 of 3.4.5" skips "12" and gives "3.4.5".
        if (dots > 0) {
            return text.substr(at, end - at);
        }
        // The character at end is no digit, so the loop's own step past it loses nothing.
        at = end;
    }
    return std::nullopt;
}

std::optional<std::string> upstreamVersion(const std::string& debianVersion) {
    std::string version = debianVersion;
    if (const auto colon = version.find(':'); colon != std::string::npos) {
        version = version.substr(colon + 1);
    }
    // Only the last dash starts the Debian revision, as the upstream part may hold dashes itself:
    // "2.0-rc1-3" becomes "2.0-rc1", from which firstVersion takes "2.0".
    if (const auto dash = version.rfind('-'); dash != std::string::npos) {
        version = version.substr(0, dash);
    }
    return firstVersion(version);
}

Json machineCatalog(const Json& formulae) {
    std::vector<Candidate> kept;
    std::vector<Json> left;
    for (const auto& formula : formulae) {
        const std::string name = formulaName(formula);
        const auto source = versionSource(formula);
        // The programs are checked first, so no version is read for an entry that could not run
        // anyway.
        const auto version = source && machineHasPrograms(formula) ? readVersion(*source) : std::nullopt;
        if (!version || !versionFits(*version, namedVersion(name))) {
            left.push_back(formula);
            continue;
        }
        Json entry = formula;
        entry["versions"]["stable"] = *version;
        // A revision counts rebuilds of one version, so the table's number does not carry over to
        // the version read here.
        entry["revision"] = 0;
        kept.push_back({std::move(entry), source->command.empty() ? std::string() : source->command.front()});
    }

    // A versioned entry that runs what its family's plain entry runs is that entry again.
    std::map<std::string, std::string> plainPrograms;
    // This needs its own pass, because a plain entry may follow its versioned ones in the table.
    // Entries read from a package have no program and are not recorded, so they are never taken
    // for repeats.
    for (const Candidate& each : kept) {
        const std::string name = formulaName(each.formula);
        if (namedVersion(name).empty() && !each.program.empty()) {
            plainPrograms[name] = each.program;
        }
    }
    std::vector<Json> offered;
    for (Candidate& each : kept) {
        const std::string name = formulaName(each.formula);
        const auto plain = plainPrograms.find(family(name));
        if (!namedVersion(name).empty() && plain != plainPrograms.end() && plain->second == each.program) {
            left.push_back(std::move(each.formula));
        } else {
            offered.push_back(std::move(each.formula));
        }
    }

    // The names of left-out entries go to the newest offered entry of the same family.
    for (const Json& gone : left) {
        // The pointer stays valid because offered does not grow any more. On equal versions the
        // earlier entry wins, and without a relative in offered the names are dropped.
        Json* newest = nullptr;
        for (Json& each : offered) {
            if (family(formulaName(each)) == family(formulaName(gone)) &&
                (newest == nullptr || compareVersions(*stableVersion(each), *stableVersion(*newest)) > 0)) {
                newest = &each;
            }
        }
        if (newest != nullptr) {
            addNames(*newest, "aliases", gone.value("aliases", Json::array()));
            addNames(*newest, "oldnames", gone.value("oldnames", Json::array()));
        }
    }
    std::vector<std::string> names;
    for (const Json& each : offered) {
        names.push_back(formulaName(each));
    }
    for (Json& each : offered) {
        Json siblings = Json::array();
        // An entry without this list ends up with an empty one.
        for (const auto& sibling : each.value("versioned_formulae", Json::array())) {
            if (sibling.is_string() && std::ranges::find(names, sibling.get<std::string>()) != names.end()) {
                siblings.push_back(sibling);
            }
        }
        each["versioned_formulae"] = siblings;
    }
    Json table = Json::array();
    for (Json& each : offered) {
        table.push_back(std::move(each));
    }
    return table;
}

} // namespace fenmarl::brewtool
