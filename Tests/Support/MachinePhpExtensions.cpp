/*
 * Builds a test's own PHP ini folders from links to Debian's module files and points the php
 * formula at them. The constructor links what is enabled less the withheld names, enable adds a
 * link later, and formulaTable returns the table that names both folders.
 */
#include "Support/MachinePhpExtensions.hpp"

#include "Support/HomebrewFixture.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace fenmarl::testing {

namespace {

namespace fs = std::filesystem;

// Debian's name for the module file an enabled "<priority>-<module>.ini" links to.
std::string moduleFile(const std::string& name) {
    // "20-intl.ini" becomes "intl.ini" in the modules folder; a name without a dash is kept whole,
    // because npos + 1 wraps to 0.
    return std::string(MachinePhpExtensions::debianModules) + "/" + name.substr(name.find('-') + 1);
}

} // namespace

MachinePhpExtensions::MachinePhpExtensions(std::string folder, std::vector<std::string> withheld)
    : folder_(std::move(folder)) {
    for (const char* sapi : {"cli", "fpm"}) {
        const std::string own = folder_ + "/" + sapi + "/conf.d";
        fs::create_directories(own);
        for (const auto& entry : fs::directory_iterator(std::string("/etc/php/8.2/") + sapi + "/conf.d")) {
            const std::string name = entry.path().filename();
            if (std::find(withheld.begin(), withheld.end(), name) == withheld.end()) {
                fs::create_symlink(moduleFile(name), own + "/" + name);
            }
        }
    }
}

void MachinePhpExtensions::enable(const std::string& name) const {
    for (const std::string& own : {cli(), fpm()}) {
        // Throws when the link already exists, so the name must be one that was withheld.
        fs::create_symlink(moduleFile(name), own + "/" + name);
    }
}

std::string MachinePhpExtensions::formulaTable() const {
    nlohmann::ordered_json table = nlohmann::ordered_json::parse(readFile(defaultFormulaTablePath()));
    for (auto& formula : table.at("formulae")) {
        if (formula.at("name") == "php") {
            formula["keg"]["wrappers"]["bin/php"]["machine_ini"] = cli();
            formula["keg"]["wrappers"]["sbin/php-fpm"]["machine_ini"] = fpm();
        }
    }
    return table.dump(2);
}

bool listsModule(const std::string& modules, const std::string& module) {
    // The newline put in front lets the first line match, and the newlines around the name keep
    // "xml" from matching "xmlreader".
    return ("\n" + modules).find("\n" + module + "\n") != std::string::npos;
}

} // namespace fenmarl::testing
