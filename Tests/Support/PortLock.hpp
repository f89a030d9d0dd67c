#pragma once

namespace fenmarl::testing {

// A turn on a fixed TCP port for the tests that must bind it (the shared TLS listener on 8443): ctest
// runs test processes side by side, so each holder keeps an exclusive flock on one file per port in
// the build tree ("port-<N>.lock", readable by all) for its lifetime. Taking the turn blocks until the
// previous holder is gone and then waits up to 30 seconds for the port itself to be let go. Throws
// std::runtime_error when the lock file cannot be opened or locked.
class PortLock {
public:
    explicit PortLock(int port);
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

private:
    int fd_;
};

} // namespace fenmarl::testing
