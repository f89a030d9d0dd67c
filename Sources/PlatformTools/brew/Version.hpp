#pragma once

#include <string>

namespace fenmarl::brewtool {

// Orders version names as Homebrew's users see them: runs of digits compare by value, everything else
// character by character, and a name that is a prefix of another is the older one
// (1.27.4 < 1.27.4_1 < 1.27.10). Returns <0, 0 or >0.
int compareVersions(const std::string& left, const std::string& right);

} // namespace fenmarl::brewtool
