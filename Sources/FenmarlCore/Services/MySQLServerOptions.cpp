/*
 * Works out a MySQL server's data directory, endpoint, option files and error logs from its
 * registered launch arguments and from what the server binary prints. Static helpers build the
 * argument lists and parse the outputs, while the ServiceController methods run the commands and
 * fill in the installation. A registered value wins over a printed one, and the formula's own
 * service definition is read only when the data directory is still unknown. A probe that fails
 * counts as no output, so the other sources can still contribute. A separate lookup finds the
 * server process among the children of a given process.
 */
#include "FenmarlCore/Services/MySQLServerOptions.hpp"

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Services/CommandOption.hpp"
#include "FenmarlCore/Services/OutputLines.hpp"
#include "FenmarlCore/Services/Registration.hpp"
#include "FenmarlCore/Services/ServiceController.hpp"
#include "FenmarlCore/Services/ServiceRegistrations.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace fenmarl {

namespace {

namespace fs = std::filesystem;

// Captures the single line below the heading, which may stand anywhere in the help text.
constexpr std::string_view searchListPattern =
    R"((?m)^Default options are read from the following files in the given order:\s*\n([^\n]+))";

bool absolute(const std::string& path) {
    return path.starts_with('/');
}

bool exists(const std::string& path) {
    // The error_code overload makes a path that cannot be examined count as absent instead of
    // throwing.
    std::error_code ignored;
    return fs::exists(path, ignored);
}

void appendExisting(std::vector<std::string>& to, const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        // A relative name is dropped, because the check would resolve it against this process's
        // current folder, not the server's.
        if (absolute(file) && exists(file)) {
            to.push_back(file);
        }
    }
}

std::optional<std::string> option(const std::vector<std::string>& arguments, const std::string& name) {
    return commandOption(name, std::nullopt, arguments);
}

