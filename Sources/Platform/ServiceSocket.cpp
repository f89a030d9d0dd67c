#include "Platform/ServiceSocket.hpp"

#include "Platform/Authorization.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <system_error>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fenmarl {
namespace {

using Clock = std::chrono::steady_clock;

void wipe(std::string& bytes) {
    wipeBytes(bytes.data(), bytes.size());
    bytes.clear();
}

void wipe(std::vector<std::string>& fields) {
    for (auto& field : fields) {
        wipe(field);
    }
    fields.clear();
}

void putLength(std::string& out, std::size_t length) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
}

std::size_t lengthAt(std::string_view bytes, std::size_t offset) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        length = (length << 8) | static_cast<unsigned char>(bytes[offset + i]);
    }
    return length;
}

bool socketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

enum class ReadResult { complete, ended, timedOut };

// Receives up to `size` bytes into `buffer` without waiting. With a `sender`, only bytes the kernel
// records as written by that very process count (the socket passes credentials): bytes from any
// other holder of the connection, or without a record, end the read as if the stream had ended.
ssize_t receive(int fd, char* buffer, std::size_t size, const PeerProcess* sender) {
    if (sender == nullptr) {
        return ::recv(fd, buffer, size, MSG_DONTWAIT);
    }
    iovec part{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t count = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (count <= 0) {
        return count;
    }
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if ((message.msg_flags & MSG_CTRUNC) != 0 || header == nullptr || header->cmsg_level != SOL_SOCKET ||
        header->cmsg_type != SCM_CREDENTIALS || header->cmsg_len != CMSG_LEN(sizeof(ucred))) {
        return 0;
    }
    ucred credentials{};
    std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
    return credentials.pid == sender->pid() && credentials.uid == sender->uid() ? count : 0;
}

// Reads exactly `size` more bytes into `out` before `deadline`, from `sender` alone when one is
// given: `ended` on end of stream, an error or another writer.
ReadResult readExactly(int fd, std::string& out, std::size_t size, Clock::time_point deadline,
                       const PeerProcess* sender) {
    std::size_t done = out.size();
    out.resize(done + size);
    const std::size_t end = done + size;
    while (done < end) {
        // Rounded up, so that a poll that times out has really reached the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return ReadResult::timedOut;
        }
        pollfd poll{fd, POLLIN, 0};
        const int ready = ::poll(&poll, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return ReadResult::ended;
        }
        if (ready == 0) {
            continue; // the deadline check above decides
        }
        const ssize_t count = receive(fd, out.data() + done, end - done, sender);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            return ReadResult::ended;
        }
    }
    return ReadResult::complete;
}

enum class FrameRead { complete, tooLarge, ended, timedOut };

FrameRead frameRead(ReadResult result) {
    return result == ReadResult::timedOut ? FrameRead::timedOut : FrameRead::ended;
}

// One frame's payload, read before `deadline` (from `sender` alone, see `receive`). `payload` is
// wiped by the caller whatever happens.
FrameRead readFrame(int fd, std::string& payload, Clock::time_point deadline, const PeerProcess* sender = nullptr) {
    std::string header;
    if (const auto read = readExactly(fd, header, 4, deadline, sender); read != ReadResult::complete) {
        return frameRead(read);
    }
    const std::size_t length = lengthAt(header, 0);
    if (length > ServiceSocket::maxFrameSize) {
        return FrameRead::tooLarge;
    }
    const auto read = readExactly(fd, payload, length, deadline, sender);
    return read == ReadResult::complete ? FrameRead::complete : frameRead(read);
}

bool sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// The frame of `fields`, after a first field `nonce` when one is given; the caller wipes it. Built in
// one buffer of its final size, so no other copy of a field is left behind.
std::string frame(const std::vector<std::string>& fields, const std::string* nonce = nullptr) {
    std::size_t size = nonce != nullptr ? 4 + nonce->size() : 0;
    for (const auto& field : fields) {
        size += 4 + field.size();
    }
    std::string bytes;
    bytes.reserve(4 + size);
    putLength(bytes, size);
    if (nonce != nullptr) {
        putLength(bytes, nonce->size());
        bytes += *nonce;
    }
    for (const auto& field : fields) {
        putLength(bytes, field.size());
        bytes += field;
    }
    return bytes;
}

// The run folder as root needs it: made when missing, then a real folder owned by root and writable
// by no one else.
bool prepareRunDirectory(const std::string& folder, int& error) {
    if (::mkdir(folder.c_str(), 0755) == 0) {
        // Whatever the umask, local users must reach the socket inside.
        if (::chmod(folder.c_str(), 0755) != 0) {
            error = errno;
            return false;
        }
    } else if (errno != EEXIST) {
        error = errno;
        return false;
    }
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        error = errno;
        return false;
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = EPERM;
        return false;
    }
    return true;
}

