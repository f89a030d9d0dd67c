/*
 * Checks a candidate server block twice: first as parsed statements that must keep the site's
 * fixed parts, then by letting Nginx test a complete configuration that includes it.
 * ProjectConfiguration's methods at the end pass draft and snapshot pieces to the free functions.
 * The staged route assembles a main file in memory, writes it under a hidden name, runs the same
 * Nginx check that serves a live file, and removes it. Nginx's output is then searched for name
 * conflicts when a site is given. Nothing here keeps state between calls, and a refusal travels as
 * an exception.
 */
#include "FenmarlCore/Configuration/CandidateValidation.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Configuration/ServerBlock.hpp"
#include "FenmarlCore/Configuration/SiteFiles.hpp"
#include "FenmarlCore/NginxSyntax/NginxSyntax.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace fenmarl {

namespace {

constexpr const char* structureSentence =
    "The project file must contain one server with its selected loopback listeners and no additional includes.";
constexpr const char* tlsSentence =
    "Keep the project\u2019s generated TLS certificate, key, and supported protocol directives.";
constexpr const char* identitySentence =
    "Keep the selected hostname, PHP-FPM endpoint, and generated reload check in the project configuration.";
constexpr const char* checkLabel = "Validate assembled Nginx configuration";
constexpr const char* stagedPrefix = ".fenmarl-works-base-";
constexpr double checkTimeout = 15;
constexpr std::size_t checkOutputLimit = 2'000'000;
constexpr std::uint16_t stagedMode = 0600;

using Words = std::vector<std::string>;
using Statements = std::vector<NginxSyntax::Statement>;

// Needs a statement with at least one word, since front() on an empty vector is undefined.
bool named(const NginxSyntax::Statement& statement, std::string_view name) {
    return statement.words.front() == name;
}

// Finds matches at any depth, in file order. The pointers refer into `statements`, so that vector
// must outlive the result and stay unchanged.
std::vector<const NginxSyntax::Statement*> statementsNamed(const Statements& statements, std::string_view name) {
    std::vector<const NginxSyntax::Statement*> found;
    for (const NginxSyntax::Statement& statement : statements) {
        if (named(statement, name)) {
            found.push_back(&statement);
        }
    }
    return found;
}

void requireStructure(bool condition, const char* sentence) {
    if (!condition) {
        throw FenmarlError(sentence);
    }
}

void checkServerAndListeners(const Statements& statements, const Project& project,
                             const std::optional<LocalTLSMaterial>& material) {
    std::set<Words> expected{{"listen", "127.0.0.1:" + std::to_string(project.httpPort)}};
    if (material) {
        // A plain listener on the TLS port would collide with the TLS listener itself.
        requireStructure(project.httpPort != LocalTLS::upstreamPort, structureSentence);
        expected.insert({"listen", "127.0.0.1:" + std::to_string(LocalTLS::upstreamPort), "ssl"});
    }

    // Counting comes first because the find_if result below is dereferenced without a test; with
    // exactly one top-level statement it cannot be end().
    const auto topLevel = std::count_if(statements.begin(), statements.end(),
                                        [](const NginxSyntax::Statement& statement) { return statement.depth == 0; });
    requireStructure(topLevel == 1, structureSentence);
    const NginxSyntax::Statement& server =
        *std::find_if(statements.begin(), statements.end(),
                      [](const NginxSyntax::Statement& statement) { return statement.depth == 0; });
    requireStructure(server.block && server.words == Words{"server"}, structureSentence);
    // The search covers every depth, so an include nested inside a location is refused as well.
    requireStructure(statementsNamed(statements, "include").empty(), structureSentence);

    const auto listeners = statementsNamed(statements, "listen");
    std::set<Words> found;
    for (const NginxSyntax::Statement* listener : listeners) {
        requireStructure(listener->depth == 1, structureSentence);
        found.insert(listener->words);
    }
    // Both comparisons are needed because the set merges duplicates. Without TLS, the same
    // listener written twice gives the expected set but a count of 2 against 1; with TLS, the HTTP
    // listener written twice gives the expected count of 2 but a set of one.
    requireStructure(listeners.size() == expected.size() && found == expected, structureSentence);
}

// Exactly one statement of the name, directly in the server block, with exactly these words.
bool single(const Statements& statements, const Words& words) {
    const auto found = statementsNamed(statements, words.front());
    return found.size() == 1 && found.front()->depth == 1 && found.front()->words == words;
}

void checkCertificateLines(const Statements& statements, const LocalTLSMaterial& material) {
    // Word order counts too: `ssl_protocols TLSv1.3 TLSv1.2` is refused although it enables the
    // same protocols.
    for (const Words& words :
         {Words{"ssl_certificate", material.serverCertificate()}, Words{"ssl_certificate_key", material.serverKey()},
          Words{"ssl_protocols", "TLSv1.2", "TLSv1.3"}}) {
        requireStructure(single(statements, words), tlsSentence);
    }
}

void checkIdentity(const Statements& statements, const Project& project, std::string_view endpoint) {
    Words names{"server_name", project.hostname};
    names.insert(names.end(), project.aliases.begin(), project.aliases.end());
    requireStructure(single(statements, names), identitySentence);

    // Unlike the server name, this directive may appear several times and at any depth, as long as
    // each one names the endpoint. The emptiness test is separate because all_of is true for an
    // empty list.
    const auto passes = statementsNamed(statements, "fastcgi_pass");
    const Words pass{"fastcgi_pass", std::string(endpoint)};
    requireStructure(!passes.empty() && std::all_of(passes.begin(), passes.end(),
                                                    [&](const auto* statement) { return statement->words == pass; }),
                     identitySentence);

    // Only the location's presence as a block directly inside the server is proven here; the
    // directives within it are not looked at.
    const Words health{"location", "=", "/__fenmarl_works_health_" + project.id.lowercaseText()};
    requireStructure(std::any_of(statements.begin(), statements.end(),
                                 [&](const NginxSyntax::Statement& statement) {
                                     return statement.depth == 1 && statement.block && statement.words == health;
                                 }),
                     identitySentence);
}

// Carriage return counts as well, so files and messages with CRLF line ends split at the same
// places.
bool isLineBreak(char character) {
    return character == '\n' || character == '\r';
}

} // namespace

