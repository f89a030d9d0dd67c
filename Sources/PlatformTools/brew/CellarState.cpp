/*
 * Answers questions about installed kegs by reading the Cellar and the link and pin records afresh
 * on each call, so nothing is cached between calls. The receipt file decides what counts as
 * installed: installedVersions filters on it, and installedFormulae and outdated build on that
 * filtered list.
 */
#include "CellarState.hpp"

#include "Files.hpp"
#include "ToolError.hpp"
#include "Version.hpp"

#include <algorithm>

namespace fenmarl::brewtool {

std::vector<std::string> CellarState::installedVersions(const std::string& formula) const {
    std::vector<std::string> versions;
    for (const auto& entry : listDirectory(homebrew.rack(formula))) {
        if (!entry.empty() && entry[0] != '.' && entryExists(homebrew.keg(formula, entry) + "/INSTALL_RECEIPT.json")) {
            versions.push_back(entry);
        }
    }
    // The names arrive in text order, which would put 1.10 before 1.9; versions that compare equal
    // keep that order.
    std::stable_sort(versions.begin(), versions.end(),
                     [](const std::string& a, const std::string& b) { return compareVersions(a, b) < 0; });
    return versions;
}

std::vector<std::string> CellarState::installedFormulae() const {
    std::vector<std::string> names;
    for (const auto& entry : listDirectory(homebrew.cellar())) {
        if (!entry.empty() && entry[0] != '.' && !installedVersions(entry).empty()) {
            names.push_back(entry);
        }
    }
    return names;
}

std::optional<std::string> CellarState::linkedVersion(const std::string& formula) const {
    const std::string target = readLink(homebrew.linkedRecord(formula));
    // A link whose keg is gone still has a target, so the second test, which follows the link,
    // makes it count as unlinked.
    if (target.empty() || !exists(homebrew.linkedRecord(formula))) {
        return std::nullopt;
    }
    return baseName(target);
}

bool CellarState::pinned(const std::string& formula) const {
    return entryExists(homebrew.pinnedRecord(formula));
}

Json CellarState::receipt(const std::string& formula, const std::string& version) const {
    try {
        Json parsed = Json::parse(readTextFile(homebrew.keg(formula, version) + "/INSTALL_RECEIPT.json"));
        // Callers look keys up in the result, so valid JSON of another kind, such as a list, also
        // becomes an empty object.
        return parsed.is_object() ? parsed : Json::object();
    } catch (const Json::exception&) {
        return Json::object();
    } catch (const ToolError&) {
        return Json::object();
    }
}

bool CellarState::outdated(const Json& formula) const {
    const auto current = packageVersion(formula);
    const auto versions = installedVersions(formulaName(formula));
    if (!current || versions.empty()) {
        return false;
    }
    // The last version is the highest, so if it is behind, all the others are too.
    return compareVersions(versions.back(), *current) < 0;
}

} // namespace fenmarl::brewtool
