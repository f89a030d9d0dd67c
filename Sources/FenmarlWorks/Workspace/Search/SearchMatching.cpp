#include "FenmarlWorks/Workspace/Search/SearchMatching.hpp"

namespace fenmarl {
namespace {

bool holds(const QString& text, const QString& query) {
    return text.contains(query, Qt::CaseInsensitive);
}

} // namespace

QString searchQuery(const std::string& text) {
    return QString::fromStdString(text).trimmed();
}

QString toolSearchText(const Installation& installation) {
    return QString::fromStdString(title(installation.component) + " " + installation.formula + " " +
                                  installation.version + " " + installation.providerName + " " +
                                  installation.executable.value_or(""));
}

QString siteSearchText(const Project& project) {
    return QString::fromStdString(project.name + " " + project.hostname);
}

SearchMatches matchWorkspace(const QString& query, const std::vector<Installation>& installed,
                             const std::vector<Project>& projects) {
    SearchMatches matches;
    if (query.isEmpty()) {
        return matches;
    }
    for (std::size_t index = 0; index < installed.size(); ++index) {
        if (holds(toolSearchText(installed[index]), query)) {
            matches.tools.push_back(index);
        }
    }
    for (std::size_t index = 0; index < projects.size(); ++index) {
        if (holds(siteSearchText(projects[index]), query)) {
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

} // namespace fenmarl
