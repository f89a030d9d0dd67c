#pragma once

#include <string>

#include "LoginItemsSeams.hpp"

namespace fenmarl {

// The window's platform under `platformRoot`: the supervisor's control socket for the list and the
// approval, the authorization service in `runDirectory` for the right, the window's own dialog for
// the credentials.
LoginItemsSeams liveLoginItemsSeams(const std::string& platformRoot, const std::string& runDirectory);

} // namespace fenmarl