// The registered value, else the printed one.
std::optional<std::string> registeredOrPrinted(const std::vector<std::string>& registered, std::string_view printed,
                                               const std::string& name, std::string_view pattern) {
    if (std::optional<std::string> value = option(registered, name)) {
        return value;
    }
    // Every match holds "<name>=", so the search starts at the character before its first occurrence:
    // the same first match, without trying each of a long run of blanks in front of it. The "^" of the
    // pattern cannot match there, since "<name>=" would then occur earlier.
    const std::size_t literal = printed.find(name + "=");
    if (literal == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t start = literal;
    if (start > 0) {
        --start;
        // Steps back over UTF-8 continuation bytes so that the text passed on does not begin
        // inside a character. A character has at most four bytes, hence at most three steps: after
        // a two-byte character one step reaches its lead byte.
        for (int step = 0; step < 3 && start > 0 && (static_cast<unsigned char>(printed[start]) & 0xC0) == 0x80;
             ++step) {
            --start;
        }
    }
    return firstMatch(pattern, printed.substr(start));
}

// Output of a run that ended with status 0; none for a run that failed to start or exited otherwise.
std::optional<std::string> successfulOutput(const CommandRunner& runner, const std::string& executable,
                                            const std::vector<std::string>& arguments, double timeout) {
    // Anything the run throws is treated like a nonzero exit status, so callers have one failure
    // case to handle.
    try {
        CommandResult result = runner.run(executable, arguments, {}, std::nullopt, timeout,
                                          MySQLServerOptions::outputLimit, nullptr, std::nullopt);
        if (result.code == 0) {
            return std::move(result.stdout);
        }
    } catch (...) {
    }
    return std::nullopt;
}

// The option files the server reads, in reading order; empty when the registration turns them off.
std::vector<std::string> optionFiles(const CommandRunner& runner, const std::string& server,
                                     const std::vector<std::string>& registered,
                                     const std::optional<std::string>& workingDirectory) {
    std::vector<std::string> files;
    // Checked first, so with this flag no file is listed, even when another argument names one.
    if (std::find(registered.begin(), registered.end(), "--no-defaults") != registered.end()) {
        return files;
    }
    const std::vector<std::string> explicitFiles =
        MySQLServerOptions::explicitOptionFiles(registered, workingDirectory);
    // A defaults file replaces the built-in search list.
    if (!option(registered, "--defaults-file")) {
        // When this run fails or its help lacks the heading, only the files named in the arguments
        // remain.
        if (const std::optional<std::string> help = successfulOutput(
                runner, server, MySQLServerOptions::searchListArguments(), MySQLServerOptions::serverTimeout)) {
            if (const auto listed = MySQLServerOptions::searchList(*help, runner.home())) {
                appendExisting(files, *listed);
            }
        }
    }
    appendExisting(files, explicitFiles);
    return files;
}

// The program arguments of a service definition, when the file reads as a launchd registration.
std::optional<std::vector<std::string>> registeredArguments(const std::string& path) {
    if (auto registration = Registration::read(path)) {
        return std::move(registration->args);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> MySQLPrintedOptions::endpoint() const {
    // The socket takes precedence when both are known: "/tmp/mysql.sock" with port "3306" gives
    // the socket path, and the port alone gives "Configured TCP 3306".
    if (socket) {
        return socket;
    }
    if (port) {
        return "Configured TCP " + *port;
    }
    return std::nullopt;
}

std::vector<std::string> MySQLServerOptions::searchListArguments() {
    // MySQL accepts "--no-defaults" only in first place. It also keeps a broken option file from
    // failing the help run.
    return {"--no-defaults", "--verbose", "--help"};
}

std::vector<std::string> MySQLServerOptions::printArguments(const std::vector<std::string>& registered) {
    std::vector<std::string> arguments;
    // Starts at 1 because the first element is the executable; an empty list skips the loop.
    for (std::size_t index = 1; index < registered.size(); ++index) {
        const std::string& argument = registered[index];
        // Only the options that choose the option files are passed on. {"/x/mysqld",
        // "--defaults-file=/e/my.cnf", "--port=3307"} becomes {"--defaults-file=/e/my.cnf",
        // "--print-defaults"}; the port is later taken from the registered list itself.
        if (argument == "--no-defaults" || argument.starts_with("--defaults-file=") ||
            argument.starts_with("--defaults-extra-file=")) {
            arguments.push_back(argument);
        }
    }
    // Goes last, since MySQL wants the options that select its option files ahead of it.
    arguments.emplace_back("--print-defaults");
    return arguments;
}

std::vector<std::string> MySQLServerOptions::childSearchArguments(int parent) {
    // "-P" limits pgrep to direct children and "-x" demands the exact process name, so a
    // grandchild or a "mysqld_safe" is not listed.
    return {"-P", std::to_string(parent), "-x", "mysqld"};
}

std::vector<std::string> MySQLServerOptions::childExecutableArguments(int pid) {
    // "-a" makes lsof require both the process and the "txt" selection; without it, entries
    // matching either one would be listed. "-Fn" gives output with one field per line, and "-nP"
    // skips host and port name lookups.
    return {"-nP", "-a", "-p", std::to_string(pid), "-d", "txt", "-Fn"};
}

std::optional<std::vector<std::string>> MySQLServerOptions::searchList(std::string_view help, const std::string& home) {
    const std::optional<std::string> line = firstMatch(searchListPattern, help);
    // No heading gives no list at all, which callers can tell apart from an empty one.
    if (!line) {
        return std::nullopt;
    }
    std::vector<std::string> files;
    for (const std::string_view piece : splitPieces(*line, " \t")) {
        // The server prints the home folder as "~": with home "/Users/me", "~/.my.cnf" becomes
        // "/Users/me/.my.cnf".
        if (piece.starts_with('~')) {
            files.push_back(home + std::string(piece.substr(1)));
        } else {
            files.emplace_back(piece);
        }
    }
    return files;
}

std::vector<std::string> MySQLServerOptions::explicitOptionFiles(const std::vector<std::string>& registered,
                                                                 const std::optional<std::string>& workingDirectory) {
    std::vector<std::string> files;
    // The result follows this order, whatever the order of the registered arguments.
    for (const char* name : {"--defaults-file", "--defaults-extra-file"}) {
        const std::optional<std::string> value = option(registered, name);
        if (!value) {
            continue;
        }
        if (absolute(*value)) {
            files.push_back(*value);
        } else if (workingDirectory) {
            // A relative name needs the service's working directory: "my.cnf" with "/srv/db" gives
            // "/srv/db/my.cnf". Without one the file is left out.
            files.push_back(*workingDirectory + "/" + *value);
        }
    }
    return files;
}

MySQLPrintedOptions MySQLServerOptions::printedOptions(const std::vector<std::string>& registered,
                                                       std::string_view printed) {
    // Each pattern wants the start of the text or a blank before the name, and a value ends at the
    // next blank: "--port=3306 --socket=/tmp/my.sock" gives "3306" and "/tmp/my.sock". Registered
    // values do not pass through the patterns and are taken as written.
    return {
        .dataDirectory = registeredOrPrinted(registered, printed, "--datadir", R"((?:^|\s)--datadir=([^\s]+))"),
        .port = registeredOrPrinted(registered, printed, "--port", R"((?:^|\s)--port=([0-9]+))"),
        .socket = registeredOrPrinted(registered, printed, "--socket", R"((?:^|\s)--socket=([^\s]+))"),
        .errorLog = registeredOrPrinted(registered, printed, "--log-error", R"((?:^|\s)--log-error=([^\s]+))"),
    };
}

std::vector<int> MySQLServerOptions::processIDs(std::string_view output) {
    std::vector<int> pids;
    for (const std::string_view piece : splitPieces(output, " \t\n\r\v\f")) {
        int pid = 0;
        const char* end = piece.data() + piece.size();
        const auto [stop, error] = std::from_chars(piece.data(), end, pid);
        // from_chars alone would accept "-3" and the front of "12x", so the whole piece must be
        // digits and fit an int: "12 x9 -3 45" gives 12 and 45, and 99999999999 is dropped.
        if (piece.find_first_not_of("0123456789") == std::string_view::npos && error == std::errc() && stop == end) {
            pids.push_back(pid);
        }
    }
    return pids;
}

std::vector<std::string> MySQLServerOptions::namedPaths(std::string_view output) {
    std::vector<std::string> paths;
    for (const std::string_view name : lsofNames(output)) {
        if (name.starts_with('/')) {
            paths.emplace_back(name);
        }
    }
    return paths;
}

std::vector<std::string> MySQLServerOptions::fallbackDefinitions(const std::string& formula,
                                                                 const std::string& prefix) {
    std::vector<std::string> paths;
    for (const std::string& label : ServiceRegistrations::standardLabels(formula)) {
        // These are candidates only; whether a file exists shows when it is read. Prefix
        // "/opt/homebrew" and formula "mysql" give paths under "/opt/homebrew/opt/mysql/".
        paths.push_back(prefix + "/opt/" + formula + "/" + label + ".plist");
    }
    return paths;
}

std::vector<std::string> MySQLServerOptions::errorLogs(const std::string& dataDirectory) {
    std::vector<std::string> names;
    std::error_code error;
    // Uses the non-throwing calls: a missing or unreadable folder gives an empty list, and an
    // error partway keeps the names found so far.
    for (fs::directory_iterator entry(dataDirectory, error), end; !error && entry != end; entry.increment(error)) {
        std::string name = entry->path().filename().string();
        if (name.ends_with(".err")) {
            names.push_back(std::move(name));
        }
    }
    // Directory order is unspecified, so sorting before the limit makes the same files be chosen
    // each time.
    std::sort(names.begin(), names.end());
    std::vector<std::string> logs;
    for (std::size_t index = 0; index < names.size() && index < errorLogLimit; ++index) {
        logs.push_back(dataDirectory + "/" + names[index]);
    }
    return logs;
}

void ServiceController::mysqlConfiguration(Installation& installation) const {
    // The executable is needed for both server runs, and the Homebrew prefix for the fallback
    // definition.
    if (!installation.serviceExecutable || !installation.brew) {
        return;
    }
    const CommandRunner& runner = provider.runner();
    const std::string& server = *installation.serviceExecutable;
    const std::vector<std::string> registered =
        installation.service ? installation.service->args : std::vector<std::string>{};
    const std::optional<std::string> workingDirectory =
        installation.service ? installation.service->workingDirectory : std::nullopt;

    const std::vector<std::string> files = optionFiles(runner, server, registered, workingDirectory);
    installation.configuration.insert(installation.configuration.end(), files.begin(), files.end());

    std::optional<std::string> dataDirectory;
    if (const std::optional<std::string> printed = successfulOutput(
            runner, server, MySQLServerOptions::printArguments(registered), MySQLServerOptions::serverTimeout)) {
        const MySQLPrintedOptions options = MySQLServerOptions::printedOptions(registered, *printed);
        dataDirectory = options.dataDirectory;
        // A successful run replaces the endpoint even when it found neither socket nor port; a
        // failed run leaves it untouched.
        installation.endpoint = options.endpoint();
        // A relative error log would depend on the server's current folder; only an absolute one is shown.
        if (options.errorLog && absolute(*options.errorLog)) {
            installation.logPaths.push_back(*options.errorLog);
        }
    } else {
        // Without printed options only the data directory is still taken from the registered
        // arguments.
        dataDirectory = option(registered, "--datadir");
    }

    // A relative data directory is joined to the working directory, else to "--basedir": "data"
    // under "/srv/db" becomes "/srv/db/data". With neither it is discarded, which lets the
    // fallback below supply one.
    if (dataDirectory && !absolute(*dataDirectory)) {
        const std::optional<std::string> base = workingDirectory ? workingDirectory : option(registered, "--basedir");
        dataDirectory = base ? std::optional(*base + "/" + *dataDirectory) : std::nullopt;
    }
    if (!dataDirectory) {
        // Homebrew's own service definition is the last word; its value is kept as written.
        dataDirectory = option(formulaArgsFallback(installation, *installation.brew), "--datadir");
    }
    installation.dataDirectory = dataDirectory;

    // Tested again because the fallback value, or one joined to a relative base, may still be
    // relative and would be listed from this process's folder.
    if (dataDirectory && absolute(*dataDirectory)) {
        const std::vector<std::string> logs = MySQLServerOptions::errorLogs(*dataDirectory);
        installation.logPaths.insert(installation.logPaths.end(), logs.begin(), logs.end());
    }
}

std::vector<std::string> ServiceController::formulaArgsFallback(const Installation& installation,
                                                                const Brew& brew) const {
    // The first definition that can be read ends the search, even if it turns out to hold no
    // "--datadir".
    for (const std::string& definition : MySQLServerOptions::fallbackDefinitions(installation.formula, brew.prefix)) {
        if (std::optional<std::vector<std::string>> arguments = registeredArguments(definition)) {
            return std::move(*arguments);
        }
    }
    return {};
}

std::optional<int> ServiceController::mysqlChild(int pid, const std::string& binary) const {
    const CommandRunner& runner = provider.runner();
    const std::optional<std::string> children = successfulOutput(
        runner, runner.paths().pgrep, MySQLServerOptions::childSearchArguments(pid), MySQLServerOptions::childTimeout);
    // pgrep exits with a nonzero status when nothing matches, so having no child and a failed run
    // end the same way.
    if (!children) {
        return std::nullopt;
    }
    // Both sides are resolved before comparing, since the binary may be given through a symbolic
    // link while lsof reports the real file.
    const std::string wanted = canonical(binary);
    for (const int child : MySQLServerOptions::processIDs(*children)) {
        std::string listing;
        try {
            // lsof's exit status says nothing useful here; only the listed executable counts.
            listing =
                runner
                    .run(runner.paths().lsof, MySQLServerOptions::childExecutableArguments(child), {}, std::nullopt,
                         MySQLServerOptions::childTimeout, MySQLServerOptions::outputLimit, nullptr, std::nullopt)
                    .stdout;
        } catch (...) {
            // One child that cannot be inspected, perhaps because it has just ended, does not stop
            // the check of the others.
            continue;
        }
        for (const std::string& path : MySQLServerOptions::namedPaths(listing)) {
            // The process name alone does not tell two installations apart, so the child must be
            // running this very binary. A listing can hold several mapped files, and one match is
            // enough.
            if (canonical(path) == wanted) {
                return child;
            }
        }
    }
    return std::nullopt;
}

} // namespace fenmarl
