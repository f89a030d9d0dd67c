/*
 * Turns the words after the program name into one request, a help flag or a one-line usage error,
 * without contacting the supervisor. The verb is read first, then a leading --filing pair is taken
 * out for the two verbs that accept it, and the verb's own case checks how many words remain. Two
 * helpers complete the request with a service target or with a domain and path. They work on their
 * own copy, so options set before the call, such as the filing, the -k flag or the signal, travel
 * along.
 */
#include "CommandLine.hpp"

#include "SignalNames.hpp"

namespace fenmarl::launchctl {

namespace {

using launchd::ControlRequest;
using launchd::Verb;

ParsedCommandLine problem(const std::string& text) {
    return {std::nullopt, false, text};
}

ParsedCommandLine withService(ControlRequest request, const std::string& target) {
    const auto parsed = launchd::parseServiceTarget(target);
    if (!parsed) {
        return problem("Unrecognized target specifier: " + target);
    }
    request.domain = parsed->domain;
    request.label = parsed->label;
    return {request};
}

std::string absolute(const std::string& path, const std::string& workingDirectory) {
    // The path is joined as text and not normalised: "../a.plist" in "/w" becomes "/w/../a.plist".
    return !path.empty() && path.front() == '/' ? path : workingDirectory + "/" + path;
}

ParsedCommandLine withPath(ControlRequest request, const std::string& domain, const std::string& path,
                           const std::string& workingDirectory) {
    const auto parsed = launchd::parseDomain(domain);
    if (!parsed) {
        return problem("Unrecognized domain specifier: " + domain);
    }
    // This check must come before the path is made absolute, because an empty path would otherwise
    // turn into the working directory with a slash.
    if (path.empty()) {
        return problem("The property list path is empty.");
    }
    request.domain = *parsed;
    request.path = absolute(path, workingDirectory);
    if (!launchd::validUtf8(*request.path)) {
        // The request carries the path as JSON text, which holds UTF-8 only.
        return problem("The property list path is not valid UTF-8; rename the file or link to it by a UTF-8 name.");
    }
    return {request};
}

} // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments, const std::string& workingDirectory) {
    if (arguments.empty()) {
        return problem("A subcommand is required.");
    }
    if (arguments.front() == "help") {
        return {std::nullopt, true, ""};
    }
    const auto verb = launchd::parseVerb(arguments.front());
    if (!verb) {
        return problem("Unrecognized subcommand: " + arguments.front());
    }
    ControlRequest request;
    request.verb = *verb;
    std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    // The option counts only directly after enable or bootout. With another verb, or in a later
    // position, the word stays in the list and is treated as an ordinary argument.
    if ((*verb == Verb::enable || *verb == Verb::bootout) && !rest.empty() && rest.front() == "--filing") {
        if (rest.size() < 2 || !launchd::validFilingId(rest[1])) {
            return problem("--filing takes a filing identifier of 32 lower-case hex digits.");
        }
        request.filing = rest[1];
        rest.erase(rest.begin(), rest.begin() + 2);
        // With a filing just one target may remain, so bootout's form with a domain and a path,
        // accepted further down, cannot be combined with it.
        if (rest.size() != 1) {
            return problem(std::string(launchd::rawValue(*verb)) + " --filing takes one service target.");
        }
    }
    switch (*verb) {
    case Verb::print:
    case Verb::enable:
    case Verb::disable:
        return rest.size() == 1 ? withService(request, rest[0])
                                : problem(std::string(launchd::rawValue(*verb)) + " takes one service target.");
    case Verb::printDisabled:
    case Verb::printPending: {
        // No domain can mean a wrong number of words or an unreadable domain; the two checks that
        // follow tell these apart so that each gets its own message.
        const auto domain = rest.size() == 1 ? launchd::parseDomain(rest[0]) : std::nullopt;
        if (rest.size() == 1 && !domain) {
            return problem("Unrecognized domain specifier: " + rest[0]);
        }
        if (!domain) {
            return problem(std::string(launchd::rawValue(*verb)) + " takes one domain.");
        }
        request.domain = *domain;
        return {request};
    }
    case Verb::bootstrap:
        return rest.size() == 2 ? withPath(request, rest[0], rest[1], workingDirectory)
                                : problem("bootstrap takes a domain and one property list path.");
    case Verb::bootout:
        if (rest.size() == 1) {
            return withService(request, rest[0]);
        }
        return rest.size() == 2 ? withPath(request, rest[0], rest[1], workingDirectory)
                                : problem("bootout takes a service target, or a domain and a property list path.");
    case Verb::kickstart:
        // The flag is taken only in front: "kickstart system/a -k" still has two words here and
        // ends in the usage error.
        if (!rest.empty() && rest.front() == "-k") {
            request.killRunning = true;
            rest.erase(rest.begin());
        }
        return rest.size() == 1 ? withService(request, rest[0])
                                : problem("kickstart takes an optional -k and one service target.");
    case Verb::kill: {
        if (rest.size() != 2) {
            return problem("kill takes a signal and one service target.");
        }
        const auto signal = launchd::parseSignal(rest[0]);
        // The signal is checked before the target, so when both are wrong the message names the
        // signal.
        if (!signal) {
            return problem("Unrecognized signal: " + rest[0]);
        }
        request.signal = *signal;
        return withService(request, rest[1]);
    }
    }
    // Each case above returns, so this is reached only by a verb that has no case in the switch.
    return problem("Unrecognized subcommand: " + arguments.front());
}

} // namespace fenmarl::launchctl
