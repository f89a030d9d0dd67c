#pragma once

#include <vector>

#include "FenmarlCore/Models/Tools.hpp"

namespace fenmarl {

// The runtimes the Overview lists: of the PHP, Python and Perl installations in snapshot order, the
// first PHP, then the first Python, then the first Perl, then the others in order; at most five.
std::vector<Installation> overviewRuntimes(const std::vector<Installation>& installed);

} // namespace fenmarl