// Bounds every blocking send (and a Unix socket's connect) on `fd`; at least one millisecond, since
// zero would mean no limit.
void setSendLimit(int fd, std::chrono::milliseconds limit) {
    const auto milliseconds = std::max<std::chrono::milliseconds::rep>(limit.count(), 1);
    const timeval value{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

std::optional<std::string> freshNonce() {
    std::string nonce(ServiceSocket::nonceSize, '\0');
    ssize_t got = 0;
    do {
        got = ::getrandom(nonce.data(), nonce.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(nonce.size())) {
        return std::nullopt;
    }
    return nonce;
}

// Compares every byte, so the time taken tells nothing about where a guess went wrong.
bool sameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// The fields of a request payload after its first, which must be `nonce`; none when it is not there
// or there is no method after it. Decoded in place, so no field is copied more than once.
std::optional<std::vector<std::string>> requestAfterNonce(std::string_view payload, std::string_view nonce) {
    const std::size_t prefix = 4 + nonce.size();
    if (payload.size() < prefix || lengthAt(payload, 0) != nonce.size() ||
        !sameBytes(payload.substr(4, nonce.size()), nonce)) {
        return std::nullopt;
    }
    auto fields = ServiceSocket::decode(payload.substr(prefix));
    if (fields && fields->empty()) {
        return std::nullopt;
    }
    return fields;
}

// The request of an admitted peer: the nonce sent, then a request carrying it, written by the peer
// itself before `deadline`. `payload` is wiped by the caller whatever happens.
std::optional<std::vector<std::string>> readRequest(int connection, const PeerProcess& peer, std::string& payload,
                                                    Clock::time_point deadline) {
    const int on = 1;
    if (::setsockopt(connection, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        return std::nullopt;
    }
    const auto nonce = freshNonce();
    if (!nonce) {
        return std::nullopt;
    }
    std::string bytes = frame({*nonce});
    const bool sent = sendAll(connection, bytes);
    if (!sent || readFrame(connection, payload, deadline, &peer) != FrameRead::complete) {
        return std::nullopt;
    }
    return requestAfterNonce(payload, *nonce);
}

// One accepted connection, from admission to the reply; the caller closes it. `heard` is set once the
// request has arrived: the connection is no longer a silent one.
void serveConnection(int connection, const ServiceListener::Admission& admit, const ServiceListener::Handler& handle,
                     std::atomic<bool>& heard) {
    const Clock::time_point deadline = Clock::now() + ServiceSocket::readDeadline;
    // A peer that never reads its reply cannot hold the connection longer than a silent one.
    setSendLimit(connection, ServiceSocket::readDeadline);
    const auto peer = PeerProcess::ofConnection(connection);
    // Nothing the peer sent is read before it is admitted.
    if (peer && admit(*peer)) {
        std::string payload;
        auto request = readRequest(connection, *peer, payload, deadline);
        wipe(payload);
        heard.store(request.has_value());
        // The process that wrote the request may have changed since it was admitted (a debugger, a
        // library loaded); it must still be one to serve, and the same one.
        if (request && admit(*peer) && peer->alive()) {
            const auto reply = handle(*peer, *request);
            wipe(*request);
            if (reply) {
                std::string bytes = frame(*reply);
                sendAll(connection, bytes);
                wipe(bytes);
            }
        } else if (request) {
            wipe(*request);
        }
    }
}

// Whether `fields` are the helper's refusal; if so, `call` ends with its sentence.
bool refused(const std::vector<std::string>& fields, ServiceCall& call) {
    auto sentence = ServiceSocket::refusalSentence(fields);
    if (!sentence) {
        return false;
    }
    call.status = ServiceCall::Status::refused;
    call.fields = {std::move(*sentence)};
    return true;
}

// Tells the peer of a connection it will not serve why, then closes it. The frame fits in the empty
// buffer of a new connection, so the accepting thread never waits for the peer to read it.
void refuse(int connection, const char* sentence) {
    const std::string bytes = frame(ServiceSocket::refusal(sentence));
    [[maybe_unused]] const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(connection);
}

} // namespace

std::string ServiceSocket::path(const std::string& runDirectory, std::string_view service) {
    return runDirectory + "/" + std::string(service);
}

std::string ServiceSocket::encode(const std::vector<std::string>& fields) {
    std::size_t size = 0;
    for (const auto& field : fields) {
        size += 4 + field.size();
    }
    std::string payload;
    payload.reserve(size);
    for (const auto& field : fields) {
        putLength(payload, field.size());
        payload += field;
    }
    return payload;
}

std::vector<std::string> ServiceSocket::refusal(std::string sentence) {
    return {std::string(), std::move(sentence)};
}

std::optional<std::string> ServiceSocket::refusalSentence(const std::vector<std::string>& fields) {
    if (fields.size() != 2 || !fields.front().empty()) {
        return std::nullopt;
    }
    return fields.back();
}

std::optional<std::vector<std::string>> ServiceSocket::decode(std::string_view payload) {
    std::vector<std::string> fields;
    std::size_t offset = 0;
    while (offset < payload.size()) {
        if (payload.size() - offset < 4) {
            wipe(fields);
            return std::nullopt;
        }
        const std::size_t length = lengthAt(payload, offset);
        offset += 4;
        if (length > payload.size() - offset) {
            wipe(fields);
            return std::nullopt;
        }
        fields.emplace_back(payload.substr(offset, length));
        offset += length;
    }
    return fields;
}

ServiceCall callService(const std::string& socketPath, std::vector<std::string>& request,
                        std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    ServiceCall call;
    struct Wipe {
        std::vector<std::string>& fields;
        ~Wipe() { wipe(fields); }
    } wipeRequest{request};

    call.trust = checkRootSocket(socketPath);
    if (call.trust != RootEndpointTrust::trusted) {
        call.status = ServiceCall::Status::untrusted;
        return call;
    }
    sockaddr_un address{};
    if (!socketAddress(socketPath, address)) {
        return call;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return call;
    }
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closeSocket{fd};
    // A helper whose backlog is full makes connect wait; the send time-out bounds that wait too.
    setSendLimit(fd, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        call.status = errno == EAGAIN || errno == ETIMEDOUT ? ServiceCall::Status::timedOut : ServiceCall::Status::failed;
        return call;
    }
    call.trust = checkRootPeer(fd);
    if (call.trust != RootEndpointTrust::trusted) {
        call.status = ServiceCall::Status::untrusted;
        return call;
    }
    // The helper sends its nonce only once it has admitted this process; a refused one sees the close.
    std::string nonceFrame;
    const FrameRead nonceRead = readFrame(fd, nonceFrame, deadline);
    if (nonceRead != FrameRead::complete) {
        call.status = nonceRead == FrameRead::ended      ? ServiceCall::Status::closed
                      : nonceRead == FrameRead::timedOut ? ServiceCall::Status::timedOut
                                                         : ServiceCall::Status::failed;
        return call;
    }
    auto nonce = ServiceSocket::decode(nonceFrame);
    if (nonce && refused(*nonce, call)) {
        return call;
    }
    if (!nonce || nonce->size() != 1 || nonce->front().size() != ServiceSocket::nonceSize) {
        return call;
    }
    std::string bytes = frame(request, &nonce->front());
    const bool sent = sendAll(fd, bytes);
    wipe(bytes);
    wipe(request);
    if (!sent) {
        // A helper that refused the peer may close before the request is written.
        call.status = ServiceCall::Status::closed;
        return call;
    }
    std::string payload;
    switch (readFrame(fd, payload, deadline)) {
    case FrameRead::complete:
        if (auto fields = ServiceSocket::decode(payload); fields && !refused(*fields, call)) {
            call.status = ServiceCall::Status::replied;
            call.fields = std::move(*fields);
        }
        return call;
    case FrameRead::tooLarge:
        return call;
    case FrameRead::ended:
        call.status = ServiceCall::Status::closed;
        return call;
    case FrameRead::timedOut:
        call.status = ServiceCall::Status::timedOut;
        return call;
    }
    return call;
}

std::optional<ServiceListener> ServiceListener::open(const std::string& runDirectory, std::string_view service,
                                                     AccountOfPeer accounts, int& error) {
    error = 0;
    if (!prepareRunDirectory(runDirectory, error)) {
        return std::nullopt;
    }
    const std::string path = ServiceSocket::path(runDirectory, service);
    sockaddr_un address{};
    if (!socketAddress(path, address)) {
        error = ENAMETOOLONG;
        return std::nullopt;
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode)) {
            error = EEXIST;
            return std::nullopt;
        }
        ::unlink(path.c_str());
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        error = errno;
        return std::nullopt;
    }
    // Bound with no access for anyone, opened to local users only once it is in place.
    const mode_t previous = ::umask(0777);
    const bool bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(previous);
    if (!bound || ::chmod(path.c_str(), 0666) != 0 || ::listen(listener, 128) != 0) {
        error = errno;
        ::close(listener);
        return std::nullopt;
    }
    const int wakeUp = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeUp < 0) {
        error = errno;
        ::close(listener);
        return std::nullopt;
    }
    return ServiceListener(listener, wakeUp, path, std::move(accounts));
}

