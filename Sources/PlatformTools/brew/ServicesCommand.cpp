// brew services: Homebrew's service commands over the launchd stand-in. A formula's service is the
// property list in its keg; `run` loads it for this session, `start` also registers a copy where
// launchd reads registrations at login (at boot as root), `stop` unloads it and, unless --keep,
// removes that copy. Every state shown is read from launchd afresh.

#include "Arguments.hpp"
#include "CellarState.hpp"
#include "Commands.hpp"
#include "DatabaseAccess.hpp"
#include "Files.hpp"
#include "FormulaTable.hpp"
#include "KegInstaller.hpp"
#include "Launchd.hpp"
#include "ServiceStatus.hpp"
#include "ToolError.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <thread>
#include <unistd.h>

namespace fenmarl::brewtool {

namespace {

// The flags every services subcommand takes, plus its own.
std::set<std::string> flagsWith(std::initializer_list<const char*> own) {
    std::set<std::string> flags = {"--debug", "--verbose", "--quiet"};
    flags.insert(own.begin(), own.end());
    return flags;
}

// Homebrew's headline ("==> …") and warning lines.
void headline(const std::string& text) {
    std::cout << "==> " << text << "\n" << std::flush;
}
void warning(const std::string& text) {
    std::cout.flush();
    std::cerr << "Warning: " << text << "\n";
}

std::string quotedName(const std::string& name) {
    return "`" + name + "`";
}

std::string labelled(const ServiceStatus& status) {
    return quotedName(status.name) + " (label: " + status.label + ")";
}

void removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw ToolError("Remove failed for " + path + ": " + std::strerror(errno));
    }
}

// Puts a copy of the keg's property list where launchd reads registrations, staged beside it and
// renamed over it, so launchd never reads half a file and a link there is replaced, not followed.
void writeRegistration(const std::string& from, const std::string& to) {
    const std::string contents = readTextFile(from);
    makeDirectories(parentOf(to));
    const std::string staged = parentOf(to) + "/." + baseName(to) + ".brew-" + std::to_string(::getpid());
    removeFile(staged);
    if (!writeTextFileIfAbsent(staged, contents, 0644)) {
        throw ToolError("Create failed for " + staged + ": another file took its place.");
    }
    if (::rename(staged.c_str(), to.c_str()) != 0) {
        const std::string cause = std::strerror(errno);
        removeFile(staged);
        throw ToolError("Rename failed for " + staged + ": " + cause);
    }
}

// The named formulae with a service, resolved before anything is done: one bad name fails the run.
std::vector<const Json*> serviceFormulae(const FormulaTable& table, const std::vector<std::string>& names) {
    if (names.empty()) {
        throw ToolError("Invalid usage: Formula(e) missing, please provide a formula name.");
    }
    std::vector<const Json*> formulae;
    for (const auto& name : names) {
        const Json* formula = table.find(name);
        if (formula == nullptr) {
            throw ToolError("No available formula with the name \"" + name + "\".");
        }
        if (serviceDefinition(*formula) == nullptr) {
            throw ToolError("Invalid usage: Formula " + quotedName(formulaName(*formula)) +
                            " has not implemented #plist, #service or installed a locatable service file");
        }
        formulae.push_back(formula);
    }
    return formulae;
}

class ServiceActions {
public:
    explicit ServiceActions(Homebrew homebrew)
        : homebrew_(std::move(homebrew)), launchd_(Launchd::forHomebrew(homebrew_)), cellar_{homebrew_} {}

    // Loads the keg's property list for this session only; nothing is registered for login.
    void run(const Json& formula) const {
        const ServiceStatus status = current(formula);
        if (status.running()) {
            std::cout << "Service " << quotedName(status.name) << " already running, use `brew services restart "
                      << status.name << "` to restart.\n";
            return;
        }
        if (launchd_.root) {
            // Nothing was run, so this is a failure, not a note.
            throw ToolError("Service " + quotedName(status.name) + " cannot be run (but can be started) as root.");
        }
        requireLoadable(status);
        unloadIdle(status);
        launchd_.run({"bootstrap", launchd_.domain, status.kegFile});
        headline("Successfully ran " + labelled(status));
    }

