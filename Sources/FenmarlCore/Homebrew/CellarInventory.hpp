#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// Compares two version names with runs of decimal digits taken by their numeric value and every other
// character by itself; when one name is a prefix of the other, the longer is newer. Negative when
// `left` is older, positive when it is newer, zero when they compare equal (as "08" and "8" do).
int compareVersions(std::string_view left, std::string_view right);

// The versions newest first (8.3.10 before 8.3.9, 1.27.4_1 before 1.27.4); equal names keep their order.
std::vector<std::string> newestFirst(std::vector<std::string> versions);

// The names the system offers for installation ("composer", or a name one of the component rules'
// patterns accepts). The install catalog narrows the versioned siblings of its formulae with it.
std::set<std::string> supportedFormulas(const std::set<std::string>& names);

} // namespace fenmarl
