#pragma once

#include <string>

namespace fenmarl {

// What a client finds about a root helper's Unix socket before it sends anything.
enum class RootEndpointTrust {
    trusted,
    missing,              // the socket, its folder or a folder above cannot be examined
    notASocket,           // the path names something other than a socket
    socketNotOwnedByRoot, //
    folderNotOwnedByRoot, // the socket's own folder
    folderOpenToOthers,   // the socket's folder is group- or other-writable
    pathOpenToOthers,     // a folder above, or a symbolic link on the way, lets someone else swap the folder
    peerNotRoot,          // the process answering on the connection is not root
};

// Checks the socket at the absolute `socketPath` and the folders above it: the socket and its folder
// must be owned by root and the folder writable by no one else, and every folder above must belong
// to root or the caller and be writable by no one else unless sticky. No component may be a
// symbolic link. Then only root can have put the socket there, and no one else can move it away.
RootEndpointTrust checkRootSocket(const std::string& socketPath);

// Checks the kernel's credentials of the process listening at the other end of `connectedSocket`.
RootEndpointTrust checkRootPeer(int connectedSocket);

} // namespace fenmarl
