#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Models/Tools.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// How the running PHP-FPM of a Homebrew PHP is configured, as PHP-FPM itself reports it. Never
// persisted; callers build a fresh one for every operation.
struct FPMContext {
    std::string configuration; // absolute configuration file; existed when the context was made
    // The one FastCGI target of all pools, in `localFastCGI` form; none when the pools do not agree on
    // exactly one local target or PHP-FPM's configuration test failed.
    std::optional<std::string> endpoint;
    std::vector<std::string> logs; // absolute error and slow logs, unique, sorted; empty when the test failed

    bool operator==(const FPMContext&) const = default;
};

// The context of a PHP installation's PHP-FPM service, from `php-fpm -tt` (6 s) run with the service's
// configuration, php.ini, prefix and no-ini options. Only a Homebrew PHP with a service executable and a
// service whose launchd job has no custom environment can be described ("PHP-FPM has startup settings
// this application cannot verify."); a configuration that is neither given by -y/--fpm-config nor
// derivable from the version, or that is relative or missing, throws "The PHP-FPM configuration could not
// be resolved.". A test run that fails, times out or overflows is no error: the context then has no
// endpoint and no logs. Errors of the runner pass through.
FPMContext fpmContext(const CommandRunner& runner, const Installation& installation);

// The context that the text of a successful `php-fpm -tt` run describes (its NOTICE lines for listen,
// error_log and slowlog) for the configuration it tested. Pure; linear in the size of the text.
FPMContext fpmTestContext(const std::string& configuration, std::string_view testText);

// The `fastcgi_pass` target for a PHP-FPM listen value, only for what is reachable through loopback or
// a Unix socket: an absolute socket path of at most 103 bytes without ":" gives "unix:<path>"; a port
// alone or after 127.0.0.1, 0.0.0.0 or localhost gives "127.0.0.1:<port>", after [::1] gives
// "[::1]:<port>" (ports 1 to 65535, leading zeros dropped). Anything else gives none. Pure.
std::optional<std::string> localFastCGI(std::string_view value);

} // namespace fenmarl