// The order decides which sentence the user gets when several things are wrong: structure, then
// certificate lines, then identity. Without material, certificate directives are not examined, but
// an `ssl` listener still fails the listener comparison.
void validateCandidateStructure(std::string_view candidate, const Project& project, std::string_view endpoint,
                                const std::optional<LocalTLSMaterial>& material) {
    const Statements statements = NginxSyntax::statements(candidate);
    checkServerAndListeners(statements, project, material);
    if (material) {
        checkCertificateLines(statements, *material);
    }
    checkIdentity(statements, project, endpoint);
}

std::string stagedMainConfiguration(std::string_view text, std::string_view includeLine,
                                    std::vector<std::string> paths) {
    // The include was located as a whole line, so only an occurrence that is a whole line is it. A
    // commented-out copy ("# include servers/*;") or a longer line holding the same words is something
    // else: replacing it too would load the neighbours twice and report collisions that the live
    // configuration does not have.
    std::optional<std::size_t> located;
    // An empty include line skips the loop and ends in the throw below; searching for it would
    // otherwise match at every position.
    for (std::size_t at = includeLine.empty() ? std::string_view::npos : text.find(includeLine);
         at != std::string_view::npos; at = text.find(includeLine, at + 1)) {
        const std::size_t end = at + includeLine.size();
        const bool startsLine = at == 0 || isLineBreak(text[at - 1]);
        const bool endsLine = end == text.size() || isLineBreak(text[end]);
        if (startsLine && endsLine) {
            // A second whole-line match is refused rather than replaced, so the result never
            // depends on which one was found first.
            if (located) {
                throw FenmarlError(notOneServersInclude);
            }
            located = at;
        }
    }
    if (!located) {
        throw FenmarlError(notOneServersInclude);
    }

    // Sorting the local copy makes the text independent of the caller's order, including the
    // candidate that is appended last.
    std::sort(paths.begin(), paths.end());
    std::string replacement;
    for (const std::string& path : paths) {
        if (!replacement.empty()) {
            replacement += '\n';
        }
        replacement += "include " + nginxIncludedFile(path) + ";";
    }
    std::string staged(text);
    // The line break after the match is not part of it and stays, so no paths leave an empty line
    // and two paths become two lines.
    staged.replace(*located, includeLine.size(), replacement);
    return staged;
}

