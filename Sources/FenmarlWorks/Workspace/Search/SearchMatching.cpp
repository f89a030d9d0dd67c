/*
 * Finds tools, sites and pages by a plain substring test. Tools and sites are first turned into
 * one text each, which can be kept between queries; a match then scans those texts and returns
 * positions, so the texts have to be made again whenever the lists change.
 */
#include "FenmarlWorks/Workspace/Search/SearchMatching.hpp"

namespace fenmarl {
namespace {

bool holds(const QString& text, const QString& query) {
    return text.contains(query, Qt::CaseInsensitive);
}

} // namespace

// Only the ends are trimmed: two spaces between words stay and won't match a single one.
QString searchQuery(const std::string& text) {
    return QString::fromStdString(text).trimmed();
}

// The order decides which parts a query can span: formula "php" and version "8.3" are found by
// "php 8.3", but not by "8.3 php".
QString toolSearchText(const Installation& installation) {
    return QString::fromStdString(title(installation.component) + " " + installation.formula + " " +
                                  installation.version + " " + installation.providerName + " " +
                                  installation.executable.value_or(""));
}

QString siteSearchText(const Project& project) {
    return QString::fromStdString(project.name + " " + project.hostname);
}

SearchTexts searchTexts(const std::vector<Installation>& installed, const std::vector<Project>& projects) {
    SearchTexts texts;
    texts.tools.reserve(installed.size());
    for (const Installation& installation : installed) {
        // Text i comes from installation i, which lets a match's index serve for both lists.
        texts.tools.push_back(toolSearchText(installation));
    }
    texts.sites.reserve(projects.size());
    for (const Project& project : projects) {
        texts.sites.push_back(siteSearchText(project));
    }
    return texts;
}

SearchMatches matchWorkspace(const QString& query, const SearchTexts& texts) {
    SearchMatches matches;
    // Every string contains the empty one, so without this an empty query would match everything.
    if (query.isEmpty()) {
        return matches;
    }
    for (std::size_t index = 0; index < texts.tools.size(); ++index) {
        if (holds(texts.tools[index], query)) {
            matches.tools.push_back(index);
        }
    }
    for (std::size_t index = 0; index < texts.sites.size(); ++index) {
        if (holds(texts.sites[index], query)) {
            matches.sites.push_back(index);
        }
    }
    for (const Section section : allSections()) {
        if (holds(QString::fromStdString(rawValue(section)), query)) {
            matches.pages.push_back(section);
        }
    }
    return matches;
}

SearchMatches matchWorkspace(const QString& query, const std::vector<Installation>& installed,
                             const std::vector<Project>& projects) {
    return matchWorkspace(query, searchTexts(installed, projects));
}

} // namespace fenmarl
