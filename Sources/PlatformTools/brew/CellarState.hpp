#pragma once

#include "FormulaTable.hpp"
#include "Homebrew.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fenmarl::brewtool {

// What is installed, read from disk as Homebrew reads it: a version folder of the Cellar counts only
// when it holds INSTALL_RECEIPT.json; the linked keg is the target of var/homebrew/linked/<name>,
// a pin is the entry var/homebrew/pinned/<name>.
struct CellarState {
    Homebrew homebrew;

    // Receipted versions of one formula, oldest first.
    std::vector<std::string> installedVersions(const std::string& formula) const;
    // Formula folders of the Cellar that hold at least one receipted version, sorted by name.
    std::vector<std::string> installedFormulae() const;
    std::optional<std::string> linkedVersion(const std::string& formula) const;
    bool pinned(const std::string& formula) const;
    // The receipt of one keg; an empty object when it is empty or not JSON.
    Json receipt(const std::string& formula, const std::string& version) const;
    // Installed, and no installed version is at least the table's current version.
    bool outdated(const Json& formula) const;
};

} // namespace fenmarl::brewtool
