#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlCore/SiteDatabase.hpp"

namespace fenmarl {

// What the user has typed and chosen in the database sheet.
struct DatabaseSheetInput {
    DatabaseEngine engine = DatabaseEngine::mysql;
    QString name;
    QString endpoint;
    QString username;
    bool creating = false;
    QString administrator;
    QString administratorPassword;
    QString password;

    bool operator==(const DatabaseSheetInput&) const = default;
};

// The values the sheet opens with: the stored link, else `openingEngine` with the older endpoint text
// when it is a valid server endpoint, else empty; always in link mode with no credentials.
DatabaseSheetInput initialInput(const Project& project, const std::vector<Installation>& installed,
                                const std::vector<CatalogEntry>& catalog);

// Whether Homebrew here offers the engine's server. An empty catalog (metadata not read yet) tells
// nothing, so every engine counts as offered then.
bool serverOffered(DatabaseEngine engine, const std::vector<CatalogEntry>& catalog);
// The server engines the catalog offers, in the engine picker's order.
std::vector<DatabaseEngine> offeredServers(const std::vector<CatalogEntry>& catalog);
// The engine a site without a link opens on: MySQL where this machine has or offers it; otherwise
// the first engine installed here or offered, one the sheet can create databases with first.
DatabaseEngine openingEngine(const std::vector<Installation>& installed, const std::vector<CatalogEntry>& catalog);

// `text` without leading and trailing spaces and tabs; line breaks stay.
QString trimmedBlanks(const QString& text);

// Whether the primary button may run. `changesAllowed` is the model's gate for changing actions,
// `clientFound` whether a native client for the engine is installed (create mode needs one).
bool canSubmit(const DatabaseSheetInput& input, bool changesAllowed, bool clientFound);

// Whether the site has anything stored that "Remove Link" would clear.
bool hasStoredLink(const Project& project);

// Link mode offers a server install when no installed tool of the engine's server has an executable.
bool serverMissing(DatabaseEngine engine, const std::vector<Installation>& installed);

} // namespace fenmarl
