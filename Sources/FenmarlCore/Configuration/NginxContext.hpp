#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Models/Tools.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// How the running Nginx of a Homebrew installation was started. Every later Nginx command (the
// listener audit, `nginx -t` of a site block, the fresh-install defaults) rebuilds the service's
// own options from it, so that a check reads exactly what the server reads. Describes the moment
// it was made; callers build a fresh one for every operation.
struct NginxContext {
    std::string binary;                         // the executable every Nginx command runs
    std::string configuration;                  // main configuration file; existed when the context was made
    std::optional<std::string> prefix;          // the service's -p, else the build's --prefix
    std::optional<std::string> global;          // the service's -g as passed (only "daemon off;" is accepted)
    std::optional<std::string> startupErrorLog; // the service's -e
    std::string writableRoot;          // the installation's etc folder; only configurations inside it are edited
    std::vector<std::string> logPaths; // absolute log files, unique, sorted

    // "-p" prefix, "-g" global, "-e" startupErrorLog (each only when present), then "-c" and
    // `configuration`, or the context's own configuration when none is given. Callers append their own
    // options ("-T" "-q", "-t" "-q") after these.
    std::vector<std::string> arguments(const std::optional<std::string>& configuration) const;

    // Runs `nginx -T -q` with the service's options on `configuration` (the context's own when none is
    // given) and requires every server block to have a listen of its own and every listen to be on
    // loopback or a Unix socket. Throws the audit's sentence, or the run's "Inspect Nginx listener
    // configuration" sentence; errors of the runner pass through. Defined with the audit.
    void verifyLocalListeners(const CommandRunner& runner, const std::optional<std::string>& configuration) const;

    // The listen values written in the main configuration file (included files are not read), unique and
    // sorted; for display only. Empty when the file is absent or not valid UTF-8; read errors pass through.
    std::vector<std::string> configuredEndpoints() const;

    bool operator==(const NginxContext&) const = default;
};

// The context of an installation's Nginx service. Only a Homebrew Nginx with a service executable and a
// service whose launchd job has no custom environment can be described; anything else throws "Nginx has
// startup settings this application cannot verify." without running a program. The service's program
// arguments (executable included) are the command line read.
NginxContext nginxContext(const CommandRunner& runner, const Installation& installation);

// The context of the Nginx at `binary` started with the launchd program `arguments` (executable
// included), asking the program for its build paths (`nginx -V`, 5 s). Also used directly for a freshly
// installed Nginx with the arguments its formula declares. Throws a FenmarlError sentence for a failed
// `-V` run, a -g value other than "daemon off;", a configuration path it cannot find or that does not
// exist; errors of the runner pass through. An unreadable main file only loses its log paths.
NginxContext nginxContext(const CommandRunner& runner, const std::string& binary, const Brew& brew,
                          const std::vector<std::string>& arguments);

// The values of the error_log and access_log directives that begin a line (after white space) of a
// configuration text, in text order; a commented-out directive does not count and includes are not
// followed. Linear in the size of the text.
std::vector<std::string> nginxLogDirectives(std::string_view text);
// The values of the listen directives that begin a line of a configuration text, in the same way.
std::vector<std::string> nginxListenDirectives(std::string_view text);

} // namespace fenmarl
