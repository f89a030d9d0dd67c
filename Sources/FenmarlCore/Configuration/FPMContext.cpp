#include "FenmarlCore/Configuration/FPMContext.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Services/CommandOption.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>
#include <sys/stat.h>

namespace fenmarl {

namespace {

constexpr double testTimeout = 6;
constexpr std::size_t testLimit = 200'000;
// sun_path holds 104 bytes on the target platform, one of them the terminating NUL.
constexpr std::size_t socketPathLimit = 103;

bool describable(const Installation& installation) {
    return installation.component == Component::php && installation.serviceExecutable && installation.brew &&
           installation.service && !installation.service->customEnvironment;
}

bool entryExists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The -y value of the service, else Homebrew's configuration of the version's release series.
std::string resolvedConfiguration(const Installation& installation, const std::vector<std::string>& arguments) {
    std::optional<std::string> path = commandOption("-y", "--fpm-config", arguments);
    if (!path) {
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

std::vector<std::string> noticeValues(std::string_view pattern, const std::string& text) {
    std::vector<std::string> values;
    for (const auto& groups : captureGroups(pattern, text)) {
        values.push_back(text::trimBlanksAndNewlines(groups.at(1)));
    }
    return values;
}

std::optional<std::string> endpoint(const std::string& text) {
    std::set<std::string> targets;
    for (const std::string& value : noticeValues("(?m)NOTICE:\\s+listen\\s*=\\s*([^\\n]+)", text)) {
        if (auto target = localFastCGI(value)) {
            targets.insert(std::move(*target));
        }
    }
    return targets.size() == 1 ? std::optional<std::string>(*targets.begin()) : std::nullopt;
}

std::vector<std::string> logs(const std::string& text) {
    std::set<std::string> paths;
    for (std::string& value : noticeValues("(?m)NOTICE:\\s+(?:error_log|slowlog)\\s*=\\s*([^\\n]+)", text)) {
        if (value.starts_with("/")) {
            paths.insert(std::move(value));
        }
    }
    return {paths.begin(), paths.end()};
}

std::optional<std::string> socketTarget(std::string_view value) {
    if (value.starts_with("/") && value.find('\n') == std::string_view::npos &&
        value.find(':') == std::string_view::npos && value.size() <= socketPathLimit) {
        return "unix:" + std::string(value);
    }
    return std::nullopt;
}

std::optional<std::int64_t> port(const std::string& digits) {
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || number < 1 || number > 65535) {
        return std::nullopt;
    }
    return number;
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
    return fpmTestContext(configuration, result.stdout + result.stderr);
}

FPMContext fpmTestContext(const std::string& configuration, std::string_view testText) {
    const std::string text(testText);
    return FPMContext{configuration, endpoint(text), logs(text)};
}

// \z, not $: ICU's $ also matches before a final line break, which would let "9000\n" through.
std::optional<std::string> localFastCGI(std::string_view value) {
    if (auto socket = socketTarget(value)) {
        return socket;
    }
    const auto digits = firstMatch("^(?:(?:127\\.0\\.0\\.1|0\\.0\\.0\\.0|\\[::1\\]|localhost):)?([0-9]+)\\z", value);
    if (!digits) {
        return std::nullopt;
    }
    const auto number = port(*digits);
    if (!number) {
        return std::nullopt;
    }
    return (value.starts_with("[::1]") ? "[::1]:" : "127.0.0.1:") + std::to_string(*number);
}

} // namespace fenmarl
