/*
 * Turns a job's socket definitions into open, bound sockets. Each definition is resolved with
 * getaddrinfo, and every IPv4 or IPv6 address in the answer gets a socket of its own, appended to
 * one shared vector in resolver order. The limit is compared with that vector's size, so it covers
 * all definitions together. The first failure throws LoadError, and the sockets opened so far go
 * with the vector as it unwinds.
 */
#include "ListeningSockets.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace fenmarl::launchd {

namespace {

// Expects an IPv4 or IPv6 address: whatever is not AF_INET is read as sockaddr_in6, which
// openEntry's family check makes correct. The brackets keep the port apart from an IPv6 address's
// own colons.
std::string addressText(const sockaddr* address) {
    char host[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
}

int familyOf(SocketFamily family) {
    switch (family) {
    case SocketFamily::ipv4:
        return AF_INET;
    case SocketFamily::ipv6:
        return AF_INET6;
    case SocketFamily::any:
        break;
    }
    return AF_UNSPEC;
}

std::string where(const SocketDefinition& definition) {
    return (definition.node ? *definition.node : std::string("*")) + ":" + definition.service;
}

ListeningSocket openOne(const SocketDefinition& definition, const addrinfo& candidate) {
    const std::string what =
        "Sockets entry " + definition.name + ": cannot listen on " + addressText(candidate.ai_addr);
    Descriptor fd(::socket(candidate.ai_family, candidate.ai_socktype | SOCK_CLOEXEC, candidate.ai_protocol));
    if (!fd.valid()) {
        throw LoadError(what + ": " + std::strerror(errno));
    }
    // Lets a restarted supervisor bind a port whose old connections still linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (candidate.ai_family == AF_INET6) {
        // Each family gets a socket of its own, as the resolver lists them.
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (::bind(fd.get(), candidate.ai_addr, candidate.ai_addrlen) != 0 ||
        (candidate.ai_socktype == SOCK_STREAM && ::listen(fd.get(), SOMAXCONN) != 0)) {
        throw LoadError(what + ": " + std::strerror(errno));
    }
    // Asks the kernel for the address really bound: with service "0" the port is chosen at bind,
    // while candidate still shows 0.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    return ListeningSocket{definition.name, addressText(reinterpret_cast<const sockaddr*>(&bound)), definition.type,
                           std::move(fd)};
}

void openEntry(const SocketDefinition& definition, std::size_t limit, std::vector<ListeningSocket>& into) {
    addrinfo hints{};
    // With no node, this flag makes getaddrinfo answer with the wildcard addresses instead of
    // loopback; with a node it has no effect.
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = familyOf(definition.family);
    hints.ai_socktype = definition.type == SocketType::stream ? SOCK_STREAM : SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int error =
        ::getaddrinfo(definition.node ? definition.node->c_str() : nullptr, definition.service.c_str(), &hints, &found);
    if (error != 0) {
        throw LoadError("Sockets entry " + definition.name + ": cannot resolve " + where(definition) + ": " +
                        ::gai_strerror(error));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    for (const addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
        if (candidate->ai_family == AF_INET || candidate->ai_family == AF_INET6) {
            // Checked before opening, so with a limit of 32 the 33rd address throws without a
            // socket being made for it.
            if (into.size() >= limit) {
                throw LoadError("Sockets entry " + definition.name + ": the job may open no more than " +
                                std::to_string(limit) + " sockets now");
            }
            into.push_back(openOne(definition, *candidate));
        }
    }
}

} // namespace

std::vector<ListeningSocket> openListeningSockets(const std::vector<SocketDefinition>& definitions, std::size_t limit) {
    std::vector<ListeningSocket> sockets;
    for (const auto& definition : definitions) {
        openEntry(definition, limit, sockets);
    }
    return sockets;
}

} // namespace fenmarl::launchd
