#include "FenmarlCore/Services/ServiceRegistrations.hpp"

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Services/OutputLines.hpp"
#include "FenmarlCore/Services/ServiceController.hpp"
#include "FenmarlCore/Unicode/Regex.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <unistd.h>

namespace fenmarl {

namespace {

// \z, not $: ICU's $ also matches before a final line break, which would let "label\n" through.
constexpr std::string_view labelPattern = R"(^[a-zA-Z0-9][a-zA-Z0-9.@_-]*\z)";

constexpr std::string_view programPattern = R"((?m)^\s*program = ([^\n]+))";
constexpr std::string_view pathPattern = R"((?m)^\s*path = ([^\n]+))";
constexpr std::string_view pidPattern = R"((?m)^\s*pid = ([0-9]+))";
constexpr std::string_view argumentsPattern = R"((?m)^\s*arguments = \{\n([\s\S]*?)^\s*\})";
constexpr std::string_view environmentPattern = R"((?m)^[ \t]+environment = \{\s*[^}\s])";

constexpr std::string_view exitLine = "last exit code = ";
constexpr std::string_view cleanExit = "last exit code = 0";
// launchd's exit line of a job that was loaded but has not run yet; nothing has failed.
constexpr std::string_view neverExited = "last exit code = (never exited)";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::optional<std::int64_t> decimal(const std::optional<std::string>& digits) {
    if (!digits) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
    if (error != std::errc() || end != digits->data() + digits->size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> argumentBlock(const std::optional<std::string>& block) {
    std::vector<std::string> arguments;
    if (!block) {
        return arguments;
    }
    for (const std::string_view piece : nonEmptyLines(*block)) {
        std::string argument = text::trimBlanksAndNewlines(piece);
        if (!argument.empty()) {
            arguments.push_back(std::move(argument));
        }
    }
    return arguments;
}

// ASCII case folding is enough: no other character folds into the letters of the phrase looked for.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return text;
}

// Folds one finished print into the answer. A system answer replaces a user-domain one; a later
// user-domain answer never replaces an earlier answer.
void record(LaunchdAnswer& answer, const std::string& label, const std::string& domain, const CommandResult& result) {
    if (result.code == 0) {
        ++answer.successes;
        const bool system = domain == ServiceRegistrations::systemDomain;
        if (!answer.printed || system) {
            answer.printed = PrintedService{label, result.stdout, system};
        }
        return;
    }
    if (!contains(lowercased(result.stderr + result.stdout), "could not find service")) {
        answer.unverifiable = true;
    }
}

} // namespace

bool validLabel(std::string_view text) {
    return !text.empty() && regexMatches(labelPattern, text);
}

std::vector<std::string> ServiceRegistrations::labelPrefixes() {
    return {"homebrew.mxcl.", "sh.brew."};
}

std::vector<std::string> ServiceRegistrations::standardLabels(const std::string& formula) {
    std::vector<std::string> labels;
    for (const std::string& prefix : labelPrefixes()) {
        labels.push_back(prefix + formula);
    }
    return labels;
}

std::vector<std::string> ServiceRegistrations::candidateLabels(const std::optional<BrewService>& row,
                                                               const std::string& formula) {
    std::set<std::string> labels;
    if (row && row->service_name) {
        labels.insert(*row->service_name);
    }
    for (std::string& label : standardLabels(formula)) {
        labels.insert(std::move(label));
    }
    std::vector<std::string> accepted;
    for (const std::string& label : labels) {
        if (validLabel(label)) {
            accepted.push_back(label);
        }
    }
    return accepted;
}

std::vector<std::string> ServiceRegistrations::folders(const PlatformPaths& paths, const std::string& home) {
    return {paths.systemLaunchDaemons, paths.systemLaunchAgents, paths.userLaunchAgents(home)};
}

std::vector<std::string> ServiceRegistrations::searchPaths(const std::vector<std::string>& labels,
                                                           const PlatformPaths& paths, const std::string& home) {
    std::vector<std::string> sorted;
    for (const std::string& label : labels) {
        if (validLabel(label)) {
            sorted.push_back(label);
        }
    }
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<std::string> files;
    for (const std::string& folder : folders(paths, home)) {
        for (const std::string& label : sorted) {
            files.push_back(folder + "/" + label + ".plist");
        }
    }
    return files;
}

bool ServiceRegistrations::systemRegistration(const Registration& registration, const PlatformPaths& paths) {
    return registration.file.starts_with(paths.systemLibraryPrefix);
}

std::string ServiceRegistrations::guiDomain() {
    return "gui/" + std::to_string(::getuid());
}

std::vector<std::string> ServiceRegistrations::domains() {
    return {guiDomain(), systemDomain};
}

std::vector<std::string> ServiceRegistrations::printArguments(const std::string& domain, const std::string& label) {
    return {"print", domain + "/" + label};
}

PrintedOutput ServiceRegistrations::read(std::string_view output) {
    PrintedOutput printed;
    printed.program = firstMatch(programPattern, output);
    printed.path = firstMatch(pathPattern, output);
    if (printed.path) {
        printed.registration = Registration::read(*printed.path);
    }
    printed.pid = decimal(firstMatch(pidPattern, output));
    printed.arguments = argumentBlock(firstMatch(argumentsPattern, output));
    printed.environment = regexMatches(environmentPattern, output);
    printed.failedLastExit =
        contains(output, exitLine) && !contains(output, cleanExit) && !contains(output, neverExited);
    return printed;
}

std::vector<Registration> ServiceController::registrations(const std::vector<std::string>& labels,
                                                           const DiscoveryProgress& progress) const {
    const CommandRunner& runner = provider.runner();
    std::vector<Registration> found;
    for (const std::string& path : ServiceRegistrations::searchPaths(labels, runner.paths(), runner.home())) {
        if (progress) {
            progress({{DiscoveryCheck::services, path}, DiscoveryActivity::State::checking});
        }
        if (std::optional<Registration> registration = Registration::read(path)) {
            found.push_back(std::move(*registration));
        }
        if (progress) {
            progress({{DiscoveryCheck::services, path}, DiscoveryActivity::State::checked});
        }
    }
    return found;
}

LaunchdAnswer ServiceController::launchdQuery(const std::vector<std::string>& labels) const {
    const CommandRunner& runner = provider.runner();
    LaunchdAnswer answer;
    for (const std::string& label : labels) {
        // A label that fails the rule never reaches launchctl, whoever built the list.
        if (!validLabel(label)) {
            continue;
        }
        // Every label is asked in both domains, in order, one run at a time.
        for (const std::string& domain : ServiceRegistrations::domains()) {
            try {
                const CommandResult result = runner.run(
                    runner.paths().launchctl, ServiceRegistrations::printArguments(domain, label), {}, std::nullopt,
                    ServiceRegistrations::printTimeout, ServiceRegistrations::printOutputLimit, nullptr, std::nullopt);
                record(answer, label, domain, result);
            } catch (...) {
                answer.unverifiable = true;
            }
        }
    }
    return answer;
}

} // namespace fenmarl
