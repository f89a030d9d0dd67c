#pragma once

#include <string>
#include <vector>

#include <QString>

namespace fenmarl {

// The aliases typed as one comma-separated text: the pieces in their order, empty pieces (between
// adjacent commas and at the ends) dropped, each trimmed of white space and line breaks, so a piece
// of spaces alone stays as an empty alias that the site check refuses.
std::vector<std::string> splitAliases(const QString& text);

// The default new-folder name: the hostname without its ".test" ending, or "" for any other name.
QString suggestedFolder(const QString& hostname);

// `text` without surrounding spaces and tabs.
QString trimmedOfSpacesAndTabs(const QString& text);

} // namespace fenmarl