ServiceListener::~ServiceListener() {
    if (listener_ >= 0) {
        ::close(listener_);
    }
    if (wakeUp_ >= 0) {
        ::close(wakeUp_);
    }
}

ServiceListener::ServiceListener(ServiceListener&& other) noexcept
    : listener_(std::exchange(other.listener_, -1)), wakeUp_(std::exchange(other.wakeUp_, -1)),
      path_(std::move(other.path_)), accounts_(std::move(other.accounts_)) {}

void ServiceListener::stop() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeUp_, &one, sizeof one);
}

namespace {

// A connection being served, and what its thread tells the accepting one.
struct Worker {
    struct Signals {
        std::atomic<bool> done = false;
        std::atomic<bool> heard = false; // its request has arrived
        std::mutex closing;              // held to close the connection, and to shut it down from outside
        bool closed = false;
    };
    std::thread thread;
    std::shared_ptr<Signals> signals;
    int connection = -1; // closed by its thread; only shut down from outside
    uid_t account = 0;
    std::uint64_t admission = 0;
    bool cut = false; // shut down to make room; no longer counted
};

// When the total is reached, a newcomer within its share takes the place of a silent connection of
// the account other than root holding most; between accounts holding as many, of the one admitted
// last. None when no such connection is left.
Worker* silentOfMostHolding(std::list<Worker>& workers, const std::map<uid_t, std::size_t>& perAccount) {
    Worker* victim = nullptr;
    for (auto& worker : workers) {
        if (worker.cut || worker.account == 0 || worker.signals->heard.load() || worker.signals->done.load()) {
            continue;
        }
        const std::size_t held = perAccount.at(worker.account);
        const std::size_t most = victim != nullptr ? perAccount.at(victim->account) : 0;
        if (victim == nullptr || held > most || (held == most && worker.admission > victim->admission)) {
            victim = &worker;
        }
    }
    return victim;
}

} // namespace

