#pragma once

#include <optional>
#include <string>

#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"

namespace fenmarl {

class WorkspaceModel;

// What the details of one catalog entry show besides the entry itself; the pane is built again
// whenever one of these changes.
struct PackageDetailFacts {
    // The first native Homebrew's prefix.
    std::optional<std::string> prefix;
    // Installed in a native Homebrew: the plan gives way to a pointer to Updates.
    bool installed = false;
    // The caller goes on with the installed entry (the database sheet's PostgreSQL).
    bool continuesAfterInstall = false;

    bool operator==(const PackageDetailFacts&) const = default;
};

// The install sheet's details of the chosen formula: its title and version, its Homebrew name and
// prefix, what installing it implies, and its package plan (or, when installed, where to look for
// changes instead).
class PackageDetails : public Panel {
    Q_OBJECT
public:
    static constexpr int spacing = 10;
    static constexpr int padding = 14;
    static constexpr int dependenciesHeight = 68;

    PackageDetails(WorkspaceModel& model, CatalogEntry entry, PackageDetailFacts facts, QWidget* parent = nullptr);

    const CatalogEntry& entry() const { return entry_; }
    const PackageDetailFacts& facts() const { return facts_; }

private:
    CatalogEntry entry_;
    PackageDetailFacts facts_;
};

} // namespace fenmarl
