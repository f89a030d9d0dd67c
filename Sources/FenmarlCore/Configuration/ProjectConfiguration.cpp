/*
 * Decides whether a site can be configured at all and passes the text work on its Nginx block to
 * free functions. The identity check looks only at values, while the full check runs it first and
 * then asks the file system about the folders. Block generation repeats the identity check alone,
 * so a caller that needs the folders proven must run the full check itself. Failures surface as a
 * FenmarlError with one of two fixed sentences.
 */
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Configuration/ServerBlock.hpp"
#include "FenmarlCore/LocalHosts/LocalHosts.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <sys/stat.h>
#include <thread>
#include <utility>

namespace fenmarl {

namespace {

constexpr const char* unusableIdentity =
    "Enter a name, a lowercase .test hostname, and a loopback port from 1 to 65535.";
constexpr const char* unusableFolders = "The document root must be an existing directory inside the project directory.";

// Follows symbolic links: a link to a directory counts as a directory here, its target is judged by
// the containment check. A NUL byte would cut the path short for the system, so no such path is one.
bool isDirectory(const std::string& path) {
    struct stat status {};
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

void sleepFor(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

// Inside std::move the names mean the parameters, which hide the members of the same name.
ProjectConfiguration::ProjectConfiguration(CommandRunner runner, StateStore store)
    : runner(std::move(runner)), store(std::move(store)) {}

void ProjectConfiguration::validateIdentity(const Project& project) {
    // The name is trimmed only for this test and stays as given; ports 0 and 65536 are both
    // refused.
    if (text::trimBlanksAndNewlines(project.name).empty() || project.httpPort < 1 || project.httpPort > 65535) {
        throw FenmarlError(unusableIdentity);
    }
    if (!LocalHosts::validHostname(project.hostname)) {
        throw FenmarlError(unusableIdentity);
    }
    for (const std::string& alias : project.aliases) {
        if (!LocalHosts::validHostname(alias)) {
            throw FenmarlError(unusableIdentity);
        }
    }
}

void ProjectConfiguration::validate(const Project& project) {
    validateIdentity(project);
    const std::string& folder = project.directory;
    const std::string& root = project.documentRoot;
    // Relative paths are refused before any lookup, since they would depend on the process's
    // working directory.
    if (!folder.starts_with('/') || !root.starts_with('/') || !isDirectory(folder) || !isDirectory(root)) {
        throw FenmarlError(unusableFolders);
    }
    const std::string canonicalFolder = canonical(folder);
    const std::string canonicalRoot = canonical(root);
    // The added slash keeps siblings out: for the folder /srv/app, /srv/app/public passes but
    // /srv/app-old does not.
    if (canonicalRoot != canonicalFolder && !canonicalRoot.starts_with(canonicalFolder + "/")) {
        throw FenmarlError(unusableFolders);
    }
}

std::string ProjectConfiguration::serverBlock(const Project& project, std::string_view endpoint) const {
    validateIdentity(project);
    return siteServerBlock(project, endpoint);
}

std::string ProjectConfiguration::quoted(std::string_view text) {
    return nginxQuoted(text);
}

std::string ProjectConfiguration::configuredEndpoint(std::string_view block) {
    return configuredFastCGIEndpoint(block);
}

} // namespace fenmarl
