#pragma once

#include <vector>

#include <QString>

#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlWorks/Model/Section.hpp"

namespace fenmarl {

// What one query finds, each list in its source's order, as indices into the lists searched.
struct SearchMatches {
    std::vector<std::size_t> tools;
    std::vector<std::size_t> sites;
    std::vector<Section> pages;

    bool empty() const { return tools.empty() && sites.empty() && pages.empty(); }
};

// The query as the search uses it: the text without white space and line breaks at either end.
QString searchQuery(const std::string& text);

// The text a tool is found by: its kind's title, formula, version, provider and executable (empty
// without one), joined by single spaces, so a query may span two neighbouring parts.
QString toolSearchText(const Installation& installation);
// A site is found by its name, a space and its hostname.
QString siteSearchText(const Project& project);

// The texts of every tool and site, in their lists' order: made once per change of the lists, not
// once per keystroke.
struct SearchTexts {
    std::vector<QString> tools;
    std::vector<QString> sites;
};
SearchTexts searchTexts(const std::vector<Installation>& installed, const std::vector<Project>& projects);

// A linear scan of the tools, the sites and the page titles for texts holding `query` as one run,
// ignoring letter case but not accents. An empty query finds nothing.
SearchMatches matchWorkspace(const QString& query, const SearchTexts& texts);
SearchMatches matchWorkspace(const QString& query, const std::vector<Installation>& installed,
                             const std::vector<Project>& projects);

} // namespace fenmarl
