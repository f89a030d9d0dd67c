#include "FenmarlCore/LoopbackHTTPRelay/ListenerOwner.hpp"

#include "FenmarlCore/Command/OwnedDescriptor.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace fenmarl {

namespace {

// A dump of one port's listeners is a few messages; this many bytes per receive hold dozens.
constexpr std::size_t receiveSize = 32768;
// Bounds the work one question may cost however many sockets the kernel reports.
constexpr int receiveLimit = 64;
// The relay's thread waits at most this long for one answer of the kernel.
constexpr timeval answerWait{0, 250000};
// A dump that was interrupted by a change of the socket table, or failed (a lost answer, a
// descriptor or buffer the kernel could not spare at that moment), is asked again this often.
constexpr int dumpAttempts = 4;

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

enum class Answer { complete, interrupted, failed };

// Called for each socket the kernel reports.
using SocketVisitor = std::function<void(const nlmsghdr&, const inet_diag_msg&)>;

bool isLoopbackIPv4(const inet_diag_msg& message) {
    const std::uint32_t address = message.id.idiag_src[0];
    return address == htonl(INADDR_LOOPBACK) || address == htonl(INADDR_ANY);
}

bool isLoopbackIPv6(const inet_diag_msg& message) {
    const auto* words = message.id.idiag_src;
    const bool any = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
    const bool mappedLoopback =
        words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff) && words[3] == htonl(INADDR_LOOPBACK);
    return any || mappedLoopback;
}

// The kernel reports INET_DIAG_SKV6ONLY for every IPv6 listener; a listener without it counts as
// taking IPv4 too, so an answer the relay cannot read never lets a second owner through.
bool takesOnlyIPv6(const nlmsghdr& header, const inet_diag_msg& message) {
    int length = static_cast<int>(header.nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof message));
    for (auto* attribute = reinterpret_cast<const rtattr*>(&message + 1); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1) {
            return *static_cast<const std::uint8_t*>(RTA_DATA(attribute)) != 0;
        }
    }
    return false;
}

bool takesLoopbackIPv4(const nlmsghdr& header, const inet_diag_msg& message, int port) {
    if (message.idiag_state != TCP_LISTEN || ntohs(message.id.idiag_sport) != port) {
        return false;
    }
    if (message.idiag_family == AF_INET) {
        return isLoopbackIPv4(message);
    }
    return message.idiag_family == AF_INET6 && isLoopbackIPv6(message) && !takesOnlyIPv6(header, message);
}

OwnedDescriptor diagSocket() {
    OwnedDescriptor socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (socket.valid() && ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &answerWait, sizeof answerWait) != 0) {
        socket.reset();
    }
    return socket;
}

bool send(int socket, DiagRequest& request) {
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.body.sdiag_protocol = IPPROTO_TCP;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(socket, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
           static_cast<ssize_t>(sizeof request);
}

// The error a kernel answers for a family it does not have.
bool withoutFamily(const nlmsghdr& header) {
    if (header.nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
        return false;
    }
    const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(&header))->error;
    return error == ENOENT || error == EAFNOSUPPORT;
}

// The message at `offset` of a received datagram of `size` bytes, when it lies whole inside it. The
// lengths are compared unsigned, as the kernel writes them.
const nlmsghdr* messageAt(const char* buffer, std::size_t offset, std::size_t size) {
    if (offset > size || size - offset < sizeof(nlmsghdr)) {
        return nullptr;
    }
    const auto* header = reinterpret_cast<const nlmsghdr*>(buffer + offset);
    if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > size - offset) {
        return nullptr;
    }
    return header;
}

// Reads the answer to the question numbered `sequence`, passing each socket it reports to `visit`.
// A dump ends with NLMSG_DONE; a single lookup (`single`) is answered by one message.
Answer readAnswer(int socket, std::uint32_t sequence, bool single, const SocketVisitor& visit) {
    alignas(nlmsghdr) char buffer[receiveSize];
    bool interrupted = false;
    for (int turn = 0; turn < receiveLimit; ++turn) {
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t count =
            ::recvfrom(socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0 || sender.nl_pid != 0) {
            return Answer::failed; // only the kernel answers; a time-out or error leaves nothing to trust
        }
        const auto size = static_cast<std::size_t>(count);
        for (std::size_t offset = 0; const nlmsghdr* header = messageAt(buffer, offset, size);
             offset += NLMSG_ALIGN(header->nlmsg_len)) {
            if (header->nlmsg_seq != sequence) {
                continue; // the tail of an earlier question
            }
            interrupted = interrupted || (header->nlmsg_flags & NLM_F_DUMP_INTR) != 0;
            if (header->nlmsg_type == NLMSG_DONE) {
                return interrupted ? Answer::interrupted : Answer::complete;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                // A kernel without IPv6 has no IPv6 listeners; a lookup's error means no such socket.
                return !single && withoutFamily(*header) ? Answer::complete : Answer::failed;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                return Answer::failed;
            }
            visit(*header, *static_cast<const inet_diag_msg*>(NLMSG_DATA(header)));
            if (single) {
                return Answer::complete;
            }
        }
    }
    return Answer::failed;
}

