#include "FenmarlCore/LoopbackHTTPRelay/ListenerOwner.hpp"

#include "FenmarlCore/Command/OwnedDescriptor.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>

namespace fenmarl {

namespace {

// A dump of one port's listeners is a few messages; this many bytes per receive hold dozens.
constexpr std::size_t receiveSize = 32768;
// Bounds the work one question may cost however many sockets the kernel reports.
constexpr int receiveLimit = 64;
// The relay's thread waits at most this long for the kernel's answer.
constexpr timeval answerWait{1, 0};
// A dump interrupted by a change of the listener table is asked again this often.
constexpr int dumpAttempts = 3;

struct DumpRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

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

bool sendDumpRequest(int socket, int family, int port, std::uint32_t sequence) {
    DumpRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body.sdiag_family = static_cast<std::uint8_t>(family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = 1U << TCP_LISTEN;
    request.body.id.idiag_sport = htons(static_cast<std::uint16_t>(port));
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

enum class Dump { complete, interrupted, failed };

// Reads one dump's answer, adding the owners of matching listeners to `owners`.
Dump readDump(int socket, int port, std::uint32_t sequence, std::vector<uid_t>& owners) {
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
            return Dump::failed; // only the kernel answers; a time-out or error leaves nothing to trust
        }
        int remaining = static_cast<int>(count);
        for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_seq != sequence) {
                continue; // the tail of an earlier question
            }
            interrupted = interrupted || (header->nlmsg_flags & NLM_F_DUMP_INTR) != 0;
            if (header->nlmsg_type == NLMSG_DONE) {
                return interrupted ? Dump::interrupted : Dump::complete;
            }
            if (header->nlmsg_type == NLMSG_ERROR && withoutFamily(*header)) {
                return Dump::complete; // a kernel without IPv6 has no IPv6 listeners
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                return Dump::failed;
            }
            const auto& message = *static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            if (takesLoopbackIPv4(*header, message, port)) {
                owners.push_back(message.idiag_uid);
            }
        }
    }
    return Dump::failed;
}

std::optional<std::vector<uid_t>> listenerOwners(int family, int port) {
    for (int attempt = 0; attempt < dumpAttempts; ++attempt) {
        OwnedDescriptor socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
        if (!socket.valid() ||
            ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &answerWait, sizeof answerWait) != 0) {
            return std::nullopt;
        }
        const auto sequence = static_cast<std::uint32_t>(attempt + 1);
        if (!sendDumpRequest(socket.get(), family, port, sequence)) {
            return std::nullopt;
        }
        std::vector<uid_t> owners;
        switch (readDump(socket.get(), port, sequence, owners)) {
        case Dump::complete:
            return owners;
        case Dump::interrupted:
            continue;
        case Dump::failed:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<uid_t> ListenerOwner::ofLoopbackPort(int port) {
    auto owners = listenerOwners(AF_INET, port);
    auto dualStack = listenerOwners(AF_INET6, port);
    if (!owners || !dualStack) {
        return {};
    }
    owners->insert(owners->end(), dualStack->begin(), dualStack->end());
    std::sort(owners->begin(), owners->end());
    owners->erase(std::unique(owners->begin(), owners->end()), owners->end());
    return *owners;
}

} // namespace fenmarl