void ServiceListener::serve(const Admission& admit, const Handler& handle) {
    std::list<Worker> workers;
    std::map<uid_t, std::size_t> perAccount; // connections counted, by account
    std::size_t counted = 0;
    std::uint64_t admissions = 0;
    const auto uncount = [&](const Worker& worker) {
        --counted;
        if (--perAccount[worker.account] == 0) {
            perAccount.erase(worker.account);
        }
    };
    const auto reap = [&] {
        for (auto it = workers.begin(); it != workers.end();) {
            if (it->signals->done.load()) {
                it->thread.join();
                if (!it->cut) {
                    uncount(*it);
                }
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    };
    while (true) {
        pollfd polls[2] = {{listener_, POLLIN, 0}, {wakeUp_, POLLIN, 0}};
        // Wakes up now and then to join finished workers even when no one connects.
        const int ready = ::poll(polls, 2, 1000);
        reap();
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready > 0 && (polls[1].revents & POLLIN) != 0) {
            break;
        }
        if (ready <= 0 || (polls[0].revents & POLLIN) == 0) {
            continue;
        }
        while (true) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                break;
            }
            reap();
            const auto peer = PeerProcess::ofConnection(connection);
            if (!peer) {
                ::close(connection);
                continue;
            }
            const uid_t account = accounts_.ofProcess(*peer).uid;
            const bool withinShare = account == 0 || !perAccount.contains(account) ||
                                     perAccount.at(account) < ServiceSocket::maxConnectionsPerUser;
            if (!withinShare) {
                refuse(connection, ServiceSocket::accountBusy);
                continue;
            }
            if (counted >= ServiceSocket::maxConnections) {
                Worker* const victim = silentOfMostHolding(workers, perAccount);
                if (victim == nullptr) {
                    refuse(connection, ServiceSocket::serviceBusy);
                    continue;
                }
                // Its thread sees the stream end at once and closes the connection.
                if (std::lock_guard lock(victim->signals->closing); !victim->signals->closed) {
                    ::shutdown(victim->connection, SHUT_RDWR);
                }
                victim->cut = true;
                uncount(*victim);
            }
            auto signals = std::make_shared<Worker::Signals>();
            try {
                workers.push_back(Worker{std::thread([connection, signals, &admit, &handle] {
                                             serveConnection(connection, admit, handle, signals->heard);
                                             {
                                                 std::lock_guard lock(signals->closing);
                                                 ::close(connection);
                                                 signals->closed = true;
                                             }
                                             signals->done.store(true);
                                         }),
                                         signals, connection, account, ++admissions});
                ++perAccount[account];
                ++counted;
            } catch (const std::system_error&) {
                ::close(connection);
            }
        }
    }
    for (auto& worker : workers) {
        worker.thread.join();
    }
}

} // namespace fenmarl
