// The entry rules a release archive must pass before anything of it is extracted.

#include "FenmarlCore/WordPressStarter/WordPressStarter.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl {

namespace {

constexpr const char* unexpectedEntries = "The WordPress download contains unexpected archive entries.";
constexpr const char* tooManyEntries = "The WordPress download holds more than 15,000 archive entries.";
constexpr const char* tooLarge = "The WordPress download unpacks to more than 512 MiB.";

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

// The size field of a long listing line (type and mode, owner/group, size, date, time, path), or none
// when the line has no plain decimal size there. The owner is listed numerically, so it holds no space.
std::optional<unsigned long long> listedSize(std::string_view line) {
    std::size_t at = 0;
    std::string_view field;
    for (int index = 0; index < 3; ++index) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        const std::size_t end = std::min(line.find(' ', at), line.size());
        field = line.substr(at, end - at);
        at = end;
    }
    if (field.empty() || field.size() > 18 || field.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    unsigned long long size = 0;
    for (const char digit : field) {
        size = size * 10 + static_cast<unsigned long long>(digit - '0');
    }
    return size;
}

} // namespace

bool WordPressStarter::acceptsPath(std::string_view path) {
    if (path.find('\\') != std::string_view::npos || path.size() > maximumPathBytes) {
        return false;
    }
    if (path.substr(0, path.find('/')) != "wordpress") {
        return false;
    }
    // tar drops "wordpress" and keeps the rest as it stands: "wordpress//etc/x" would become the absolute
    // "/etc/x". So no piece may be empty, except after a folder's closing "/", and none may be a dot piece.
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view piece = path.substr(start, end - start);
        if (piece == "." || piece == ".." || (piece.empty() && end != path.size())) {
            return false;
        }
        start = end + 1;
    }
    return !text::containsControl(path);
}

void WordPressStarter::validateArchive(std::string_view paths, std::string_view metadata) {
    const std::vector<std::string_view> pathLines = lines(paths);
    const std::vector<std::string_view> typeLines = lines(metadata);
    if (pathLines.size() > maximumEntries) {
        throw FenmarlError(tooManyEntries);
    }
    if (pathLines.empty() || typeLines.size() != pathLines.size()) {
        throw FenmarlError(unexpectedEntries);
    }
    // tar's long listing starts each entry with its type: links, devices, FIFOs and hard links
    // ("h") all have letters of their own. The sizes are what extraction would write.
    unsigned long long total = 0;
    for (const std::string_view line : typeLines) {
        const std::optional<unsigned long long> size = listedSize(line);
        if ((line.front() != '-' && line.front() != 'd') || !size) {
            throw FenmarlError(unexpectedEntries);
        }
        total += std::min(*size, maximumUnpackedBytes + 1);
        if (total > maximumUnpackedBytes) {
            throw FenmarlError(tooLarge);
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
