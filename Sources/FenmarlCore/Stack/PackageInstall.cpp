/*
 * Installs chosen Homebrew formulae and then verifies what arrived. installPackages settles the
 * targets and its conditions first, runs one install command for all rows, queries Homebrew once
 * and checks each row's executable, version and, for a newly configured Nginx, its listener.
 * Failures of single rows are gathered and thrown together at the end, so an exception from this
 * stage can mean that packages are installed all the same. install takes the same path for one
 * entry, and the Stack members at the end forward to these functions.
 */
#include "FenmarlCore/Stack/PackageInstall.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/NginxInstallDefaults.hpp"
#include "FenmarlCore/Stack/PackagePreview.hpp"
#include "FenmarlCore/Stack/Stack.hpp"

#include <algorithm>
#include <exception>

namespace fenmarl {

namespace {

// Output is only informative: an unset sink is skipped and an exception from it is dropped, so
// that reporting cannot turn a finished step into a failure.
void send(const LineSink& output, const std::string& line) {
    if (output) {
        try {
            output(line);
        } catch (...) {
        }
    }
}

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

// The version without Homebrew's revision suffix: the first non-empty piece before an underscore.
std::optional<std::string> baseVersion(const std::string& version) {
    std::size_t from = 0;
    while (from <= version.size()) {
        // Without a further underscore find returns npos, and min turns that into the end of the
        // text. "1.2.3_1" gives "1.2.3", "_1" skips its empty first piece and gives "1", while ""
        // and "_" give nothing.
        const std::size_t underscore = std::min(version.find('_', from), version.size());
        if (underscore > from) {
            return version.substr(from, underscore - from);
        }
        from = underscore + 1;
    }
    return std::nullopt;
}

// The tap is compared as well, so a formula of the same name from another tap is not accepted. The
// pointer refers into response and is valid only as long as that lives; it is null when nothing
// matches.
const Formula* coreFormula(const FormulaResponse& response, const std::string& name) {
    for (const Formula& formula : response.formulae) {
        if (formula.name == name && formula.tap == PackagePreview::coreTap) {
            return &formula;
        }
    }
    return nullptr;
}

std::string describe(const std::exception& error) {
    return error.what();
}

// The first-install listener of Nginx: Homebrew's service command must be the keg's own server, then the
// fresh main file gets its listener on 127.0.0.1:`port`. Returns the line for the sink.
std::string configureFreshNginx(const Stack& stack, const Brew& brew, const Formula& formula,
                                const Installation& installation, const std::string& configuration, int port) {
    const std::optional<std::vector<std::string>> run =
        formula.service ? formula.service->run : std::optional<std::vector<std::string>>();
    // Both paths are resolved first, because Homebrew reaches its kegs through links and two
    // different texts can name one binary. The tests before the comparison ensure that front() has
    // an element to return.
    if (!installation.serviceExecutable || !run || run->empty() ||
        canonical(run->front()) != canonical(*installation.serviceExecutable)) {
        throw FenmarlError("Homebrew’s Nginx service command could not be verified.");
    }
    const NginxContext context = stack.services.nginxContext(*installation.serviceExecutable, brew, *run);
    const NginxInstallDefaults defaults(stack.provider.runner(), stack.store);
    const std::optional<std::string> saved = defaults.apply(configuration, context, port);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    // No saved path means there is no original to mention, so the line speaks only of a verified
    // listener.
    if (!saved) {
        return "Verified Nginx’s local listener at " + address + ".";
    }
    return "Configured Nginx at " + address + ". Original saved to " + *saved + ".";
}

} // namespace

// With a reviewedPrefix the call carries out a previewed plan and stops when the prefix or the
// Nginx state no longer agrees with it; without one those two comparisons are skipped. The result
// follows the order of the target rows. It is returned only when every row passed, so a partial
// success arrives as an exception.
std::vector<Installation> PackageInstall::installPackages(const Stack& stack, const std::vector<CatalogEntry>& entries,
                                                          const std::optional<std::string>& reviewedPrefix,
                                                          std::optional<int> nginxHTTPPort, LineSink output) {
    const HomebrewProvider& provider = stack.provider;

    // The gate: nothing below changes the machine until every check passed.
    const InstallTargets targets = PackagePreview::installTargets(provider, entries);
    const Brew& brew = targets.brew;
    if (reviewedPrefix && *reviewedPrefix != brew.prefix) {
        throw FenmarlError("The Homebrew prefix changed. Preview the setup again.");
    }
    // The install command below depends on --formula, so this is settled before anything is
    // changed.
    if (!provider.flags(brew, {"install"}, "--formula")) {
        throw FenmarlError("The local Homebrew install interface could not be verified.");
    }
    checkBuildTools(provider.runner());
    for (const CatalogEntry& row : targets.rows) {
        send(output, "Install " + PackagePreview::coreName(row.formula) + " into " + brew.prefix +
                         ". Planned version " + row.version + ".");
    }

    // Holds the configuration path only when Nginx is among the rows and has no configuration yet.
    // It has to be determined before the install, because afterwards the file that Homebrew puts
    // in place could not be told from one the user already had.
    std::optional<std::string> fresh;
    const int port = nginxHTTPPort.value_or(defaultNginxPort);
    const bool nginx = std::any_of(targets.rows.begin(), targets.rows.end(),
                                   [](const CatalogEntry& row) { return row.formula == "nginx"; });
    if (nginx) {
        fresh = NginxInstallDefaults::freshConfiguration(brew);
        // A reviewed plan carries a port exactly when the preview found no configuration.
        if (reviewedPrefix && fresh.has_value() != nginxHTTPPort.has_value()) {
            throw FenmarlError("The existing Nginx configuration changed. Preview the setup again.");
        }
        // An existing configuration keeps its own listener, so the port is judged only when it
        // will really be written.
        if (fresh) {
            LocalHTTPPort::requireUnprivilegedAccess(port);
        }
    }

    // The same names serve the install and the later query, so the answer covers exactly what was
    // asked for.
    std::vector<std::string> names;
    for (const CatalogEntry& row : targets.rows) {
        names.push_back(PackagePreview::coreName(row.formula));
    }
    std::vector<std::string> arguments{"install", "--formula"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    const CommandResult installed = provider.command(brew, arguments, std::nullopt, output);

    // From here on Homebrew has run: every row is verified and reported, and nothing is undone.
    std::vector<std::string> failures;
    // A failed command does not end the call, since some of the packages may be in place and the
    // rows are still worth checking. require is called for the exception it throws, whose message
    // becomes the first failure. That entry stays even if each row then passes, so the call still
    // throws.
    if (installed.code != 0) {
        try {
            installed.require("Install selected Homebrew packages");
        } catch (const FenmarlError& error) {
            failures.push_back(error.message());
        }
    }

    std::vector<std::string> query{"info", "--json=v2", "--formula"};
    query.insert(query.end(), names.begin(), names.end());
    FormulaResponse response;
    // All rows are checked against this one answer. Without it none of them can be, which is why
    // this failure ends the call at once.
    try {
        response = provider.json<FormulaResponse>(brew, query, HomebrewProvider::queryTimeout);
    } catch (const std::exception& error) {
        failures.push_back(describe(error));
        // Homebrew may have installed them all the same: each one stays named as unverified.
        for (const CatalogEntry& row : targets.rows) {
            failures.push_back(row.formula + " · The installed executable could not be verified.");
        }
        throw FenmarlError(joinedLines(failures));
    }

    std::vector<Installation> result;
    for (const CatalogEntry& row : targets.rows) {
        try {
            const Formula* formula = coreFormula(response, row.formula);
            const std::optional<Installation> installation =
                formula != nullptr ? provider.installation(*formula, brew) : std::nullopt;
            if (!installation || !installation->executable) {
                throw FenmarlError("The installed executable could not be verified.");
            }
            const std::optional<std::string> version = baseVersion(installation->version);
            // The revision suffix is left out of the comparison: a planned "1.2.3" accepts an
            // installed "1.2.3_1" but not "1.2.4". An absent base version compares unequal and is
            // refused too.
            if (version != row.version) {
                throw FenmarlError("Installed " + installation->version + ". The reviewed version was " + row.version +
                                   ".");
            }
            // Running the binary shows that it starts, not merely that it exists. A failing run
            // throws and becomes this row's failure.
            const std::string versionLine = versionOutput(provider.runner(), *installation);
            send(output, "Verified " + *installation->executable + " · " + versionLine);
            if (row.formula == "nginx") {
                if (fresh) {
                    // The package is already installed here, so a listener error is reworded to
                    // say so and to name the place to look. The outer handler then puts "nginx · "
                    // in front and goes on with the next row.
                    try {
                        send(output, configureFreshNginx(stack, brew, *formula, *installation, *fresh, port));
                    } catch (const std::exception& error) {
                        throw FenmarlError("Nginx " + installation->version +
                                           " installed. Review its listener in Services → Config. " + describe(error));
                    }
                } else {
                    send(output, "Nginx’s existing configuration is available in Services → Config.");
                }
            }
            // Reached only when every check of the row has passed. If another row fails, the
            // collected list is dropped by the throw below.
            result.push_back(*installation);
        } catch (const std::exception& error) {
            failures.push_back(row.formula + " · " + describe(error));
        }
    }
    if (!failures.empty()) {
        throw FenmarlError(joinedLines(failures));
    }
    return result;
}

// There is no reviewed plan here, so the prefix and plan comparisons do not apply. The default
// port takes effect only if the entry is Nginx without a configuration.
Installation PackageInstall::install(const Stack& stack, const CatalogEntry& entry, LineSink output) {
    const std::vector<Installation> installed =
        installPackages(stack, {entry}, std::nullopt, defaultNginxPort, std::move(output));
    if (installed.empty()) {
        // Calling front() on an empty vector is undefined, so an empty result has to end here.
        throw FenmarlError("The installed package could not be verified.");
    }
    return installed.front();
}

void PackageInstall::checkBuildTools(const CommandRunner& runner) {
    // xcode-select -p prints the active developer folder and fails when there is none, so its exit
    // code is enough and the output is not read.
    const CommandResult result = runner.run(runner.paths().xcodeSelect, {"-p"}, {}, std::nullopt, buildToolsTimeout,
                                            probeLimit, nullptr, std::nullopt);
    if (result.code != 0 || result.timedOut) {
        throw FenmarlError("Install Apple’s Command Line Tools with xcode-select --install, then refresh discovery.");
    }
}

// Returns the first line the program prints about its version. It throws when there is no
// executable or the run does not succeed, which installPackages relies on as its start test.
std::string PackageInstall::versionOutput(const CommandRunner& runner, const Installation& installation) {
    if (!installation.executable) {
        throw FenmarlError("The installed executable is unavailable.");
    }
    // Nginx and Apache take the short -v for this and do not know --version.
    const bool shortFlag = installation.component == Component::nginx || installation.component == Component::apache;
    const std::string flag = shortFlag ? "-v" : "--version";
    CommandResult result;
    // Composer is a PHP script, so it is started through the PHP of its own Homebrew prefix
    // instead of whichever php the environment would offer. Without a known brew it is run
    // directly like the other programs.
    if (installation.component == Component::composer && installation.brew) {
        result = runner.run(installation.brew->prefix + "/opt/php/bin/php", {*installation.executable, "--version"}, {},
                            std::nullopt, versionTimeout, probeLimit, nullptr, std::nullopt);
    } else {
        result = runner.run(*installation.executable, {flag}, {}, std::nullopt, versionTimeout, probeLimit, nullptr,
                            std::nullopt);
    }
    result.require("Execute installed " + title(installation.component) + " binary");
    // Nginx prints its version on the error stream and others use standard output, so both are
    // joined before the first line is taken. Without a line feed find returns npos and substr
    // keeps the whole text.
    const std::string combined = result.stdout + result.stderr;
    return Redaction::clean(combined.substr(0, combined.find('\n')));
}

// ---- The facade's members ------------------------------------------------------------------------

std::vector<Installation> Stack::installPackages(const std::vector<CatalogEntry>& entries,
                                                 const std::optional<std::string>& reviewedPrefix,
                                                 std::optional<int> nginxHTTPPort, LineSink output) const {
    return PackageInstall::installPackages(*this, entries, reviewedPrefix, nginxHTTPPort, std::move(output));
}

Installation Stack::install(const CatalogEntry& entry, LineSink output) const {
    return PackageInstall::install(*this, entry, std::move(output));
}

void Stack::checkBuildTools() const {
    PackageInstall::checkBuildTools(provider.runner());
}

std::string Stack::versionOutput(const Installation& installation) const {
    return PackageInstall::versionOutput(provider.runner(), installation);
}

} // namespace fenmarl
