// What the text of `php-fpm -tt` says, and which listen values Nginx can reach locally.

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Configuration/FPMContext.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <charconv>
#include <cstdint>
#include <set>

namespace fenmarl {

namespace {

// sun_path holds 104 bytes on the target platform, one of them the terminating NUL.
constexpr std::size_t socketPathLimit = 103;

// The pattern must hold the wanted value in capture group 1. Values keep their order in the text
// and their duplicates; trimming takes off blanks captured up to the end of the line.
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
        // Only absolute paths count as log files, so a value such as "syslog" is dropped. The set
        // removes repeats and sorts the rest.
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

// Digits that overflow 64 bits fail in from_chars; the range test then rejects 0 and 65536. Going
// through a number also drops leading zeros: "09000" gives 9000.
std::optional<std::int64_t> port(const std::string& digits) {
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || number < 1 || number > 65535) {
        return std::nullopt;
    }
    return number;
}

} // namespace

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
