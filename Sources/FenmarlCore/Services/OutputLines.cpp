/*
 * Cuts program output into views without copying: the line reader and the lsof reader both rest on
 * one splitter, so each view is valid only while the caller's text lives.
 */
#include "FenmarlCore/Services/OutputLines.hpp"

namespace fenmarl {

std::vector<std::string_view> splitPieces(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of(separators, start);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        if (stop > start) {
            pieces.push_back(text.substr(start, stop - start));
        }
        // With no separator left this steps past the end and stops the loop; "a\n\nb" yields "a"
        // and "b".
        start = stop + 1;
    }
    return pieces;
}

std::vector<std::string_view> nonEmptyLines(std::string_view output) {
    return splitPieces(output, "\n");
}

std::vector<std::string_view> lsofNames(std::string_view output) {
    std::vector<std::string_view> names;
    for (const std::string_view line : nonEmptyLines(output)) {
        if (line.starts_with('n')) {
            names.push_back(line.substr(1));
        }
    }
    return names;
}

} // namespace fenmarl
