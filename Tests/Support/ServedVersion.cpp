/*
 * Asks a web server on the loopback interface for its "/version" body by running curl and handing
 * back what it printed. Both public functions share one helper and differ in a single option: with
 * --fail an error status gives an empty string, without it the error page comes back.
 */
#include "Support/ServedVersion.hpp"

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Command/FenmarlError.hpp"

#include <vector>

namespace fenmarl::testing {

namespace {

constexpr const char* curlProgram = "/usr/bin/curl";

// The body curl reads at "/version", with `options` before the address; empty when curl fails.
std::string answerAt(const std::string& hostname, int port, std::vector<std::string> options) {
    const std::string address = hostname + ":" + std::to_string(port);
    options.insert(options.end(),
                   {"--max-time", "3", "--resolve", address + ":127.0.0.1", "http://" + address + "/version"});
    const CommandRunner runner("/", PlatformPaths::current());
    try {
        const CommandResult result =
            runner.run(curlProgram, options, {}, std::nullopt, 5, 100'000, nullptr, std::nullopt);
        return result.code == 0 ? result.stdout : "";
    } catch (const FenmarlError&) {
        return "";
    }
}

} // namespace

std::string servedVersion(const std::string& hostname, int port) {
    // curl skips its configuration file only when --disable comes first.
    return answerAt(hostname, port, {"--disable", "--noproxy", "*", "--silent", "--fail"});
}

std::string versionAnswer(const std::string& hostname, int port) {
    return answerAt(hostname, port, {"--disable", "--noproxy", "*", "--silent"});
}

} // namespace fenmarl::testing
