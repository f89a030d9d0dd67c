#include "Support/ConnectionsUnderId.hpp"

#include <cstring>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fenmarl::testing {

std::vector<int> connectionsUnderId(const std::string& path, uid_t uid, int count) {
    std::vector<int> connections;
    // The raw system call changes the calling thread's ids only (the C library's would change every
    // thread's), and the saved id 0 lets it change them back.
    std::thread([&] {
        if (::syscall(SYS_setresuid, -1, uid, -1) != 0) {
            return;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                connections.push_back(fd);
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        ::syscall(SYS_setresuid, -1, 0, -1);
    }).join();
    return connections;
}

} // namespace fenmarl::testing
