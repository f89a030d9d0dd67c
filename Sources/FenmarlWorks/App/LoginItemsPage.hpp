#pragma once

#include "Platform/PlatformPaths.hpp"

namespace fenmarl {

// Opens the page where helpers wait for an administrator's approval: the system's own where it has
// one, else the platform's stand-in window (`paths.loginItems`) for the platform root, started in a
// session of its own so that it stays open whatever becomes of the window that asked, and handed a
// process descriptor of this application (`--lifeline FD`) so that it closes once the application
// has ended. Returns at once; true when the page or program was started.
bool openLoginItemsPage(const PlatformPaths& paths);

} // namespace fenmarl
