#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fenmarl {

// Homebrew's own JSON answers, read only. Fields carry brew's snake_case key names; a required key must be
// present with its JSON type, an optional one is absent when missing or null, other keys are ignored, and
// any mismatch fails the whole document (HomebrewProvider::json turns that into its one sentence).

// The service block of a formula.
struct FormulaService {
    std::optional<std::vector<std::string>> run; // the service's program and arguments
    std::optional<std::string> log_path;
    std::optional<std::string> error_log_path;
    std::optional<std::string> working_dir;

    bool operator==(const FormulaService&) const = default;
};

// One formula of brew's version-2 formula information.
struct Formula {
    struct Versions {
        std::optional<std::string> stable;
        bool operator==(const Versions&) const = default;
    };
    // One installed version; also the name of its folder under the Cellar.
    struct Keg {
        std::string version;
        bool operator==(const Keg&) const = default;
    };

    std::string name;
    std::optional<std::string> tap;
    Versions versions;
    std::optional<std::vector<Keg>> installed;
    std::optional<std::string> linked_keg;
    std::optional<std::vector<std::string>> versioned_formulae;
    std::optional<std::vector<std::string>> dependencies;
    std::optional<std::vector<std::string>> recommended_dependencies;
    std::optional<std::vector<std::string>> build_dependencies;
    std::optional<bool> disabled;
    std::optional<bool> deprecated;
    std::optional<bool> keg_only;
    std::optional<FormulaService> service;

    // The data directory the formula's own service passes to its server: "-D" of a PostgreSQL run list,
    // "--datadir" of a MySQL-family one; none for every other formula or without a run list.
    std::optional<std::string> dataDirectory() const;

    bool operator==(const Formula&) const = default;
};

// brew info --json=v2 ... --formula
struct FormulaResponse {
    std::vector<Formula> formulae;
    bool operator==(const FormulaResponse&) const = default;
};

// One row of brew services list --json.
struct BrewService {
    std::string name;
    std::optional<std::string> service_name;
    std::optional<bool> running;
    std::optional<bool> loaded;
    std::optional<bool> registered;
    std::optional<std::int64_t> pid;
    std::optional<std::int64_t> exit_code;
    std::optional<std::string> status;
    std::optional<std::string> log_path;
    std::optional<std::string> error_log_path;

    bool operator==(const BrewService&) const = default;
};

// brew outdated --json=v2 --formula
struct BrewOutdated {
    struct Item {
        std::string name;
        std::vector<std::string> installed_versions;
        std::string current_version;
        std::optional<bool> pinned;
        bool operator==(const Item&) const = default;
    };

    std::vector<Item> formulae;
    bool operator==(const BrewOutdated&) const = default;
};

// Strict readers for `json.get<T>()`; each throws on the first key that breaks the rules above. A top-level
// array of service rows reads as std::vector<BrewService> through nlohmann's own array conversion, which
// refuses anything but an array.
void from_json(const nlohmann::json& json, FormulaService& service);
void from_json(const nlohmann::json& json, Formula::Versions& versions);
void from_json(const nlohmann::json& json, Formula::Keg& keg);
void from_json(const nlohmann::json& json, Formula& formula);
void from_json(const nlohmann::json& json, FormulaResponse& response);
void from_json(const nlohmann::json& json, BrewService& service);
void from_json(const nlohmann::json& json, BrewOutdated::Item& item);
void from_json(const nlohmann::json& json, BrewOutdated& outdated);

} // namespace fenmarl
