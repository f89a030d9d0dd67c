// The entry rules a release archive must pass before anything of it is extracted.

#include "FenmarlCore/WordPressStarter/WordPressStarter.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace fenmarl {

namespace {

constexpr const char* unexpectedEntries = "The WordPress download contains unexpected archive entries.";

// The non-empty lines of a listing.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) {
            result.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return result;
}

} // namespace

bool WordPressStarter::acceptsPath(std::string_view path) {
    if (path.find('\\') != std::string_view::npos || path.size() > maximumPathBytes) {
        return false;
    }
    // The first piece counts with empty pieces kept, so a leading "/" leaves it empty; the dot
    // rule skips empty pieces, so "wordpress//a" is one folder down like "wordpress/a".
    if (path.substr(0, path.find('/')) != "wordpress") {
        return false;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view piece = path.substr(start, end - start);
        if (piece == "." || piece == "..") {
            return false;
        }
        start = end + 1;
    }
    return !text::containsControl(path);
}

void WordPressStarter::validateArchive(std::string_view paths, std::string_view metadata) {
    const std::vector<std::string_view> pathLines = lines(paths);
    const std::vector<std::string_view> typeLines = lines(metadata);
    if (pathLines.empty() || pathLines.size() > maximumEntries || typeLines.size() != pathLines.size()) {
        throw FenmarlError(unexpectedEntries);
    }
    // tar's long listing starts each entry with its type: links, devices, FIFOs and hard links
    // ("h") all have letters of their own.
    for (const std::string_view line : typeLines) {
        if (line.front() != '-' && line.front() != 'd') {
            throw FenmarlError(unexpectedEntries);
        }
    }
    for (const std::string_view line : pathLines) {
        if (!acceptsPath(line)) {
            throw FenmarlError(unexpectedEntries);
        }
    }
    if (std::find(pathLines.begin(), pathLines.end(), "wordpress/index.php") == pathLines.end()) {
        throw FenmarlError(unexpectedEntries);
    }
}

} // namespace fenmarl
