#include "FenmarlWorks/SiteDatabaseSheet/DatabaseSheetRules.hpp"

#include <algorithm>

namespace fenmarl {
namespace {

bool blank(QChar character) {
    return character == u' ' || character == u'\t';
}

} // namespace

DatabaseSheetInput initialInput(const Project& project) {
    DatabaseSheetInput input;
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
