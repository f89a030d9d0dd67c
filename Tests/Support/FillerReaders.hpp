#pragma once

#include <functional>
#include <string>
#include <vector>

namespace fenmarl::testing {

// Long runs of lines a reader of program output or configuration text passes over without a match
// (blank lines, tab-only lines, unclosed blocks), and the readers each followed by what they look
// for. A pattern whose leading white space may cross line breaks rescans such a run from every line
// start: quadratic in the run's length. Shared by the readers' test (what each reads) and their
// benchmark (how the time grows with the run).

struct Filler {
    std::string name;
    std::string text;
};

struct FillerReader {
    std::string name;
    // Reads `filler` followed by the reader's own text; true when it found that text.
    std::function<bool(const std::string& filler)> read;
};

// Each filler, about `bytes` long.
std::vector<Filler> fillers(std::size_t bytes);

// The readers; the Nginx configuration reader writes its file into `folder`.
std::vector<FillerReader> fillerReaders(const std::string& folder);

} // namespace fenmarl::testing
