#pragma once

namespace fenmarl::testing {

// Connects the stream socket `fd` to 127.0.0.1:port and returns it; closes it and returns -1 when the
// connection is refused.
int connectToLoopback(int fd, int port);

// A new client connection to 127.0.0.1:port with a receive time-out of `receiveTimeoutSeconds`; -1
// when refused.
int connectToLoopbackPort(int port, int receiveTimeoutSeconds = 10);

} // namespace fenmarl::testing