    // Registers the service to start at login (at boot as root) and loads it now.
    void start(const Json& formula) const {
        const ServiceStatus status = current(formula);
        if (status.running()) {
            std::cout << "Service " << quotedName(status.name) << " already started, use `brew services restart "
                      << status.name << "` to restart.\n";
            return;
        }
        requireLoadable(status);
        const bool wasRegistered = entryExists(status.registrationFile);
        writeRegistration(status.kegFile, status.registrationFile);
        try {
            launchd_.run({"enable", launchd_.target(status.label)});
            unloadIdle(status);
            launchd_.run({"bootstrap", launchd_.domain, status.registrationFile});
        } catch (const ToolError&) {
            // A start that failed must not leave the service registered for the next login.
            if (!wasRegistered) {
                removeFile(status.registrationFile);
            }
            throw;
        }
        headline("Successfully started " + labelled(status));
    }

    // Unloads the service and, unless `keep`, removes its registration.
    void stop(const Json& formula, bool keep) const {
        const ServiceStatus status = current(formula);
        if (!status.loaded) {
            if (!keep) {
                removeFile(status.registrationFile);
            }
            warning("Service " + quotedName(status.name) + " is not started.");
            return;
        }
        std::cout << "Stopping " << quotedName(status.name) << "... (might take a while)\n" << std::flush;
        const SubprocessResult bootout = launchd_.attempt({"bootout", launchd_.target(status.label)});
        // A refused bootout leaves the job as it was; one that was accepted may still be ending it.
        const bool stopped = bootout.status == 0 ? waitUntilUnloaded(status.label) : !launchd_.print(status.label);
        if (!keep) {
            removeFile(status.registrationFile);
        }
        if (!stopped) {
            std::cerr << bootout.output;
            throw ToolError("Unable to stop " + labelled(status));
        }
        headline("Successfully stopped " + labelled(status));
    }

    // Stops the service if it is loaded and loads it again the way it was: started (registered) unless
    // it only ran for this session.
    void restart(const Json& formula) const {
        const ServiceStatus status = current(formula);
        requireLoadable(status);
        const bool onlyRan = status.loaded && !status.registered;
        if (status.loaded) {
            stop(formula, false);
        }
        if (onlyRan) {
            run(formula);
        } else {
            start(formula);
        }
    }

private:
    Homebrew homebrew_;
    Launchd launchd_;
    CellarState cellar_;

    ServiceStatus current(const Json& formula) const { return readServiceStatus(homebrew_, launchd_, formula); }

    void requireLoadable(const ServiceStatus& status) const {
        if (cellar_.installedVersions(status.name).empty()) {
            throw ToolError("Formula " + quotedName(status.name) + " is not installed.");
        }
        if (!exists(status.kegFile)) {
            throw ToolError("Invalid usage: Formula " + quotedName(status.name) +
                            " has not implemented #plist, #service or installed a locatable service file");
        }
    }

    // launchd refuses to load a label twice: a loaded job without a process is unloaded first, so the
    // property list asked for is the one that runs.
    void unloadIdle(const ServiceStatus& status) const {
        if (status.loaded) {
            launchd_.run({"bootout", launchd_.target(status.label)});
        }
    }

    bool waitUntilUnloaded(const std::string& label) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (launchd_.print(label)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }
};

