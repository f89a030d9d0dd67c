#include "Arguments.hpp"
#include "CellarState.hpp"
#include "Commands.hpp"
#include "Files.hpp"
#include "FormulaTable.hpp"
#include "ServicePlist.hpp"
#include "ToolError.hpp"

#include <iomanip>
#include <iostream>
#include <set>

namespace fenmarl::brewtool {

namespace {

Json optionalText(const Json& service, const char* key) {
    const auto it = service.find(key);
    return it != service.end() && it->is_string() ? *it : Json(nullptr);
}

// Until the launchd stand-in runs services, every service is what Homebrew reports for one that
// was never registered: not loaded, not running, status "none".
Json serviceRow(const Json& formula, const Homebrew& homebrew) {
    const std::string name = formulaName(formula);
    const Json service = withPrefix(*serviceDefinition(formula), homebrew.prefix);
    const std::string plist = homebrew.opt(name) + "/" + servicePlistName(name);
    return Json{{"name", name},
                {"service_name", serviceLabel(name)},
                {"running", false},
                {"loaded", false},
                {"schedulable", false},
                {"pid", nullptr},
                {"exit_code", nullptr},
                {"user", nullptr},
                {"status", "none"},
                {"file", exists(plist) ? Json(plist) : Json(nullptr)},
                {"registered", false},
                {"log_path", optionalText(service, "log_path")},
                {"error_log_path", optionalText(service, "error_log_path")}};
}

int listServices(const Homebrew& homebrew, const std::vector<std::string>& arguments) {
    const Arguments parsed = parseArguments(arguments, {"--json", "--debug", "--verbose", "--quiet"}, {});
    if (!parsed.names.empty()) {
        throw ToolError("invalid argument: " + parsed.names.front());
    }
    const FormulaTable table = FormulaTable::load(homebrew.formulaTable());
    const CellarState cellar{homebrew};
    Json rows = Json::array();
    for (const auto& name : cellar.installedFormulae()) {
        const Json* formula = table.findExact(name);
        if (formula != nullptr && serviceDefinition(*formula) != nullptr) {
            rows.push_back(serviceRow(*formula, homebrew));
        }
    }
    if (parsed.has("--json")) {
        std::cout << rows.dump(2) << "\n";
        return 0;
    }
    if (rows.empty()) {
        std::cerr << "Warning: No services available to control with `brew services`\n";
        return 0;
    }
    std::size_t width = 4;
    for (const auto& row : rows) {
        width = std::max(width, row["name"].get<std::string>().size());
    }
    std::cout << std::left << std::setw(static_cast<int>(width)) << "Name"
              << " Status User File\n";
    for (const auto& row : rows) {
        std::cout << std::left << std::setw(static_cast<int>(width)) << row["name"].get<std::string>() << " none\n";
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
    static const std::set<std::string> laterSubcommands = {"info", "run",     "start",  "stop",
                                                           "kill", "restart", "cleanup"};
    if (laterSubcommands.count(subcommand) != 0) {
        throw ToolError("brew services " + subcommand +
                        " is not available yet: this machine has no launchd stand-in to run Homebrew's services.");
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
