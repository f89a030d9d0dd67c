/*
 * Starts brew for a given installation and builds two checks on top of that one run: whether a
 * candidate is a real Homebrew, and whether a subcommand's help mentions a flag. Discovery walks
 * the host's candidates in order; for each one with an executable program it asks brew for its
 * version, then its prefix, and accepts it only if both answers fit. The methods share just the
 * runner and the optional cache path, which are set at construction and only read here.
 */
#include "FenmarlCore/Homebrew/HomebrewProvider.hpp"

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Homebrew/ExistingBinary.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <map>
#include <utility>

namespace fenmarl {

namespace {

// What probing one candidate found: a verified installation, or the sentence of its failure, or
// neither when there is no brew program at all.
struct Probe {
    std::optional<Brew> brew;
    std::optional<std::string> issue;
};

// The reported prefix must be an absolute, single-line folder other than the root that exists and
// whose bin/brew is the candidate itself.
bool consistentPrefix(const std::string& prefix, const std::string& brewPath) {
    // The text tests come first, so an empty answer or one of several lines is rejected before the
    // disk is consulted. Both sides of the comparison go through canonical, so the two spellings
    // need not be equal as text. For the prefix /opt/homebrew the right side starts as
    // /opt/homebrew/bin/brew.
    return prefix.starts_with('/') && prefix.find('\n') == std::string::npos && prefix != "/" && existsOnDisk(prefix) &&
           canonical(brewPath) == canonical(prefix + "/bin/brew");
}

// Throws at the first step that fails. The candidate's own prefix only serves to build the PATH of
// these two runs.
Brew verifiedBrew(const HomebrewProvider& provider, const HomebrewCandidate& candidate) {
    // The candidate's own architecture decides the switch of the probe runs.
    const Brew unverified{candidate.brew, candidate.prefix, candidate.architecture};

    const CommandResult version = provider.command(unverified, {"--version"}, HomebrewProvider::probeTimeout, nullptr);
    version.require("Homebrew version at " + candidate.brew);
    // The blank is part of the test: "Homebrew 4.2.0" passes, "Homebrew-4.2.0" does not.
    if (!version.stdout.starts_with("Homebrew ")) {
        throw FenmarlError("Unexpected Homebrew version output at " + candidate.brew + ".");
    }

    const CommandResult prefix = provider.command(unverified, {"--prefix"}, HomebrewProvider::probeTimeout, nullptr);
    prefix.require("Homebrew prefix");
    // brew ends its answer with a newline, which would fail the single-line test in
    // consistentPrefix if it stayed.
    const std::string reported = text::trimBlanksAndNewlines(prefix.stdout);
    if (!consistentPrefix(reported, candidate.brew)) {
        throw FenmarlError("Homebrew reported an inconsistent prefix for " + candidate.brew + ".");
    }
    // The reported text is kept as brew printed it, not the table's prefix nor its canonical form.
    return Brew{candidate.brew, reported, candidate.architecture};
}

Probe probe(const HomebrewProvider& provider, const HomebrewCandidate& candidate) {
    if (!isExecutableFile(candidate.brew)) {
        return {}; // an absent Homebrew is not a problem
    }
    try {
        return {verifiedBrew(provider, candidate), std::nullopt};
    } catch (const std::exception& error) {
        return {std::nullopt, error.what()};
    }
}

} // namespace

HomebrewProvider::HomebrewProvider(CommandRunner runner, std::optional<std::string> cache)
    : runner_(std::move(runner)), cache_(std::move(cache)) {}

CommandResult HomebrewProvider::command(const Brew& brew, const std::vector<std::string>& arguments,
                                        std::optional<double> timeout, LineSink output) const {
    // The architecture switch must precede the program, and brew's own arguments must follow it.
    // {"--prefix"} on arm64 becomes -arm64, the brew path, --prefix; an architecture other than
    // "arm64" selects -x86_64.
    std::vector<std::string> archArguments{brew.architecture == "arm64" ? "-arm64" : "-x86_64", brew.path};
    archArguments.insert(archArguments.end(), arguments.begin(), arguments.end());

    // The installation's own folders lead the PATH, so its programs win over others of the same
    // name. Without automatic updates a short query does not first fetch new data and run into its
    // time limit.
    std::map<std::string, std::string> environment{
        {"PATH", brew.prefix + "/bin:" + brew.prefix + "/sbin:" + CommandRunner::basePath},
        {"HOMEBREW_NO_AUTO_UPDATE", "1"},
        {"HOMEBREW_NO_ANALYTICS", "1"},
        {"HOMEBREW_NO_ENV_HINTS", "1"},
        {"HOMEBREW_NO_COLOR", "1"},
        {"HOMEBREW_NO_INSTALL_CLEANUP", "1"},
        {"HOMEBREW_NO_BOOTSNAP", "1"},
        {"HOMEBREW_NO_INSTALL_UPGRADE", "1"},
    };
    if (cache_) {
        environment.emplace("HOMEBREW_CACHE", *cache_);
    }
    return runner_.run(runner_.paths().arch, archArguments, environment, std::nullopt, timeout, outputLimit,
                       std::move(output), std::nullopt);
}

BrewDiscovery HomebrewProvider::discoverBrews(const DiscoveryProgress& progress) const {
    BrewDiscovery discovery;
    for (const HomebrewCandidate& candidate : runner_.paths().homebrewCandidates) {
        const DiscoveryActivity::ID id{DiscoveryCheck::homebrew, candidate.brew};
        if (progress) {
            progress(DiscoveryActivity{id, DiscoveryActivity::State::checking});
        }
        Probe found = probe(*this, candidate);
        if (progress) {
            progress(DiscoveryActivity{id, DiscoveryActivity::State::checked});
        }
        if (found.brew) {
            discovery.brews.push_back(std::move(*found.brew));
        }
        if (found.issue) {
            discovery.issues.push_back(std::move(*found.issue));
        }
    }
    return discovery;
}

bool HomebrewProvider::flags(const Brew& brew, const std::vector<std::string>& arguments,
                             const std::string& flag) const {
    // {"services", "list"} asks for brew services list --help.
    std::vector<std::string> help = arguments;
    help.emplace_back("--help");
    try {
        const CommandResult result = command(brew, help, probeTimeout, nullptr);
        // This is a plain substring search, so "--json" is also found in "--json=v2".
        return result.code == 0 && (result.stdout + result.stderr).find(flag) != std::string::npos;
    } catch (...) {
        return false;
    }
}

std::string HomebrewProvider::leadingArguments(const std::vector<std::string>& arguments) {
    std::string joined;
    // Stopping at two keeps long name lists out of error sentences: {"info", "--json=v2",
    // "--formula", "nginx"} gives "info --json=v2".
    for (std::size_t index = 0; index < arguments.size() && index < 2; ++index) {
        joined += (index == 0 ? "" : " ") + arguments[index];
    }
    return joined;
}

} // namespace fenmarl