void validateStagedConfiguration(const CommandRunner& runner, const NginxContext& nginx, const std::string& basePath,
                                 const FileImage& root, std::string_view includeLine,
                                 const std::vector<std::string>& neighbors, const std::optional<std::string>& candidate,
                                 const std::optional<Project>& site) {
    std::vector<std::string> paths = neighbors;
    if (candidate) {
        paths.push_back(*candidate);
    }
    // Everything that can refuse the text does so before a file exists.
    const std::string text = stagedMainConfiguration(root.data, includeLine, std::move(paths));

    // Beside the main file, so that its relative includes (mime.types, servers/…) resolve as they do live;
    // the hidden name keeps it out of every include mask.
    const std::string staged =
        std::filesystem::path(basePath).parent_path().string() + "/" + stagedPrefix + Uuid::random().text();
    // Creation stands outside the try, so a failed create removes nothing at that path.
    FileImage::create(text, staged, stagedMode);
    try {
        validateNginxConfiguration(runner, nginx, staged, site);
    } catch (...) {
        // The error_code overload keeps a failed removal from replacing the check's own exception,
        // which the bare throw passes on unchanged.
        std::error_code ignored;
        std::filesystem::remove(staged, ignored);
        throw;
    }
    std::error_code ignored;
    std::filesystem::remove(staged, ignored);
}

void validateNginxConfiguration(const CommandRunner& runner, const NginxContext& nginx,
                                const std::string& configuration, const std::optional<Project>& site) {
    std::vector<std::string> arguments = nginx.arguments(configuration);
    arguments.insert(arguments.end(), {"-t", "-q"});
    const CommandResult result =
        runner.run(nginx.binary, arguments, {}, std::nullopt, checkTimeout, checkOutputLimit, nullptr, std::nullopt);
    // The command's result is judged before the name search, because a conflicting name is only a
    // warning to Nginx and the test can succeed despite it.
    result.require(checkLabel);
    if (!site) {
        return;
    }
    // The line feed between the streams keeps the last line of one from merging with the first of
    // the other, as name and port must be found on the same line.
    if (const std::optional<std::string> name = conflictingServerName(result.stdout + "\n" + result.stderr, *site)) {
        throw FenmarlError("Nginx already has a server named " + *name + " on port " + std::to_string(site->httpPort) +
                           ".");
    }
}

// Splits into views of `messages` and drops empty lines: "a\r\nb" yields "a" and "b". Names form
// the outer loop below, so the hostname wins over an alias even if the alias is reported on an
// earlier line.
std::optional<std::string> conflictingServerName(std::string_view messages, const Project& site) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < messages.size();) {
        std::size_t end = start;
        while (end < messages.size() && !isLineBreak(messages[end])) {
            ++end;
        }
        if (end > start) {
            lines.push_back(messages.substr(start, end - start));
        }
        start = end + 1;
    }

    // The colon and comma delimit the number: ":80," does not match a message about ":8080,".
    std::vector<std::string> ports{":" + std::to_string(site.httpPort) + ","};
    if (site.https) {
        ports.push_back(":" + std::to_string(LocalTLS::upstreamPort) + ",");
    }
    std::vector<std::string> names{site.hostname};
    names.insert(names.end(), site.aliases.begin(), site.aliases.end());
    for (const std::string& name : names) {
        // The quotes make the name match whole, so "app.test" is not found in a report about
        // "myapp.test".
        const std::string report = "conflicting server name \"" + name + "\"";
        for (const std::string_view line : lines) {
            if (line.find(report) != std::string_view::npos &&
                std::any_of(ports.begin(), ports.end(),
                            [&](const std::string& port) { return line.find(port) != std::string_view::npos; })) {
                return name;
            }
        }
    }
    return std::nullopt;
}

void ProjectConfiguration::validateServerBlock(std::string_view candidate, const ConfigurationDraft& draft) {
    validateCandidateStructure(candidate, draft.project, draft.fastCGIEndpoint, draft.tls);
}

// The restore in `apply` passes no site, so there a name conflict cannot fail the check.
void ProjectConfiguration::validate(const NginxContext& nginx, const std::string& configuration,
                                    const std::optional<Project>& checkingAddressOf) const {
    validateNginxConfiguration(runner, nginx, configuration, checkingAddressOf);
}

// The main file's text comes from the snapshot, while neighbours are passed as paths only, so
// Nginx reads their current contents from disk. `apply` calls assertCurrent both before and after
// this step.
void ProjectConfiguration::validateStaged(const SiteConfigurationFiles& files, const NginxContext& nginx,
                                          const std::optional<std::string>& candidate,
                                          const std::optional<Project>& checkingAddressOf) const {
    std::vector<std::string> neighbors;
    for (const auto& [path, image] : files.neighbors) {
        neighbors.push_back(path);
    }
    validateStagedConfiguration(runner, nginx, files.base, files.root, files.include, neighbors, candidate,
                                checkingAddressOf);
}

} // namespace fenmarl
