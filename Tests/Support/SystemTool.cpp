/*
 * Runs system programs for the tests and turns a failed start, a timeout or a non-zero status into
 * std::runtime_error, so a caller gets output only from a run that succeeded.
 */
#include "Support/SystemTool.hpp"

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Command/FenmarlError.hpp"

#include <cstdlib>
#include <stdexcept>

namespace fenmarl::testing {

namespace {

constexpr double toolTimeout = 60;
constexpr std::size_t toolLimit = 1'000'000;

} // namespace

std::string runTool(const std::string& program, const std::vector<std::string>& arguments) {
    const char* home = std::getenv("HOME");
    // HOME counts only as an absolute path; unset, empty or relative, it gives way to "/".
    const CommandRunner runner(home != nullptr && home[0] == '/' ? home : "/", PlatformPaths::current());
    CommandResult result;
    try {
        result = runner.run(program, arguments, {}, std::nullopt, toolTimeout, toolLimit, nullptr, std::nullopt);
    } catch (const FenmarlError& error) {
        throw std::runtime_error(program + ": " + error.message());
    }
    if (result.timedOut || result.code != 0) {
        throw std::runtime_error(program + " exited with status " + std::to_string(result.code) + ": " + result.stderr +
                                 result.stdout);
    }
    return result.stdout;
}

std::string sha256Of(const std::string& path) {
    // After "--" a path that begins with a dash is still taken as a file.
    const std::string line = runTool("/usr/bin/sha256sum", {"--", path});
    const std::size_t end = line.find(' ');
    // 32 digest bytes make 64 hex digits, so the first space stands at index 64. sha256sum puts a
    // backslash before the digest when it escapes a file name, which also ends here.
    if (end != 64) {
        throw std::runtime_error("sha256sum printed no digest for " + path + ": " + line);
    }
    return line.substr(0, end);
}

} // namespace fenmarl::testing
