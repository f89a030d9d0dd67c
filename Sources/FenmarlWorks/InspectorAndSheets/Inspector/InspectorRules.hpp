#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlWorks/Widgets/Symbol.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {

class WorkspaceModel;

// What the inspector shows of one installation, decided from its record alone (and the file system
// for the companion tools), so the column and its tests share one set of rules.

// "PHP-FPM" for a PHP installation with a service, else the tool's title; a space; the version.
QString inspectorTitle(const Installation& installation);

struct InspectorPill {
    QString text;
    Tint tint;
    std::optional<SymbolName> symbol;
};
// The service's state, or "Discovered installation" with a dotted circle when it has none.
InspectorPill inspectorPill(const Installation& installation);

// The blue notice shown in place of the service block of an installation without a service, or none.
std::optional<QString> serviceNotice(const Installation& installation);

// "On demand", "At login", "At boot", "Unknown".
QString startupText(StartupPolicy policy);

struct PathBlock {
    QString label;
    std::string path;
    bool operator==(const PathBlock&) const = default;
};
// The executables worth listing: the command-line one, and the server's when it is another file.
std::vector<PathBlock> executableBlocks(const Installation& installation);
// php-config and phpize for PHP, mysqldump for MySQL, each only where an executable file of that
// name sits in the stable root's bin folder now.
std::vector<PathBlock> companionTools(const Installation& installation);

// The first available update of the installation in the snapshot, or none.
std::optional<Update> firstUpdate(const std::vector<Update>& updates, const Installation& installation);

// The name the log reader reports the log under: "PHP-FPM" for any PHP installation, else the title.
std::string logServiceName(const Installation& installation);
// The last component of a path, as a file URL of it names it.
QString lastPathComponent(const std::string& path);

// A control that stores a review or starts a change: disabled while busy, with unreadable
// preferences, or as root.
bool changingActionBlocked(const WorkspaceModel& model);
// A control that only reads: disabled while an operation or a discovery runs.
bool readingActionBlocked(const WorkspaceModel& model);

} // namespace fenmarl
