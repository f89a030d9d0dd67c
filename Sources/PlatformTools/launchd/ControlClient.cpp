/*
 * Sends one framed request to the supervisor's Unix socket and reads one framed reply. The peer's
 * uid is checked right after connecting, before any byte of the request is sent. Header and
 * payload are then read under one common deadline. Failures travel as ControlError with an exit
 * status; the calls for registrations go through a wrapper that turns such an error into an
 * ordinary outcome, while a direct exchange lets it reach the caller.
 */
#include "ControlClient.hpp"

#include "Descriptor.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fenmarl::launchd {

namespace {

// Long enough for a stop that ends in SIGKILL and a new start.
constexpr auto replyTimeLimit = std::chrono::seconds(120);
// A refusal is written as the connection is accepted: it is there at once or not at all.
constexpr auto refusalTimeLimit = std::chrono::seconds(1);

std::string errorText() {
    return std::strerror(errno);
}

// A stream socket may accept only part of the bytes, so the loop continues from where the last
// call stopped; an interrupted call is simply repeated.
void sendAll(int fd, const std::string& bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed connection show up as an error instead of a SIGPIPE that
        // would end the process. The exchange relies on this error to look for a refusal.
        const ssize_t count = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw ControlError(status::temporaryFailure, "could not send the request to " + path + ": " + errorText());
        }
        done += static_cast<std::size_t>(count);
    }
}

// Fills the buffer completely or throws. The deadline is a fixed point in time, so a peer that
// sends single bytes cannot stretch the wait; a size of 0 returns at once.
void receiveExactly(int fd, char* into, std::size_t size, std::chrono::steady_clock::time_point deadline,
                    const std::string& path) {
    std::size_t done = 0;
    while (done < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        // A negative timeout would make poll wait without end, so a passed deadline skips the call
        // and gives 0, the same result as a timeout.
        const int ready = left.count() > 0 ? ::poll(&entry, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            throw ControlError(status::temporaryFailure, "the supervisor at " + path + " did not answer.");
        }
        // A failed poll is treated like a failed read, so both end in the same error below.
        const ssize_t count = ready < 0 ? -1 : ::recv(fd, into + done, size - done, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A count of 0 means that the peer closed its side before all expected bytes came.
        if (count <= 0) {
            throw ControlError(status::temporaryFailure,
                               "the supervisor at " + path + " closed the connection without an answer.");
        }
        done += static_cast<std::size_t>(count);
    }
}

// The first number of a /proc file such as /proc/sys/kernel/overflowuid; none when unreadable.
std::optional<unsigned long> firstNumberIn(const char* path) {
    std::ifstream in(path);
    unsigned long value = 0;
    return in >> value ? std::optional(value) : std::nullopt;
}

// Whether `uid` is how this user namespace shows an id it does not map: in a namespace an account
// made (as `unshare -U` or newuidmap make them), root's supervisor outside shows as the overflow id.
// A namespace that maps the overflow id itself maps it to one of its maker's own ids, which is no
// stranger either. Never in the initial namespace, which maps every id.
bool outsideThisNamespace(uid_t uid) {
    const auto overflow = firstNumberIn("/proc/sys/kernel/overflowuid");
    // When the overflow id cannot be read, the answer is no, and the caller then refuses the
    // foreign uid.
    if (!overflow || uid != *overflow) {
        return false;
    }
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 0;
    unsigned long outside = 0;
    unsigned long count = 0;
    bool read = false;
    // Each line of the map holds the first id inside, the first id outside and the length of the
    // range.
    while (map >> inside >> outside >> count) {
        // This single full-range line maps every id to itself, as in the initial namespace. The
        // overflow id is then an ordinary account there and gets no exception.
        if (inside == 0 && outside == 0 && count == 4294967295UL) {
            return false;
        }
        read = true;
    }
    // A map that is empty or unreadable yields false, so the exception needs at least one range
    // that was really read.
    return read;
}

Descriptor connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, since the terminating zero needs a place: with the 108 bytes
    // Linux gives sun_path, 107 characters fit.
    if (path.size() >= sizeof address.sun_path) {
        throw ControlError(status::temporaryFailure, "the socket path " + path + " is too long.");
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw ControlError(status::temporaryFailure,
                           "could not reach the service supervisor at " + path + ": " + errorText());
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        throw ControlError(status::temporaryFailure, "could not verify the supervisor at " + path + ".");
    }
    // Accepted are root, the caller's own uid, and an id that this user namespace cannot show
    // properly. The request may carry an authorization grant, so this test has to stay ahead of
    // any sending.
    if (peer.uid != 0 && peer.uid != ::getuid() && !outsideThisNamespace(peer.uid)) {
        throw ControlError(status::notPermitted, "the process at " + path + " runs as uid " + std::to_string(peer.uid) +
                                                     ", neither root nor you.");
    }
    return fd;
}

