/*
 * Decides which ports a user-run listener may take and formats plain HTTP addresses. The range
 * test comes first in both jobs, so later code can narrow the number to a port type or print it
 * without checking again. Ports below 1024 are settled by asking the kernel through a trial bind,
 * not by looking at the user's identity. Nothing is kept between calls.
 */
#include "FenmarlCore/LocalHTTPPort.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/OwnedDescriptor.hpp"
#include "FenmarlCore/Command/SystemErrorText.hpp"
#include "Platform/PlatformWords.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

namespace fenmarl {

namespace {

constexpr int firstUnprivilegedPort = 1024;

// Characters that would end the host part of an address or make it another address.
bool breaksHost(std::string_view host) {
    // Read as unsigned, bytes from 0x80 up are not mistaken for control characters, so non-ASCII
    // text passes this test.
    for (const unsigned char c : host) {
        if (c <= 0x20 || c == 0x7f ||
            std::string_view("/?#@:[]\\").find(static_cast<char>(c)) != std::string_view::npos) {
            return true;
        }
    }
    return host.empty();
}

} // namespace

bool LocalHTTPPort::isValid(int port) {
    return port >= 1 && port <= 65535;
}

void LocalHTTPPort::requireUnprivilegedAccess(int port) {
    if (!isValid(port)) {
        throw FenmarlError("Enter an HTTP port from 1 to 65535.");
    }
    if (port >= firstUnprivilegedPort) {
        return;
    }
    const std::string number = std::to_string(port);
    OwnedDescriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.valid()) {
        throw FenmarlError("A loopback socket could not be created to check port " + number + ".");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<in_port_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding alone settles the question, so the probe never listens or accepts a connection.
    if (::bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return;
    }
    // Saved at once, because later calls, including those that build the message, may overwrite
    // errno.
    const int error = errno;
    // In use means someone could bind it, which is all this check asks.
    if (error == EADDRINUSE) {
        return;
    }
    if (error == EACCES || error == EPERM) {
        throw FenmarlError(onThisPlatform("macOS requires elevated access for port ") + number +
                           onThisPlatform(" on this Mac. Choose 8080 or another port from 1024 to 65535 for the "
                                          "user-run Nginx service."));
    }
    throw FenmarlError("Could not check loopback port " + number + ". " + systemErrorText(error));
}

std::optional<std::string> LocalHTTPPort::url(std::string_view host, int port) {
    if (!isValid(port) || breaksHost(host)) {
        return std::nullopt;
    }
    std::string text = "http://" + std::string(host);
    if (port != 80) {
        text += ":" + std::to_string(port);
    }
    return text + "/";
}

} // namespace fenmarl
