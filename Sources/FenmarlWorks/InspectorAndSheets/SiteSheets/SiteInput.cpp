/*
 * Small text helpers that turn what is typed for a site into aliases, a folder name and trimmed
 * text.
 */
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/SiteInput.hpp"

#include <QStringList>

namespace fenmarl {

std::vector<std::string> splitAliases(const QString& text) {
    std::vector<std::string> aliases;
    // Empty pieces are skipped before trimming, so "a, ,b," gives "a", "" and "b".
    for (const QString& piece : text.split(u',', Qt::SkipEmptyParts)) {
        aliases.push_back(piece.trimmed().toStdString());
    }
    return aliases;
}

QString suggestedFolder(const QString& hostname) {
    static constexpr QStringView suffix = u".test";
    // The match is case-sensitive: "shop.test" gives "shop", "shop.TEST" gives "".
    return hostname.endsWith(suffix) ? hostname.chopped(suffix.size()) : QString();
}

QString trimmedOfSpacesAndTabs(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar character) { return character == u' ' || character == u'\t'; };
    while (start < end && blank(text[start])) {
        ++start;
    }
    // Stopping at start makes all-blank text yield an empty string.
    while (end > start && blank(text[end - 1])) {
        --end;
    }
    return text.mid(start, end - start);
}

} // namespace fenmarl