ControlReply receiveReply(int fd, const std::string& path, std::chrono::steady_clock::time_point deadline) {
    unsigned char header[frameHeaderSize];
    receiveExactly(fd, reinterpret_cast<char*>(header), sizeof header, deadline, path);
    const std::size_t length = frameLength(header);
    // The length comes from the peer, so it is limited before that much memory is reserved.
    if (length > maxReplySize) {
        throw ControlError(status::temporaryFailure, "the supervisor's answer is too large.");
    }
    std::string payload(length, '\0');
    receiveExactly(fd, payload.data(), length, deadline, path);
    const auto reply = decodeReply(payload);
    if (!reply) {
        throw ControlError(status::temporaryFailure, "the supervisor's answer is not readable.");
    }
    return *reply;
}

// Gives callers one kind of result: a ControlError becomes an outcome with the error's status, no
// output and its message as error text, ended by a newline. Other exceptions still pass through.
ControlOutcome outcomeOf(const std::string& platformRoot, const ControlRequest& request) {
    try {
        const ControlReply reply = exchange(platformRoot, request);
        return {reply.status, reply.output, reply.error};
    } catch (const ControlError& error) {
        return {error.status, "", std::string(error.what()) + "\n"};
    }
}

} // namespace

ControlReply exchange(const std::string& platformRoot, const ControlRequest& request) {
    const std::string path = controlSocketPath(platformRoot);
    const Descriptor fd = connectTo(path);
    try {
        sendAll(fd.get(), frame(encodeRequest(request)), path);
    } catch (const ControlError&) {
        // A supervisor that turns a connection away says why before it hangs up, often before the
        // request is written: its sentence is the answer.
        std::exception_ptr failed = std::current_exception();
        // Only the short limit applies here, because a refusal would already be waiting; the long
        // limit would hold up the report of a plain send failure.
        try {
            return receiveReply(fd.get(), path, std::chrono::steady_clock::now() + refusalTimeLimit);
        } catch (const ControlError&) {
            // Without a readable refusal the send error is the one reported. A bare throw would
            // pass on the inner error from the failed read instead.
            std::rethrow_exception(failed);
        }
    }
    // The time limit starts after the request is sent, so sending does not use up any of it.
    return receiveReply(fd.get(), path, std::chrono::steady_clock::now() + replyTimeLimit);
}

// Approval is an enable request in the system domain that also carries the grant and the filing,
// so it names one filing even when several share a label.
ControlOutcome approveRegistration(const std::string& platformRoot, const std::string& label, const std::string& filing,
                                   const AuthorizationExternalForm& grant) {
    ControlRequest request;
    request.verb = Verb::enable;
    request.domain = Domain{DomainKind::system, 0};
    request.label = label;
    // The string is built from the whole range, so zero bytes within the grant are kept.
    request.grant = std::string(grant.begin(), grant.end());
    request.filing = filing;
    return outcomeOf(platformRoot, request);
}

// Declining differs from approving only in the verb: bootout removes the named filing.
ControlOutcome declineRegistration(const std::string& platformRoot, const std::string& label, const std::string& filing,
                                   const AuthorizationExternalForm& grant) {
    ControlRequest request;
    request.verb = Verb::bootout;
    request.domain = Domain{DomainKind::system, 0};
    request.label = label;
    request.grant = std::string(grant.begin(), grant.end());
    request.filing = filing;
    return outcomeOf(platformRoot, request);
}

// Listing needs neither grant nor filing, so both stay unset in the request.
ControlOutcome printPending(const std::string& platformRoot) {
    ControlRequest request;
    request.verb = Verb::printPending;
    request.domain = Domain{DomainKind::system, 0};
    return outcomeOf(platformRoot, request);
}

} // namespace fenmarl::launchd
