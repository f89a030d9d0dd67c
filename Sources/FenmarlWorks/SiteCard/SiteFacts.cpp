/*
 * Turns a site and the model's current data into the texts and values the card displays. Nothing
 * is cached, so callers see new data by calling again. For the database, a structured link takes
 * precedence over the older endpoint text in the title and the endpoint alike, which keeps the two
 * in agreement.
 */
#include "FenmarlWorks/SiteCard/SiteFacts.hpp"

#include <QStringList>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {

std::optional<SiteStarter> siteFramework(const WorkspaceModel& model, const Project& project) {
    // A recorded framework wins even when discovery found a different one.
    if (project.phpFramework) {
        return project.phpFramework;
    }
    const auto& discovered = model.discoveredSiteStarters();
    if (const auto found = discovered.find(project.id); found != discovered.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::optional<Installation> sitePHP(const WorkspaceModel& model, const Project& project) {
    // Returns a copy of the first match, so the result does not depend on the snapshot staying
    // alive.
    for (const Installation& installation : model.snapshot().installed) {
        if (installation.id() == project.phpID) {
            return installation;
        }
    }
    return std::nullopt;
}

QString siteAddressText(const Project& project) {
    return QString::fromStdString(project.hostname) + QLatin1Char(':') + QString::number(project.httpPort);
}

QString phpText(const std::optional<Installation>& php) {
    return php ? QStringLiteral("PHP ") + QString::fromStdString(php->version) : QStringLiteral("PHP unavailable");
}

QString databaseTitle(const Project& project) {
    // The name is optional: an engine titled "MySQL" with the name "shop" gives "MySQL · shop",
    // and without a name just "MySQL".
    if (const auto& link = project.databaseLink) {
        QString text = QString::fromStdString(title(link->engine));
        if (link->name) {
            text += QStringLiteral(" · ") + QString::fromStdString(*link->name);
        }
        return text;
    }
    // Tested before the raw field, since the last fallback treats any endpoint text still present
    // as needing review.
    if (project.legacyDatabaseEndpoint()) {
        return QStringLiteral("Database endpoint");
    }
    return project.databaseEndpoint ? QStringLiteral("Database link needs review")
                                    : QStringLiteral("No database linked");
}

std::optional<ProductMark> databaseMark(const Project& project) {
    if (!project.databaseLink) {
        return std::nullopt;
    }
    return productMarkFromRawValue(rawValue(project.databaseLink->engine));
}

std::optional<QString> databaseEndpointText(const Project& project) {
    if (project.databaseLink) {
        return QString::fromStdString(project.databaseLink->endpoint);
    }
    if (const auto legacy = project.legacyDatabaseEndpoint()) {
        return QString::fromStdString(*legacy);
    }
    return std::nullopt;
}

// An endpoint "localhost:3306" with the user "app" gives "localhost:3306 · User app". The user
// comes only from a link, so an older endpoint text stands alone.
QString databaseDetail(const Project& project) {
    QStringList parts;
    if (const auto endpoint = databaseEndpointText(project)) {
        parts << *endpoint;
    }
    if (project.databaseLink && project.databaseLink->username) {
        parts << QStringLiteral("User ") + QString::fromStdString(*project.databaseLink->username);
    }
    return parts.join(QStringLiteral(" · "));
}

} // namespace fenmarl
