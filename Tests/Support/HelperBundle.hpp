#pragma once

#include "Support/TemporaryDirectory.hpp"

#include <string>

namespace fenmarl::testing {

// Root only. Adds the forwarders' system account `_www` to /etc when it is missing: the root stage
// runs every test with a private copy of /etc, so the machine's own user database never changes.
void ensureForwarderAccount();

// An application bundle as an installed copy holds it, for the root tests of the helpers: a
// root-owned Kestrow.app whose Contents/MacOS holds the helpers built with the test team (root-owned,
// writable by no one else, so their signatures count) and, as its main program Kestrow, the helper
// registry signed as the application by that team; its Contents/Library/LaunchDaemons holds the
// property lists the build put into its own bundle, and its Contents/Resources the build bundle's
// brand marks and menu-bar picture.
class HelperBundle {
public:
    HelperBundle();
    const std::string& path() const { return path_; }
    // The test build `build` (e.g. "http-helper-no-team") in place of the helper `executable`.
    void replaceHelper(const std::string& executable, const std::string& build) const;

private:
    TemporaryDirectory folder_;
    std::string path_;
};

} // namespace fenmarl::testing
