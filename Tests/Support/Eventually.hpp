#pragma once

#include <functional>

namespace fenmarl::testing {

// Asks `condition` every 50 ms until it holds or `seconds` have passed, and once more at the end:
// services under launchd get where they are asked to go in their own time.
bool eventually(const std::function<bool()>& condition, double seconds = 15);

} // namespace fenmarl::testing
