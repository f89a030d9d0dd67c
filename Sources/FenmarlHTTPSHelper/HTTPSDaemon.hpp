#pragma once

namespace fenmarl {

// The forwarder of loopback port 443 to Nginx on 8443, run by launchd as the forwarders' account.
struct HTTPSDaemon {
    [[noreturn]] static void main();
};

} // namespace fenmarl
