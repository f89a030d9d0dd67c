/*
 * Keeps one table of pages and titles, from which the page list and both directions of the title
 * conversion are read.
 */
#include "FenmarlWorks/Model/Section.hpp"

#include <array>
#include <utility>

namespace fenmarl {
namespace {

// The rows must stay in the enum's order, because rawValue uses the enum value as an index:
// services is 1 and reads the second row. The same order is the one allSections returns.
constexpr std::array<std::pair<Section, const char*>, 7> rows{{
    {Section::overview, "Overview"},
    {Section::services, "Services"},
    {Section::runtimes, "Runtimes"},
    {Section::sites, "Sites"},
    {Section::updates, "Updates"},
    {Section::logs, "Logs"},
    {Section::settings, "Settings"},
}};

} // namespace

std::vector<Section> allSections() {
    std::vector<Section> sections;
    for (const auto& row : rows) {
        sections.push_back(row.first);
    }
    return sections;
}

std::optional<Section> sectionFromRawValue(std::string_view text) {
    for (const auto& row : rows) {
        if (text == row.second) {
            return row.first;
        }
    }
    return std::nullopt;
}

std::string rawValue(Section section) {
    return rows[static_cast<std::size_t>(section)].second;
}

} // namespace fenmarl
