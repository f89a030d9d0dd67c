/*
 * Turns an installation record into the texts, colours and path lists the inspector displays, and
 * the model's state into rules for disabling buttons. The functions keep no state between calls
 * and do not change their arguments, and absent optionals select a fallback or an empty result.
 * The companion tools also depend on the disk, which is looked at again on each call. The blocking
 * rule for changes builds on the one for reading.
 */
#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectorRules.hpp"

#include <unistd.h>

#include <sys/stat.h>

#include <QFileInfo>
#include <QUrl>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"

namespace fenmarl {
namespace {

// stat follows symbolic links, so a link to a regular file passes. The regular file test keeps out
// directories, whose execute bit means permission to enter them. A failed stat counts as not
// executable.
bool isExecutableFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool discoveryOnlyComponent(Component component) {
    switch (component) {
    case Component::mysql:
    case Component::mariadb:
    case Component::percona:
    case Component::postgresql:
    case Component::apache:
    case Component::nginx:
    case Component::php:
        return true;
    case Component::python:
    case Component::perl:
    case Component::composer:
        break;
    }
    return false;
}

} // namespace

QString inspectorTitle(const Installation& installation) {
    // The presence of a service record decides, not its state: a PHP installation whose service is
    // stopped is still titled PHP-FPM.
    const QString name = installation.component == Component::php && installation.service
                             ? QStringLiteral("PHP-FPM")
                             : QString::fromStdString(title(installation.component));
    return name + QLatin1Char(' ') + QString::fromStdString(installation.version);
}

InspectorPill inspectorPill(const Installation& installation) {
    if (!installation.service) {
        return {QStringLiteral("Discovered installation"), AppColors::link(), SymbolName("circle.dotted")};
    }
    const ServiceState state = installation.service->state;
    const QString text = QString::fromStdString(rawValue(state));
    switch (state) {
    case ServiceState::stopped:
        return {text, Tint::secondary(), SymbolName("circle.fill")};
    case ServiceState::starting:
    case ServiceState::running:
        return {text, AppColors::link(), SymbolName("circle.fill")};
    case ServiceState::ready:
        return {text, AppColors::positive(), SymbolName("circle.fill")};
    case ServiceState::failed:
        return {text, AppColors::danger(), SymbolName("circle.fill")};
    // Unhealthy and unknown leave the switch and share the warning colour below.
    case ServiceState::unhealthy:
    case ServiceState::unknown:
        break;
    }
    return {text, AppColors::warning(), SymbolName("circle.fill")};
}

// The first matching case wins. Without a Homebrew record, database servers, web servers and PHP
// get the discovery notice, while Python, Perl and Composer get none. With a record, an
// architecture other than arm64 gives the notice whatever the component. The service is not tested
// here, so that condition is the caller's to apply.
std::optional<QString> serviceNotice(const Installation& installation) {
    const QString discoveryOnly = QStringLiteral("Discovery only for this installation.");
    if (!installation.brew) {
        return discoveryOnlyComponent(installation.component) ? std::optional(discoveryOnly) : std::nullopt;
    }
    if (installation.brew->architecture != "arm64") {
        return discoveryOnly;
    }
    const Component component = installation.component;
    const bool homebrewManaged = component == Component::apache || component == Component::postgresql ||
                                 isMySQLFamily(component);
    if (homebrewManaged && ComponentRules::supportsInstallation(installation.formula) &&
        !ComponentRules::supportsService(installation.formula)) {
        return QStringLiteral("Package installed through Homebrew. Manage its service through Homebrew.");
    }
    return std::nullopt;
}

QString startupText(StartupPolicy policy) {
    return QString::fromStdString(rawValue(policy));
}

std::vector<PathBlock> executableBlocks(const Installation& installation) {
    const bool php = installation.component == Component::php;
    std::vector<PathBlock> blocks;
    if (installation.executable) {
        blocks.push_back({php ? QStringLiteral("PHP CLI executable") : QStringLiteral("Executable"),
                          *installation.executable});
    }
    // Comparing the optionals also covers a missing command-line executable: an empty optional
    // differs from a set one, so the server's path is then listed alone. Equal paths give a single
    // block.
    if (installation.serviceExecutable && installation.serviceExecutable != installation.executable) {
        blocks.push_back({php ? QStringLiteral("PHP-FPM executable") : QStringLiteral("Server executable"),
                          *installation.serviceExecutable});
    }
    return blocks;
}

std::vector<PathBlock> companionTools(const Installation& installation) {
    std::vector<std::string> names;
    if (installation.component == Component::php) {
        names = {"php-config", "phpize"};
    } else if (installation.component == Component::mysql) {
        names = {"mysqldump"};
    }
    std::vector<PathBlock> tools;
    for (const std::string& name : names) {
        // A stable root of /opt/php gives /opt/php/bin/php-config, then /opt/php/bin/phpize. A
        // tool that fails the test is left out without a notice.
        const std::string path = installation.stableRoot + "/bin/" + name;
        if (isExecutableFile(path)) {
            tools.push_back({QString::fromStdString(name), path});
        }
    }
    return tools;
}

std::optional<Update> firstUpdate(const std::vector<Update>& updates, const Installation& installation) {
    const std::string id = installation.id();
    for (const Update& update : updates) {
        if (update.installationID == id) {
            return update;
        }
    }
    return std::nullopt;
}

std::string logServiceName(const Installation& installation) {
    return installation.component == Component::php ? std::string("PHP-FPM") : title(installation.component);
}

// The path is taken literally, so a # or % in a file name is kept. /etc/nginx/nginx.conf gives
// nginx.conf, and a path ending in a slash gives an empty text.
QString lastPathComponent(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path)).fileName();
}

// Includes the reading rule, so whatever disables a reading control disables a changing one too.
bool changingActionBlocked(const WorkspaceModel& model) {
    return readingActionBlocked(model) || model.stateIssue().has_value() || model.runsAsRoot();
}

bool readingActionBlocked(const WorkspaceModel& model) {
    return model.operation().has_value() || model.scanning();
}

} // namespace fenmarl
