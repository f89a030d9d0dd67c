#include "Support/PortLock.hpp"

#include "Support/Eventually.hpp"
#include "Support/ServerProcess.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace fenmarl::testing {

PortLock::PortLock(int port) {
    const std::string path = FENMARL_BUILD_DIR "/port-" + std::to_string(port) + ".lock";
    // flock needs no write access, so one user's lock file also serves another user running tests in the
    // same build tree.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        throw std::runtime_error("Open " + path + ": " + std::strerror(errno));
    }
    int locked = 0;
    do {
        locked = ::flock(fd_, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        ::close(fd_);
        throw std::runtime_error("Lock " + path + ": " + std::strerror(error));
    }
    // The previous holder's servers may still be letting go of the port.
    eventually([port] { return !acceptsTCP("127.0.0.1", port); }, 30);
}

PortLock::~PortLock() {
    ::close(fd_);
}

} // namespace fenmarl::testing
