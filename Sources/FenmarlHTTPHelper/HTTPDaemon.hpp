#pragma once

namespace fenmarl {

// The forwarder of loopback port 80 to Nginx on 8080, run by launchd as the forwarders' account.
struct HTTPDaemon {
    [[noreturn]] static void main();
};

} // namespace fenmarl
