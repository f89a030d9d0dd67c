/*
 * Decides which database engine the sheet opens with, what its fields hold at first and when it
 * may be submitted. The functions work only on their arguments and keep no state. Installed
 * packages and the catalog together decide which servers are usable, and initialInput lets a link
 * stored in the project override that choice.
 */
#include "FenmarlWorks/SiteDatabaseSheet/DatabaseSheetRules.hpp"

#include <algorithm>

namespace fenmarl {
namespace {

bool blank(QChar character) {
    return character == u' ' || character == u'\t';
}

// Also true for an engine without a server component, since serverMissing is false there. Callers
// must check server(engine) first, as openingEngine does.
bool serverInstalled(DatabaseEngine engine, const std::vector<Installation>& installed) {
    return !serverMissing(engine, installed);
}

} // namespace

// An empty catalog counts as offering each engine that has a server component, so an unfilled
// catalog rules nothing out. offeredServers takes the opposite view and lists nothing then.
bool serverOffered(DatabaseEngine engine, const std::vector<CatalogEntry>& catalog) {
    const std::optional<Component> component = server(engine);
    return component && (catalog.empty() || std::any_of(catalog.begin(), catalog.end(), [&](const CatalogEntry& entry) {
                             return entry.component == *component;
                         }));
}

std::vector<DatabaseEngine> offeredServers(const std::vector<CatalogEntry>& catalog) {
    std::vector<DatabaseEngine> engines;
    for (const DatabaseEngine engine : allDatabaseEngines()) {
        if (server(engine) && !catalog.empty() && serverOffered(engine, catalog)) {
            engines.push_back(engine);
        }
    }
    return engines;
}

DatabaseEngine openingEngine(const std::vector<Installation>& installed, const std::vector<CatalogEntry>& catalog) {
    const auto usable = [&](DatabaseEngine engine) {
        return server(engine) && (serverInstalled(engine, installed) || serverOffered(engine, catalog));
    };
    if (usable(DatabaseEngine::mysql)) {
        return DatabaseEngine::mysql;
    }
    const std::vector<DatabaseEngine> engines = allDatabaseEngines();
    // The first pass accepts only usable engines that support creation, the second any usable one.
    // With a usable engine A that cannot create and a later B that can, B wins.
    for (const bool creatable : {true, false}) {
        for (const DatabaseEngine engine : engines) {
            if ((!creatable || supportsCreation(engine)) && usable(engine)) {
                return engine;
            }
        }
    }
    return DatabaseEngine::mysql;
}

DatabaseSheetInput initialInput(const Project& project, const std::vector<Installation>& installed,
                                const std::vector<CatalogEntry>& catalog) {
    DatabaseSheetInput input;
    input.engine = openingEngine(installed, catalog);
    // A stored link replaces the suggested engine even if its server is not installed. Without
    // one, only an older endpoint is carried over.
    if (const std::optional<SiteDatabase>& link = project.databaseLink) {
        input.engine = link->engine;
        input.name = QString::fromStdString(link->name.value_or(""));
        input.endpoint = QString::fromStdString(link->endpoint);
        input.username = QString::fromStdString(link->username.value_or(""));
    } else {
        input.endpoint = QString::fromStdString(project.legacyDatabaseEndpoint().value_or(""));
    }
    return input;
}

// Strips spaces and tabs at both ends, not line breaks. For " \tdb " the bounds stop at 2 and 4,
// giving "db"; text of blanks alone gives an empty string.
QString trimmedBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start])) {
        ++start;
    }
    while (end > start && blank(text[end - 1])) {
        --end;
    }
    return text.mid(start, end - start);
}

bool canSubmit(const DatabaseSheetInput& input, bool changesAllowed, bool clientFound) {
    if (!changesAllowed) {
        return false;
    }
    if (input.engine != DatabaseEngine::sqlite && trimmedBlanks(input.name).isEmpty()) {
        return false;
    }
    // Linking needs an endpoint but neither a client nor a login.
    if (!input.creating) {
        return !trimmedBlanks(input.endpoint).isEmpty();
    }
    // An empty endpoint is the local server on 127.0.0.1; the new password is taken as typed.
    return clientFound && !trimmedBlanks(input.administrator).isEmpty() && !trimmedBlanks(input.username).isEmpty() &&
           !input.password.isEmpty();
}

bool hasStoredLink(const Project& project) {
    return project.databaseLink.has_value() || project.databaseEndpoint.has_value();
}

// An installation without an executable does not count, so its server is still missing. An engine
// without a server component is never missing one.
bool serverMissing(DatabaseEngine engine, const std::vector<Installation>& installed) {
    const std::optional<Component> component = server(engine);
    if (!component) {
        return false;
    }
    return std::none_of(installed.begin(), installed.end(), [&](const Installation& installation) {
        return installation.component == *component && installation.executable.has_value();
    });
}

} // namespace fenmarl