// Asks `request` through `socket` until an answer is complete, at most `dumpAttempts` times. A failed
// attempt closes the socket and the next opens a new one, so that what is left of a partial answer
// never mixes with a later one; a complete answer leaves nothing behind and the socket open.
bool ask(DiagRequest request, bool single, OwnedDescriptor& socket,
         const std::function<SocketVisitor()>& freshVisitor) {
    for (int attempt = 0; attempt < dumpAttempts; ++attempt) {
        if (!socket.valid()) {
            socket = diagSocket();
        }
        request.header.nlmsg_seq = static_cast<std::uint32_t>(attempt + 1);
        if (socket.valid() && send(socket.get(), request) &&
            readAnswer(socket.get(), request.header.nlmsg_seq, single, freshVisitor()) == Answer::complete) {
            return true;
        }
        socket.reset();
    }
    return false;
}

std::optional<std::vector<uid_t>> listenerOwners(int family, int port) {
    DiagRequest request{};
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.body.sdiag_family = static_cast<std::uint8_t>(family);
    request.body.idiag_states = 1U << TCP_LISTEN;
    request.body.id.idiag_sport = htons(static_cast<std::uint16_t>(port));
    std::vector<uid_t> owners;
    OwnedDescriptor socket;
    const bool answered = ask(request, false, socket, [&]() -> SocketVisitor {
        owners.clear();
        return [&](const nlmsghdr& header, const inet_diag_msg& message) {
            if (takesLoopbackIPv4(header, message, port)) {
                owners.push_back(message.idiag_uid);
            }
        };
    });
    if (!answered) {
        return std::nullopt;
    }
    return owners;
}

std::optional<sockaddr_in> addressOf(int socket, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int done = peer ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length)
                          : ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    if (done != 0 || length != sizeof address || address.sin_family != AF_INET) {
        return std::nullopt;
    }
    return address;
}

} // namespace

std::optional<std::vector<uid_t>> ListenerOwner::ofLoopbackPort(int port) {
    auto owners = listenerOwners(AF_INET, port);
    if (!owners) {
        return std::nullopt;
    }
    const auto dualStack = listenerOwners(AF_INET6, port);
    if (!dualStack) {
        return std::nullopt;
    }
    owners->insert(owners->end(), dualStack->begin(), dualStack->end());
    std::sort(owners->begin(), owners->end());
    owners->erase(std::unique(owners->begin(), owners->end()), owners->end());
    return owners;
}

// The client's socket is the one whose own end is the accepted socket's peer, and whose peer is the
// accepted socket's own end: the kernel looks it up by those four, not by a dump.
std::optional<uid_t> ListenerOwner::ofLoopbackClient(int accepted, OwnedDescriptor& diag) {
    const auto client = addressOf(accepted, true);
    const auto local = addressOf(accepted, false);
    if (!client || !local) {
        return std::nullopt;
    }
    DiagRequest request{};
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = AF_INET;
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = client->sin_port;
    request.body.id.idiag_dport = local->sin_port;
    request.body.id.idiag_src[0] = client->sin_addr.s_addr;
    request.body.id.idiag_dst[0] = local->sin_addr.s_addr;
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    std::optional<uid_t> owner;
    const bool answered = ask(request, true, diag, [&]() -> SocketVisitor {
        owner.reset();
        return [&](const nlmsghdr&, const inet_diag_msg& message) {
            if (message.id.idiag_sport == client->sin_port && message.id.idiag_src[0] == client->sin_addr.s_addr) {
                owner = message.idiag_uid;
            }
        };
    });
    return answered ? owner : std::nullopt;
}

} // namespace fenmarl
