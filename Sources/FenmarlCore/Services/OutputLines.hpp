#pragma once

#include <string_view>
#include <vector>

namespace fenmarl {

// The lines of a program's output split at "\n", empty ones dropped. The views point into `output`.
std::vector<std::string_view> nonEmptyLines(std::string_view output);

// The values of the name lines ("n" and the name, one field per line) of lsof's field output, without
// their field letter, in output order. The views point into `output`.
std::vector<std::string_view> lsofNames(std::string_view output);

// The pieces of a text between runs of the characters in `separators`, empty ones dropped. The views
// point into `text`.
std::vector<std::string_view> splitPieces(std::string_view text, std::string_view separators);

} // namespace fenmarl
