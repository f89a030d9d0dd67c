/*
 * Picks a short, ordered selection of language runtimes from the full list of installations, so
 * each language present gets a place before the rest fill up.
 */
#include "FenmarlWorks/Workspace/Sites/OverviewRuntimes.hpp"

#include <algorithm>

namespace fenmarl {
namespace {

constexpr std::size_t shownRuntimes = 5;

bool isRuntime(const Installation& installation) {
    return installation.component == Component::php || installation.component == Component::python ||
           installation.component == Component::perl;
}

} // namespace

std::vector<Installation> overviewRuntimes(const std::vector<Installation>& installed) {
    std::vector<Installation> candidates;
    std::copy_if(installed.begin(), installed.end(), std::back_inserter(candidates), isRuntime);
    std::vector<Installation> list;
    for (const Component component : {Component::php, Component::python, Component::perl}) {
        const auto first = std::find_if(candidates.begin(), candidates.end(),
                                        [component](const Installation& each) { return each.component == component; });
        if (first != candidates.end()) {
            list.push_back(*first);
        }
    }
    // Frozen before the loop appends to list, so candidates are compared with the leading picks
    // only. With PHP A, PHP B, PHP C, Python D, Perl E and PHP F, the picks are A, D, E; then B, C
    // and F follow, and the cut to five drops F.
    const std::vector<Installation> firsts = list;
    for (const Installation& candidate : candidates) {
        // Equal as a whole, as the list compares them: a second identical record is dropped too.
        if (std::find(firsts.begin(), firsts.end(), candidate) == firsts.end()) {
            list.push_back(candidate);
        }
    }
    if (list.size() > shownRuntimes) {
        list.resize(shownRuntimes);
    }
    return list;
}

} // namespace fenmarl
