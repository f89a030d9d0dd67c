/*
 * Reaches launchd by starting launchctl. forHomebrew settles once which launchctl, domain and
 * registration folder apply, and print, run and attempt then work from those fields without
 * changing them. They differ in where the output goes and in what a failing status means to the
 * caller. The text print returns is the input for printedPid and printedExitCode, which share one
 * line scanner.
 */
#include "Launchd.hpp"

#include "ToolError.hpp"

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace fenmarl::brewtool {

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An argument as a shell would need it, for the command Homebrew names in its failure sentence.
std::string shellWord(const std::string& word) {
    // An empty word must be quoted too, or it would vanish from the printed command.
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                "@%+=:,./_-") == std::string::npos) {
        return word;
    }
    std::string quoted = "'";
    for (const char c : word) {
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and opens them again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string commandText(const std::string& program, const std::vector<std::string>& arguments) {
    std::string text = shellWord(program);
    for (const auto& argument : arguments) {
        text += " " + shellWord(argument);
    }
    return text;
}

// The number after `name = ` at the start of a line (after its indentation).
std::optional<long long> printedNumber(const std::string& printed, const std::string& name) {
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(" \t");
        // The 3 counts the characters of " = ". Matching from the first non-blank character keeps
        // "pid" from being found inside a longer key or a value.
        if (start == std::string::npos || line.compare(start, name.size() + 3, name + " = ") != 0) {
            continue;
        }
        const std::string value = line.substr(start + name.size() + 3);
        // Eighteen digits always fit a long long, so stoll cannot overflow. A sign or any other
        // character also gives no number, and the first matching line decides: later ones are not
        // tried.
        if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        return std::stoll(value);
    }
    return std::nullopt;
}

} // namespace

std::string platformRootOf(const std::string& prefix) {
    for (const char* place : {"/opt/homebrew", "/usr/local"}) {
        // For example, "/srv/mac/opt/homebrew" gives "/srv/mac", while plain "/usr/local" gives
        // "", so paths built on the root start at "/".
        if (endsWith(prefix, place)) {
            return prefix.substr(0, prefix.size() - std::char_traits<char>::length(place));
        }
    }
    return "";
}

Launchd Launchd::forHomebrew(const Homebrew& homebrew) {
    const std::string root = platformRootOf(homebrew.prefix);
    Launchd launchd;
    launchd.launchctl = root + "/bin/launchctl";
    launchd.root = ::getuid() == 0;
    // Root returns before HOME is looked at, so it needs none.
    if (launchd.root) {
        launchd.domain = "system";
        launchd.registrations = root + "/Library/LaunchDaemons";
        return launchd;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        throw ToolError("$HOME must be set to an absolute folder to manage services.");
    }
    std::string folder = home;
    // Trailing slashes go, but a lone "/" stays and is replaced by "" below, so the path never
    // starts with "//Library".
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    launchd.domain = "gui/" + std::to_string(::getuid());
    launchd.registrations = (folder == "/" ? "" : folder) + "/Library/LaunchAgents";
    return launchd;
}

std::optional<std::string> Launchd::print(const std::string& label) const {
    try {
        const SubprocessResult result = runProgram(launchctl, {"print", target(label)}, true);
        if (result.status == 0 && !result.output.empty()) {
            return result.output;
        }
    } catch (const ToolError&) {
        // A launchctl that cannot be started has loaded nothing.
    }
    return std::nullopt;
}

void Launchd::run(const std::vector<std::string>& arguments) const {
    // launchctl writes to the same streams directly, so text still buffered here would otherwise
    // appear after its output.
    std::cout.flush();
    const SubprocessResult result = runProgram(launchctl, arguments, false);
    if (result.status != 0) {
        throw ToolError("Failure while executing; `" + commandText(launchctl, arguments) + "` exited with " +
                        std::to_string(result.status) + ".");
    }
}

SubprocessResult Launchd::attempt(const std::vector<std::string>& arguments) const {
    return runProgram(launchctl, arguments, true);
}

std::optional<long long> printedPid(const std::string& printed) {
    return printedNumber(printed, "pid");
}

std::optional<long long> printedExitCode(const std::string& printed) {
    return printedNumber(printed, "last exit code");
}

} // namespace fenmarl::brewtool
