#pragma once

#include "FenmarlCore/Models/Component.hpp"
#include "FenmarlCore/Models/Service.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fenmarl {

// One Homebrew installation. Records refer to it by its prefix.
struct Brew {
    std::string path;         // the brew executable
    std::string prefix;       // the folder holding "Cellar" and "opt"
    std::string architecture; // "arm64" or "x86_64"

    const std::string& id() const { return prefix; }
    // Exactly "arm64" (case-sensitive).
    bool native() const { return architecture == "arm64"; }

    bool operator==(const Brew&) const = default;
};

// One installed tool found by discovery. The first eleven fields are fixed when the record is built; the
// last five are filled in or revised by discovery and service inspection. Equality covers every field, so
// code looking for the same tool compares `id()`, and code looking for any change compares whole records.
struct Installation {
    Component component = Component::nginx;
    std::string formula;      // the formula name, or the component's raw value outside Homebrew
    std::string providerID;   // the Homebrew prefix, or the executable's path outside Homebrew
    std::string providerName; // "Homebrew" or the other stack's name
    std::optional<std::string> architecture;
    std::string version; // "Unknown" for a tool outside Homebrew whose version could not be read
    std::vector<std::string> versions;
    std::optional<std::string> executable;
    std::optional<std::string> serviceExecutable;
    std::string stableRoot; // the "opt" link when it points at an installed version, else the Cellar folder
    std::optional<Brew> brew;
    std::vector<std::string> configuration;
    std::vector<std::string> logPaths;
    std::optional<std::string> dataDirectory;
    std::optional<std::string> endpoint; // a socket path, listening address or configured port
    std::optional<Service> service;

    // providerID ":" formula: the text every other record holds to refer to this installation.
    std::string id() const { return providerID + ":" + formula; }

    bool operator==(const Installation&) const = default;
};

// An installable formula of a supported component.
struct CatalogEntry {
    Component component = Component::nginx;
    std::string formula;
    std::string version;
    std::vector<std::string> dependencies;
    bool deprecated = false;
    bool kegOnly = false;
    std::optional<std::string> dataDirectory;

    const std::string& id() const { return formula; }

    bool operator==(const CatalogEntry&) const = default;
};

// A previewed install of packages into one Homebrew, shown for review before anything is installed.
struct PackageInstallPlan {
    std::vector<CatalogEntry> packages;
    std::string prefix;
    std::string output; // the dry run shown for review
    std::optional<int> nginxHTTPPort;
};

// An available upgrade of one installation.
struct Update {
    std::string installationID;
    std::vector<std::string> before;
    std::string available;
    bool pinned = false;

    const std::string& id() const { return installationID; }

    bool operator==(const Update&) const = default;
};

} // namespace fenmarl
