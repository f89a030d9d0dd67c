#pragma once

#include <string>

namespace fenmarl::testing {

// What Nginx answers at a site's "/version" location (see `withVersion`), asked with curl through
// the loopback port the site listens on.

// The version of the block Nginx serves at `hostname` through `port`: empty when nothing answers it
// (no listener, no such site or location, an error status).
std::string servedVersion(const std::string& hostname, int port);

// Whatever Nginx answers there, an error page included: empty only when nothing answers at all, so
// that a port that should serve nothing any more proves it.
std::string versionAnswer(const std::string& hostname, int port);

} // namespace fenmarl::testing
