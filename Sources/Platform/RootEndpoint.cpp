/*
 * Judges a root helper's Unix socket in two steps, first by its path and then by its live
 * connection. checkRootSocket walks from "/" down to the socket and returns at the first rule that
 * fails, so one result can hide later ones. checkRootPeer asks the kernel who is at the other end
 * of an already connected descriptor.
 */
#include "Platform/RootEndpoint.hpp"

#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fenmarl {
namespace {

bool writableByOthers(const struct stat& status) {
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The folders above `folder` from the top ("/" first); nullopt when a component is empty, "." or "..".
std::optional<std::vector<std::string>> foldersAbove(const std::string& folder) {
    // The folder itself is left out: "/run/a/b" gives "/", "/run" and "/run/a". The <= below lets
    // a trailing slash show up as an empty last component, which is refused.
    std::vector<std::string> above{"/"};
    std::size_t start = 1;
    while (start <= folder.size()) {
        auto end = folder.find('/', start);
        if (end == std::string::npos) {
            end = folder.size();
        }
        const std::string component = folder.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") {
            return std::nullopt;
        }
        if (end == folder.size()) {
            break;
        }
        above.push_back(folder.substr(0, end));
        start = end + 1;
    }
    return above;
}

} // namespace

RootEndpointTrust checkRootSocket(const std::string& socketPath) {
    if (socketPath.empty() || socketPath.front() != '/') {
        return RootEndpointTrust::missing;
    }
    const auto slash = socketPath.rfind('/');
    const std::string name = socketPath.substr(slash + 1);
    if (slash == 0 || name.empty() || name == "." || name == "..") {
        return RootEndpointTrust::pathOpenToOthers;
    }
    const std::string folder = socketPath.substr(0, slash);
    const auto above = foldersAbove(folder);
    if (!above) {
        return RootEndpointTrust::pathOpenToOthers;
    }
    const uid_t caller = ::geteuid();
    for (const std::string& path : *above) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            return RootEndpointTrust::missing;
        }
        // lstat does not follow a final link, so a symbolic link fails S_ISDIR. The sticky bit
        // excuses a folder such as /tmp with mode 1777, where other users may add entries but not
        // rename or delete root's.
        if (!S_ISDIR(status.st_mode) || (status.st_uid != 0 && status.st_uid != caller) ||
            (writableByOthers(status) && (status.st_mode & S_ISVTX) == 0)) {
            return RootEndpointTrust::pathOpenToOthers;
        }
    }

    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        return RootEndpointTrust::missing;
    }
    if (!S_ISDIR(status.st_mode)) {
        return RootEndpointTrust::pathOpenToOthers;
    }
    if (status.st_uid != 0) {
        return RootEndpointTrust::folderNotOwnedByRoot;
    }
    // Here the sticky bit is no excuse, since others could still create names of their own beside
    // the socket.
    if (writableByOthers(status)) {
        return RootEndpointTrust::folderOpenToOthers;
    }
    if (::lstat(socketPath.c_str(), &status) != 0) {
        return RootEndpointTrust::missing;
    }
    if (!S_ISSOCK(status.st_mode)) {
        return RootEndpointTrust::notASocket;
    }
    if (status.st_uid != 0) {
        return RootEndpointTrust::socketNotOwnedByRoot;
    }
    return RootEndpointTrust::trusted;
}

RootEndpointTrust checkRootPeer(int connectedSocket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The structure starts zeroed and uid 0 is root, so a failed or short answer must be turned
    // away before the uid is read.
    if (::getsockopt(connectedSocket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials || credentials.pid <= 0) {
        return RootEndpointTrust::missing;
    }
    return credentials.uid == 0 ? RootEndpointTrust::trusted : RootEndpointTrust::peerNotRoot;
}

} // namespace fenmarl
