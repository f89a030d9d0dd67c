#pragma once

#include <vector>

#include <QString>

#include "FenmarlCore/SiteDatabase.hpp"

namespace fenmarl {

// The endpoint row's label, placeholder and accessible name: a file for SQLite, a server otherwise.
QString endpointLabel(DatabaseEngine engine);
QString endpointPlaceholder(DatabaseEngine engine);
QString endpointAccessibleName(DatabaseEngine engine);

// The create-mode captions above the administrator login and below the new login.
QString administratorCaption(DatabaseEngine engine);
QString newLoginCaption(DatabaseEngine engine);
// The name of the account running the application, which a fresh Homebrew PostgreSQL server takes
// as its administrator through its socket, and so does this platform's MySQL keg; "root" for MySQL
// on macOS, whose Homebrew MySQL has a root without a password.
QString administratorPlaceholder(DatabaseEngine engine);

// The missing-package notice's sentence and button.
QString missingPackageText(DatabaseEngine engine, bool creating);
// The notice for an engine whose package Homebrew here does not offer, naming the server engines it
// offers instead; in create mode after the sentence asking for the client.
QString notOfferedText(DatabaseEngine engine, bool creating, const std::vector<DatabaseEngine>& offered);
QString installButtonText(DatabaseEngine engine);

} // namespace fenmarl
