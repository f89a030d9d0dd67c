/*
 * Asks the Nginx binary for its build settings and combines them with the service's command line
 * to describe how the server was started. For the prefix and the configuration path, an option on
 * the command line wins over the build's value. The prefix is settled first, because a relative
 * configuration path and relative log names are both resolved against it; the configuration path
 * comes next, because the main file is then read for more log names. `arguments` turns the
 * finished description back into command-line options.
 */
#include "FenmarlCore/Configuration/NginxContext.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Services/CommandOption.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <set>
#include <sys/stat.h>

namespace fenmarl {

namespace {

constexpr double buildPathsTimeout = 5;
constexpr std::size_t buildPathsLimit = 2'000'000;

// The only global directive the service may pass: anything more could add listeners that the
// configuration dump would not show.
constexpr const char* acceptedGlobal = "daemon off;";

// Does not follow a symbolic link, so a link whose target is missing still counts as existing. Any
// failure of `lstat`, not only a missing entry, counts as absent.
bool entryExists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// `nginxContext` dereferences the executable, the brew and the service with no test of its own, so
// each must stay checked here.
bool describable(const Installation& installation) {
    return installation.component == Component::nginx && installation.serviceExecutable && installation.brew &&
           installation.service && !installation.service->customEnvironment;
}

std::string buildText(const CommandRunner& runner, const std::string& binary) {
    const CommandResult result =
        runner.run(binary, {"-V"}, {}, std::nullopt, buildPathsTimeout, buildPathsLimit, nullptr, std::nullopt);
    result.require("Read Nginx build paths");
    // nginx prints its build to standard error; both streams count.
    return result.stdout + result.stderr;
}

// No -g at all is accepted and gives an empty result. Blanks are trimmed only for the comparison:
// " daemon off; " passes and is returned with its blanks, so later commands repeat what the
// service was given, while "daemon off" without the semicolon throws.
std::optional<std::string> acceptedGlobalDirectives(const std::vector<std::string>& arguments) {
    std::optional<std::string> global = commandOption("-g", std::nullopt, arguments);
    if (global && text::trimBlanksAndNewlines(*global) != acceptedGlobal) {
        throw FenmarlError("Nginx uses custom global directives. Open its native configuration to inspect them.");
    }
    return global;
}

std::string resolvedConfiguration(const std::vector<std::string>& arguments, const std::string& build,
                                  const std::optional<std::string>& prefix) {
    std::optional<std::string> path = commandOption("-c", std::nullopt, arguments);
    if (!path) {
        path = firstMatch("--conf-path=([^\\s]+)", build);
    }
    if (!path) {
        throw FenmarlError("Nginx did not report its base configuration path.");
    }
    // With the prefix "/opt/nginx", "conf/nginx.conf" becomes "/opt/nginx/conf/nginx.conf"; an
    // absolute path ignores the prefix. A relative prefix leaves the result relative, which the
    // next test refuses, since its meaning would depend on the working directory.
    std::string resolved = path->starts_with("/") ? *path : prefix.value_or("") + "/" + *path;
    if (!resolved.starts_with("/") || !entryExists(resolved)) {
        throw FenmarlError("Nginx configuration is unavailable at " + resolved + ".");
    }
    return resolved;
}

// The log directives written in the main file. Any read failure (absent, a symbolic link, too large)
// only means the file contributes nothing.
std::vector<std::string> configuredLogs(const std::string& configuration) {
    std::optional<FileImage> image;
    try {
        image = FileImage::read(configuration);
    } catch (...) {
        return {};
    }
    if (!image) {
        return {};
    }
    // Text that is not valid UTF-8 is decoded and still searched, whereas `configuredEndpoints`
    // returns nothing for such a file.
    return nginxLogDirectives(text::decodeUTF8(image->data));
}

// Absolute log files only: no sink, no variable, and relative names against a known prefix.
std::optional<std::string> logFile(const std::optional<std::string>& candidate,
                                   const std::optional<std::string>& prefix) {
    // These values must be dropped before the prefix is joined on: "off" would otherwise come back
    // as "/opt/nginx/off", a file nobody logs to.
    if (!candidate || *candidate == "off" || *candidate == "stderr" || candidate->starts_with("syslog:") ||
        candidate->find('$') != std::string::npos) {
        return std::nullopt;
    }
    if (candidate->starts_with("/")) {
        return candidate;
    }
    if (prefix) {
        return *prefix + "/" + *candidate;
    }
    return std::nullopt;
}

std::vector<std::string> logPaths(const std::string& build, const std::optional<std::string>& startupErrorLog,
                                  const std::string& configuration, const std::optional<std::string>& prefix) {
    // A build that does not report one of these paths leaves an empty candidate, which `logFile`
    // drops.
    std::vector<std::optional<std::string>> candidates{firstMatch("--error-log-path=([^\\s]+)", build),
                                                       firstMatch("--http-log-path=([^\\s]+)", build), startupErrorLog};
    for (auto& value : configuredLogs(configuration)) {
        candidates.emplace_back(std::move(value));
    }
    // A log named by both the build and the main file is kept once. The sorted order also keeps
    // the context's `==` independent of the order in which the directives are written.
    std::set<std::string> paths;
    for (const auto& candidate : candidates) {
        if (auto path = logFile(candidate, prefix)) {
            paths.insert(std::move(*path));
        }
    }
    return {paths.begin(), paths.end()};
}

} // namespace

std::vector<std::string> NginxContext::arguments(const std::optional<std::string>& configuration) const {
    std::vector<std::string> list;
    if (prefix) {
        list.insert(list.end(), {"-p", *prefix});
    }
    if (global) {
        list.insert(list.end(), {"-g", *global});
    }
    if (startupErrorLog) {
        list.insert(list.end(), {"-e", *startupErrorLog});
    }
    list.insert(list.end(), {"-c", configuration.value_or(this->configuration)});
    return list;
}

NginxContext nginxContext(const CommandRunner& runner, const Installation& installation) {
    if (!describable(installation)) {
        throw FenmarlError("Nginx has startup settings this application cannot verify.");
    }
    return nginxContext(runner, *installation.serviceExecutable, *installation.brew, installation.service->args);
}

NginxContext nginxContext(const CommandRunner& runner, const std::string& binary, const Brew& brew,
                          const std::vector<std::string>& arguments) {
    const std::string build = buildText(runner, binary);
    std::optional<std::string> prefix = commandOption("-p", std::nullopt, arguments);
    if (!prefix) {
        prefix = firstMatch("--prefix=([^\\s]+)", build);
    }
    std::optional<std::string> global = acceptedGlobalDirectives(arguments);
    std::string configuration = resolvedConfiguration(arguments, build, prefix);
    std::optional<std::string> startupErrorLog = commandOption("-e", std::nullopt, arguments);
    std::vector<std::string> logs = logPaths(build, startupErrorLog, configuration, prefix);
    // The prefix is moved only here, after the configuration path and the logs have been resolved
    // against it.
    return NginxContext{binary,          configuration,        std::move(prefix), std::move(global),
                        startupErrorLog, brew.prefix + "/etc", std::move(logs)};
}

} // namespace fenmarl
