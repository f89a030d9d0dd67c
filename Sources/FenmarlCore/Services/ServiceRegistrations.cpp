#include "FenmarlCore/Services/ServiceRegistrations.hpp"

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

// The job-level keys read from a print, each followed by its value up to the end of the line.
constexpr std::string_view programKey = "program = ";
constexpr std::string_view pathKey = "path = ";
constexpr std::string_view pidKey = "pid = ";
constexpr std::string_view exitKey = "last exit code = ";
constexpr std::string_view argumentsOpener = "arguments = {";
constexpr std::string_view environmentOpener = "environment = {";
// launchd's exit line of a job that was loaded but has not run yet; nothing has failed.
constexpr std::string_view neverExited = "(never exited)";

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

bool digit(char c) {
    return c >= '0' && c <= '9';
}

bool blank(std::string_view line) {
    return text::trimBlanksAndNewlines(line).empty();
}

std::string_view withoutTrailingBlanks(std::string_view line) {
    const std::size_t end = line.find_last_not_of(" \t\r");
    return end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
}

// The value after `key` when the line is that property with a value; none otherwise.
std::optional<std::string_view> property(std::string_view body, std::string_view key) {
    if (!body.starts_with(key) || body.size() == key.size()) {
        return std::nullopt;
    }
    return body.substr(key.size());
}

// A nested block of the job (its arguments, its environment, its sockets, endpoints, event triggers...):
// everything inside belongs to the block, whatever it reads like, until the "}" at the opener's own
// indentation. Values are printed as they are, so a line inside may look like a property or a brace.
struct NestedBlock {
    enum class Kind { arguments, environment, other };
    Kind kind = Kind::other;
    std::string closer; // the opener's indentation, then "}"
    std::vector<std::string> lines;
};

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

PrintedOutput ServiceRegistrations::readText(std::string_view output) {
    PrintedOutput printed;
    bool pidSeen = false;
    bool exitSeen = false;
    bool cleanExit = false;
    bool argumentsSeen = false;
    bool inJob = false;
    std::optional<NestedBlock> block;

    // Only a line feed ends a line: other line separators inside a value stay part of that value.
    std::size_t start = 0;
    while (start <= output.size()) {
        const std::size_t feed = output.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? output.size() : feed;
        const std::string_view line = output.substr(start, end - start);
        start = end + 1;

        if (block) {
            if (withoutTrailingBlanks(line) == block->closer) {
                if (block->kind == NestedBlock::Kind::arguments) {
                    for (const std::string& entry : block->lines) {
                        if (std::string argument = text::trimBlanksAndNewlines(entry); !argument.empty()) {
                            printed.arguments.push_back(std::move(argument));
                        }
                    }
                }
                block.reset();
            } else if (block->kind == NestedBlock::Kind::arguments) {
                block->lines.emplace_back(line);
            } else if (block->kind == NestedBlock::Kind::environment && !blank(line)) {
                printed.environment = true;
            }
            continue;
        }

        const std::size_t indentation = std::min(line.find_first_not_of(" \t"), line.size());
        const std::string_view body = line.substr(indentation);
        const std::string_view trimmed = withoutTrailingBlanks(body);
        if (indentation == 0 && trimmed == "}") {
            if (inJob) {
                break; // the end of the job's own block; nothing after it is the job's
            }
            continue;
        }
        if (indentation == 0 && !inJob && trimmed.ends_with('{')) {
            inJob = true; // "<domain>/<label> = {": the job's properties follow
            continue;
        }

        if (const auto value = property(body, programKey); value && !printed.program) {
            printed.program = std::string(*value);
        } else if (const auto value = property(body, pathKey); value && !printed.path) {
            printed.path = std::string(*value);
        } else if (const auto value = property(body, pidKey); value && !pidSeen && digit(value->front())) {
            pidSeen = true;
            const std::size_t digits = std::min(value->find_first_not_of("0123456789"), value->size());
            printed.pid = decimal(std::string(value->substr(0, digits)));
        } else if (const auto value = property(body, exitKey)) {
            exitSeen = true;
            cleanExit = cleanExit || value->starts_with('0') || value->starts_with(neverExited);
        } else if (body.starts_with(exitKey)) {
            exitSeen = true;
        }
        // An environment block counts from its first entry; it must be indented, as launchd prints it.
        const bool environment = indentation > 0 && body.starts_with(environmentOpener);
        if (environment) {
            const std::string_view rest = body.substr(environmentOpener.size());
            const std::size_t first = rest.find_first_not_of(" \t\r");
            if (first != std::string_view::npos && rest[first] != '}') {
                printed.environment = true;
            }
        }

        if (trimmed.ends_with('{')) {
            NestedBlock opened;
            opened.closer = std::string(line.substr(0, indentation)) + "}";
            if (trimmed == argumentsOpener && !argumentsSeen) {
                argumentsSeen = true;
                opened.kind = NestedBlock::Kind::arguments;
            } else if (environment && trimmed == environmentOpener) {
                opened.kind = NestedBlock::Kind::environment;
            }
            block = std::move(opened);
        }
    }
    printed.failedLastExit = exitSeen && !cleanExit;
    return printed;
}

} // namespace fenmarl
