/*
 * Finds the configuration file a PHP-FPM service runs with and has PHP-FPM itself test and print
 * it. The service's arguments decide both the file and the options of the test run, so the result
 * reflects the service's own settings. A failed test still yields a context, holding the file
 * alone.
 */
#include "FenmarlCore/Configuration/FPMContext.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Services/CommandOption.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace fenmarl {

namespace {

constexpr double testTimeout = 6;
constexpr std::size_t testLimit = 200'000;

// Also guards the later dereferences: the service, its executable and the Homebrew installation
// are used without another check.
bool describable(const Installation& installation) {
    return installation.component == Component::php && installation.serviceExecutable && installation.brew &&
           installation.service && !installation.service->customEnvironment;
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool entryExists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The -y value of the service, else Homebrew's configuration of the version's release series.
std::string resolvedConfiguration(const Installation& installation, const std::vector<std::string>& arguments) {
    std::optional<std::string> path = commandOption("-y", "--fpm-config", arguments);
    if (!path) {
        // Version "8.3.12" gives the series "8.3" and so the file etc/php/8.3/php-fpm.conf under
        // the Homebrew prefix. A version that does not start this way leaves the path unset.
        if (const auto series = firstMatch("^([0-9]+\\.[0-9]+)", installation.version)) {
            path = installation.brew->prefix + "/etc/php/" + *series + "/php-fpm.conf";
        }
    }
    // A relative value is not resolved against anything: the service's working folder is not known.
    if (!path || !path->starts_with("/") || !entryExists(*path)) {
        throw FenmarlError("The PHP-FPM configuration could not be resolved.");
    }
    return *path;
}

// -tt checks the configuration and prints it without starting the service, and -O sends the output
// to stderr even without a terminal. The options for the ini file, the prefix and -n are carried
// over because they affect how the configuration is read.
std::vector<std::string> testArguments(const std::string& configuration, const std::vector<std::string>& arguments) {
    std::vector<std::string> test{"-tt", "-O", "-y", configuration};
    if (const auto ini = commandOption("-c", "--php-ini", arguments)) {
        test.insert(test.end(), {"-c", *ini});
    }
    if (const auto prefix = commandOption("-p", "--prefix", arguments)) {
        test.insert(test.end(), {"-p", *prefix});
    }
    if (std::ranges::any_of(arguments, [](const std::string& a) { return a == "-n" || a == "--no-php-ini"; })) {
        test.push_back("-n");
    }
    return test;
}

} // namespace

FPMContext fpmContext(const CommandRunner& runner, const Installation& installation) {
    if (!describable(installation)) {
        throw FenmarlError("PHP-FPM has startup settings this application cannot verify.");
    }
    const std::vector<std::string>& arguments = installation.service->args;
    const std::string configuration = resolvedConfiguration(installation, arguments);
    const CommandResult result = runner.run(*installation.serviceExecutable, testArguments(configuration, arguments),
                                            {}, std::nullopt, testTimeout, testLimit, nullptr, std::nullopt);
    // A failed test describes nothing reliable, but the configuration file is still known.
    if (result.code != 0 || result.timedOut || result.truncated) {
        return FPMContext{configuration, std::nullopt, {}};
    }
    // The dump arrives on stderr, so both streams are handed to the parser.
    return fpmTestContext(configuration, result.stdout + result.stderr);
}

} // namespace fenmarl