std::string padded(const std::string& text, std::size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

void printTable(const Json& rows, const std::string& home) {
    struct Line {
        std::string name, status, user, file;
    };
    std::vector<Line> lines{{"Name", "Status", "User", "File"}};
    for (const auto& row : rows) {
        Line line{row["name"], row["status"], row["user"].is_string() ? row["user"].get<std::string>() : "", ""};
        if (line.status == "error") {
            line.status += "  " + (row["exit_code"].is_number() ? row["exit_code"].dump() : std::string());
        }
        if (row["loaded"].get<bool>() && row["file"].is_string()) {
            line.file = row["file"];
            if (!home.empty() && line.file.rfind(home + "/", 0) == 0) {
                line.file = "~" + line.file.substr(home.size());
            }
        }
        lines.push_back(line);
    }
    std::size_t name = 0, status = 0, user = 0;
    for (const auto& line : lines) {
        name = std::max(name, line.name.size());
        status = std::max(status, line.status.size());
        user = std::max(user, line.user.size());
    }
    for (const auto& line : lines) {
        std::string text = padded(line.name, name) + " " + padded(line.status, status) + " " + padded(line.user, user) +
                           " " + line.file;
        text.erase(text.find_last_not_of(' ') + 1);
        std::cout << text << "\n";
    }
}

int listServices(const Homebrew& homebrew, const std::vector<std::string>& arguments) {
    const Arguments parsed = parseArguments(arguments, flagsWith({"--json"}), {});
    if (!parsed.names.empty()) {
        throw ToolError("invalid argument: " + parsed.names.front());
    }
    const FormulaTable table = FormulaTable::load(homebrew.formulaTable());
    refreshInstalledKegs(homebrew, table);
    const CellarState cellar{homebrew};
    const Launchd launchd = Launchd::forHomebrew(homebrew);
    Json rows = Json::array();
    for (const auto& name : cellar.installedFormulae()) {
        const Json* formula = table.findExact(name);
        if (formula != nullptr && serviceDefinition(*formula) != nullptr) {
            rows.push_back(serviceRow(readServiceStatus(homebrew, launchd, *formula),
                                      withPrefix(*serviceDefinition(*formula), homebrew.prefix)));
        }
    }
    if (parsed.has("--json")) {
        std::cout << rows.dump(2) << "\n";
        return 0;
    }
    if (rows.empty()) {
        warning("No services available to control with `brew services`");
        return 0;
    }
    const char* home = std::getenv("HOME");
    printTable(rows, home != nullptr ? home : "");
    return 0;
}

int act(const Homebrew& homebrew, const std::string& verb, const std::vector<std::string>& arguments) {
    const Arguments parsed = parseArguments(arguments, verb == "stop" ? flagsWith({"--keep"}) : flagsWith({}), {});
    const FormulaTable table = FormulaTable::load(homebrew.formulaTable());
    refreshInstalledKegs(homebrew, table);
    const std::vector<const Json*> formulae = serviceFormulae(table, parsed.names);
    const ServiceActions actions(homebrew);
    for (const Json* formula : formulae) {
        if (verb != "stop") {
            // A database an earlier install left open to every login asks for passwords from this start on.
            secureDatabaseKeg(homebrew, *formula);
        }
        if (verb == "run") {
            actions.run(*formula);
        } else if (verb == "start") {
            actions.start(*formula);
        } else if (verb == "stop") {
            actions.stop(*formula, parsed.has("--keep"));
        } else {
            actions.restart(*formula);
        }
    }
    return 0;
}

} // namespace

int runServices(const Homebrew& homebrew, const std::vector<std::string>& arguments) {
    std::string subcommand = "list";
    std::vector<std::string> rest = arguments;
    if (!rest.empty() && !rest.front().empty() && rest.front()[0] != '-') {
        subcommand = rest.front();
        rest.erase(rest.begin());
    }
    if (subcommand == "list" || subcommand == "ls") {
        return listServices(homebrew, rest);
    }
    if (subcommand == "run" || subcommand == "start" || subcommand == "stop" || subcommand == "restart") {
        return act(homebrew, subcommand, rest);
    }
    throw ToolError("unknown brew services subcommand: " + subcommand);
}

int runUpdate(const Homebrew& homebrew, const std::vector<std::string>& arguments) {
    parseArguments(arguments, {"--force", "--quiet", "--verbose", "--debug", "--auto-update", "--merge"}, {});
    // The formula table is this Homebrew's whole metadata: an update only confirms it can be read.
    FormulaTable::load(homebrew.formulaTable());
    std::cout << "Already up-to-date.\n";
    return 0;
}

} // namespace fenmarl::brewtool
