#include "Supervisor.hpp"

#include "Platform/PeerProcess.hpp"
#include "Platform/PlatformPaths.hpp"
#include "Platform/ServiceSocket.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fenmarl::launchd {

namespace {

// Control connections at once. Root (and the supervisor's own user) may use them all; every other
// user together leaves rootConnectionSlots free, and one user holds at most maxConnectionsPerUser.
constexpr std::size_t maxConnections = 64;
constexpr std::size_t rootConnectionSlots = 16;
constexpr std::size_t maxConnectionsPerUser = 8;
// Connections taken from the queue before the loop turns to its other work; the queue itself is long
// enough that root's connection waits behind refused ones rather than being turned away.
constexpr std::size_t maxAcceptsPerRound = 32;
constexpr int listenBacklog = 512;
// launchctl sends its request as soon as it connects; a peer that has not within this time is cut off.
constexpr auto requestTimeLimit = std::chrono::seconds(1);
constexpr auto shutdownFlushLimit = std::chrono::seconds(2);

// Listening sockets and jobs one domain may hold; each job keeps one descriptor while it runs.
constexpr std::size_t maxDomainSockets = 256;
constexpr std::size_t maxJobsPerDomain = 128;
// Descriptors never given to jobs' sockets: root's connections, the status file, starting a job.
constexpr std::size_t descriptorReserve = 128;

std::string errorText() {
    return std::strerror(errno);
}

// Called directly: this C library's header declares them without C linkage for C++.
int openProcessHandle(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int signalProcessHandle(int handle, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0));
}

Clock::duration secondsDuration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Creates the folder when it is missing, then requires that it belongs to this user or root and
// that no one else may write to it: whatever lies below decides what the supervisor runs.
void requireSafeFolder(const std::string& path, mode_t mode, uid_t owner) {
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        throw StartError(exitStatus::failed, "Create folder failed for " + path + ". " + errorText());
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw StartError(exitStatus::failed, "The folder " + path + " is unavailable.");
    }
    if ((info.st_uid != owner && info.st_uid != 0) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw StartError(exitStatus::failed,
                         "The folder " + path + " must belong to this user or root and be writable by no one else.");
    }
}

struct Leftover {
    pid_t pid;
    Descriptor handle; // a pidfd
};

// Processes a previous supervisor of this root started and left running when it ended without
// stopping them. They would hold the jobs' ports and files, so they are ended before the jobs start
// again. A recorded pid counts only while its start time still matches.
void stopLeftovers(const SupervisorStatus& status, double grace) {
    std::vector<Leftover> leftovers;
    for (const auto& [domain, entry] : status.domains) {
        for (const auto& [label, job] : entry.jobs) {
            if (!job.pid || !job.startTime || processStartTime(*job.pid) != job.startTime) {
                continue;
            }
            Descriptor handle(openProcessHandle(*job.pid));
            if (handle.valid() && signalProcessHandle(handle.get(), SIGTERM) == 0) {
                logLine(domain + "/" + label + ": ending process " + std::to_string(*job.pid) +
                        " left by an earlier supervisor");
                leftovers.push_back({*job.pid, std::move(handle)});
            }
        }
    }
    const auto deadline = Clock::now() + secondsDuration(grace);
    for (auto& leftover : leftovers) {
        pollfd entry{leftover.handle.get(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (::poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0))) == 0) {
            signalProcessHandle(leftover.handle.get(), SIGKILL);
            entry.revents = 0;
            ::poll(&entry, 1, 1000);
        }
        // The process led its own process group; whatever it left in the group goes with it.
        ::kill(-leftover.pid, SIGKILL);
    }
}

// A file name for a log line: printable ASCII as it is, every other byte as \xNN.
std::string shownName(const std::string& name) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown.push_back(c);
        } else {
            shown += std::string("\\x") + digits[byte >> 4] + digits[byte & 0xF];
        }
    }
    return shown;
}

std::size_t openDescriptorCount() {
    std::size_t count = 0;
    if (DIR* directory = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(directory)) {
            count += entry->d_name[0] != '.';
        }
        ::closedir(directory);
    }
    return count;
}

std::vector<std::string> propertyListsIn(const std::string& folder) {
    std::vector<std::string> paths;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        return paths;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.size() <= 6 || name.front() == '.' || name.compare(name.size() - 6, 6, ".plist") != 0) {
            continue;
        }
        // The path is kept in the status file, which holds UTF-8 text only.
        if (!validUtf8(folder + "/" + name)) {
            logLine("not loading " + shownName(folder + "/" + name) + ": the path is not valid UTF-8");
            continue;
        }
        paths.push_back(folder + "/" + name);
    }
    ::closedir(directory);
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

void logLine(const std::string& message) {
    const std::string line = "launchd[" + std::to_string(::getpid()) + "]: " + message + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

Supervisor::Supervisor(SupervisorOptions options, WallClock clock)
    : options_(std::move(options)), clock_(std::move(clock)), ownUid_(::geteuid()), privileged_(ownUid_ == 0),
      accounts_(PlatformPaths::linux(options_.root).subordinateUserIds, logLine) {
    struct stat info {};
    homeUid_ = privileged_ && ::stat(options_.home.c_str(), &info) == 0 ? info.st_uid : ownUid_;
    runFolder_ = options_.root + "/var/run";
    stateFolder_ = options_.root + "/var/db/launchd";
    socketPath_ = controlSocketPath(options_.root);
    statusPath_ = stateFolder_ + "/status.json";
}

int Supervisor::run() {
    prepareFolders();
    takeLock();
    watchSignals();
    openControlSocket();
    try {
        loadAtStart();
        logLine("serving " + socketPath_);
        serve();
    } catch (...) {
        stopJobsBeforeExit();
        throw;
    }
    saveStatus();
    logLine("stopped");
    return exitStatus::stopped;
}

void Supervisor::prepareFolders() {
    const std::string root = options_.root.empty() ? "/" : options_.root;
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw StartError(exitStatus::failed, "The platform root " + root + " is not a folder.");
    }
    for (const auto& [folder, mode] : std::vector<std::pair<std::string, mode_t>>{{root, 0755},
                                                                                  {options_.root + "/var", 0755},
                                                                                  {runFolder_, 0755},
                                                                                  {options_.root + "/var/db", 0755},
                                                                                  {stateFolder_, 0700}}) {
        requireSafeFolder(folder, mode, ownUid_);
    }
}

void Supervisor::takeLock() {
    const std::string path = stateFolder_ + "/launchd.lock";
    lock_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock_.valid()) {
        throw StartError(exitStatus::failed, "Open supervisor lock failed for " + path + ". " + errorText());
    }
    if (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            throw StartError(exitStatus::temporaryFailure,
                             "Another supervisor is already running for the platform root " +
                                 (options_.root.empty() ? std::string("/") : options_.root) + ".");
        }
        throw StartError(exitStatus::failed, "Lock failed for " + path + ". " + errorText());
    }
}

void Supervisor::watchSignals() {
    sigset_t watched;
    sigemptyset(&watched);
    for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&watched, signal);
    }
    ::sigprocmask(SIG_BLOCK, &watched, nullptr);
    // A client that hangs up must not end the supervisor; writes report EPIPE instead.
    ::signal(SIGPIPE, SIG_IGN);
    signals_.reset(::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals_.valid()) {
        throw StartError(exitStatus::failed, "Watch signals failed. " + errorText());
    }
}

void Supervisor::openControlSocket() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath_.size() >= sizeof address.sun_path) {
        throw StartError(exitStatus::failed, "The control socket path " + socketPath_ + " is too long.");
    }
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    // Holding the lock, a socket left at the path belongs to an earlier supervisor of this root.
    if (::unlink(socketPath_.c_str()) != 0 && errno != ENOENT) {
        throw StartError(exitStatus::failed, "Remove failed for " + socketPath_ + ". " + errorText());
    }
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener_.valid() || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw StartError(errno == EADDRINUSE ? exitStatus::temporaryFailure : exitStatus::failed,
                         "Bind failed for " + socketPath_ + ". " + errorText());
    }
    // Anyone may connect; every request is checked against the peer's kernel-verified credentials.
    if (::chmod(socketPath_.c_str(), 0666) != 0 || ::listen(listener_.get(), listenBacklog) != 0) {
        throw StartError(exitStatus::failed, "Listen failed for " + socketPath_ + ". " + errorText());
    }
}

void Supervisor::loadAtStart() {
    SupervisorStatus status;
    try {
        status = readStatus(statusPath_);
    } catch (const StatusError& error) {
        throw StartError(exitStatus::failed, error.what());
    }
    stopLeftovers(status, options_.exitTimeout);
    reloadRecords(status);
    removeEarlierCopies();
    expireRegistrations();
    loadFolder(options_.home + "/Library/LaunchAgents", Domain{DomainKind::gui, homeUid_});
    loadFolder(options_.root + "/Library/LaunchDaemons", Domain{DomainKind::system, 0});
    std::vector<ServiceTarget> targets;
    for (auto& [text, state] : domains_) {
        for (auto& [label, job] : state.jobs) {
            targets.push_back(job.target());
        }
    }
    for (const auto& target : targets) {
        if (Job* job = findJob(target.domain, target.label)) {
            startAtLoad(*job);
        }
    }
    saveStatus();
}

// Called when the supervisor must exit on an error: nothing would reap, restart or stop its jobs after
// it, so they are stopped first, SIGTERM and then SIGKILL at the exit time-out.
void Supervisor::stopJobsBeforeExit() noexcept {
    try {
        std::vector<Job*> running;
        for (auto& [text, state] : domains_) {
            for (auto& [label, job] : state.jobs) {
                if (job.hasProcess()) {
                    ::kill(job.pid, SIGTERM);
                    running.push_back(&job);
                }
            }
        }
        const auto deadline = Clock::now() + secondsDuration(options_.exitTimeout);
        while (!running.empty()) {
            const bool late = Clock::now() >= deadline;
            for (auto it = running.begin(); it != running.end();) {
                Job& job = **it;
                if (late) {
                    ::kill(job.pid, SIGKILL);
                }
                int waitStatus = 0;
                const pid_t ended = ::waitpid(job.pid, &waitStatus, late ? 0 : WNOHANG);
                if (ended == 0) {
                    ++it;
                    continue;
                }
                ::kill(-job.pid, SIGKILL);
                logLine(job.target().text() + ": process " + std::to_string(job.pid) + " stopped before exiting");
                job.pid = -1;
                job.startTime.reset();
                job.phase = JobPhase::idle;
                it = running.erase(it);
            }
            if (!running.empty()) {
                ::poll(nullptr, 0, 10);
            }
        }
        saveStatus();
    } catch (...) {
        // Exiting anyway; whatever still runs is ended by the next supervisor from the status file.
    }
}

void Supervisor::reloadRecords(const SupervisorStatus& status) {
    for (const auto& [text, entry] : status.domains) {
        const auto domain = parseDomain(text);
        if (!domain || !servesDomain(*domain)) {
            logLine("dropping the records of " + text + ": the domain is not served here");
            continue;
        }
        domainState(*domain).disabled = entry.disabled;
        domainState(*domain).requesters = entry.requesters;
        for (const auto& [label, record] : entry.jobs) {
            try {
                JobDefinition definition = readDefinition(record.path, plistOwner(*domain), domainRights(*domain));
                if (definition.label != label) {
                    throw LoadError("the property list now names the label \"" + definition.label + "\"");
                }
                Job& job = loadJob(*domain, std::move(definition));
                job.runs = record.runs;
                job.lastExitCode = record.lastExitCode;
                job.lastSignal = record.lastSignal;
            } catch (const LoadError& error) {
                logLine(text + "/" + label + ": not loaded again from " + record.path + ": " + error.what());
            }
        }
    }
}

void Supervisor::loadFolder(const std::string& folder, const Domain& domain) {
    for (const auto& path : propertyListsIn(folder)) {
        try {
            JobDefinition definition = readDefinition(path, plistOwner(domain), domainRights(domain));
            DomainState& state = domainState(domain);
            if (!(definition.runAtLoad || definition.keepAlive.always) || state.disabled.count(definition.label) != 0 ||
                state.jobs.count(definition.label) != 0) {
                continue;
            }
            loadJob(domain, std::move(definition));
        } catch (const LoadError& error) {
            logLine(domain.text() + ": not loading " + path + ": " + error.what());
        }
    }
}

void Supervisor::serve() {
    enum class Kind { signals, listener, connection, jobSocket };
    struct Source {
        Kind kind;
        std::uint64_t connection = 0;
        std::string domain;
        std::string label;
    };
    while (!finished()) {
        std::vector<pollfd> fds;
        std::vector<Source> sources;
        fds.push_back({signals_.get(), POLLIN, 0});
        sources.push_back({Kind::signals});
        if (listener_.valid() && connections_.size() < maxConnections) {
            fds.push_back({listener_.get(), POLLIN, 0});
            sources.push_back({Kind::listener});
        }
        for (const auto& [id, connection] : connections_) {
            const short events = connection.phase == Connection::Phase::writing ? POLLOUT : POLLIN;
            fds.push_back({connection.fd.get(), events, 0});
            sources.push_back({Kind::connection, id});
        }
        if (!shuttingDown_) {
            for (const auto& [text, state] : domains_) {
                for (const auto& [label, job] : state.jobs) {
                    if (job.phase != JobPhase::idle) {
                        continue;
                    }
                    for (const auto& socket : job.sockets) {
                        fds.push_back({socket.fd.get(), POLLIN, 0});
                        sources.push_back({Kind::jobSocket, 0, text, label});
                    }
                }
            }
        }
        if (::poll(fds.data(), fds.size(), pollTimeout()) < 0 && errno != EINTR) {
            throw StartError(exitStatus::failed, "Poll failed. " + errorText());
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            switch (sources[i].kind) {
            case Kind::signals:
                handleSignals();
                break;
            case Kind::listener:
                acceptConnections();
                break;
            case Kind::connection:
                serviceConnection(sources[i].connection, fds[i].revents);
                break;
            case Kind::jobSocket:
                activateJob(sources[i].domain, sources[i].label);
                break;
            }
        }
        expireTimers();
    }
}

void Supervisor::handleSignals() {
    signalfd_siginfo info{};
    bool child = false;
    while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        switch (info.ssi_signo) {
        case SIGCHLD:
            child = true;
            break;
        case SIGTERM:
        case SIGINT:
            beginShutdown();
            break;
        default:
            logLine(std::string("ignoring ") + ::sigabbrev_np(static_cast<int>(info.ssi_signo)));
            break;
        }
    }
    if (child) {
        reapChildren();
    }
}

void Supervisor::reapChildren() {
    int waitStatus = 0;
    pid_t pid = 0;
    while ((pid = ::waitpid(-1, &waitStatus, WNOHANG)) > 0) {
        for (auto& [text, state] : domains_) {
            const auto it = std::find_if(state.jobs.begin(), state.jobs.end(),
                                         [&](const auto& entry) { return entry.second.pid == pid; });
            if (it != state.jobs.end()) {
                processEnded(it->second, waitStatus);
                break;
            }
        }
    }
}

void Supervisor::expireTimers() {
    const auto now = Clock::now();
    std::vector<ServiceTarget> due;
    for (const auto& [text, state] : domains_) {
        for (const auto& [label, job] : state.jobs) {
            if (job.deadline && *job.deadline <= now) {
                due.push_back(job.target());
            }
        }
    }
    for (const auto& target : due) {
        if (Job* job = findJob(target.domain, target.label); job != nullptr && job->deadline) {
            timerExpired(*job);
        }
    }
    for (auto it = connections_.begin(); it != connections_.end();) {
        const bool expired = it->second.phase != Connection::Phase::waiting && it->second.deadline <= now;
        it = expired ? connections_.erase(it) : std::next(it);
    }
}

void Supervisor::acceptConnections() {
    for (std::size_t round = 0; round < maxAcceptsPerRound; ++round) {
        Descriptor fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) {
            return;
        }
        Connection connection;
        socklen_t length = sizeof connection.peer;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &connection.peer, &length) != 0) {
            continue;
        }
        const auto process = PeerProcess::ofConnection(fd.get());
        connection.account = process ? accounts_.ofProcess(*process).uid : accounts_.ofUid(connection.peer.uid).uid;
        if (!admits(connection.peer, connection.account) &&
            !(makeRoomFor(connection.peer, connection.account) && admits(connection.peer, connection.account))) {
            refuseConnection(fd.get(), connection);
            continue;
        }
        connection.fd = std::move(fd);
        connection.deadline = Clock::now() + requestTimeLimit;
        connections_.emplace(nextConnection_++, std::move(connection));
    }
}

// A peer over its share, or over the table's, is told why in one non-blocking write (a new
// connection's buffer always holds it) and hung up on at once: it costs no entry and no wait.
void Supervisor::refuseConnection(int fd, const Connection& connection) const {
    const auto privileged = [&](uid_t uid) { return uid == 0 || uid == ownUid_; };
    std::size_t same = 0;
    for (const auto& [id, other] : connections_) {
        same += !privileged(other.peer.uid) && other.account == connection.account;
    }
    const std::string sentence =
        same >= maxConnectionsPerUser ? ServiceSocket::accountBusy : ServiceSocket::serviceBusy;
    const std::string bytes = frame(encodeReply({status::temporaryFailure, "", sentence + "\n"}));
    [[maybe_unused]] const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool Supervisor::admits(const ucred& peer, uid_t account) const {
    if (connections_.size() >= maxConnections) {
        return false;
    }
    const auto privileged = [&](uid_t uid) { return uid == 0 || uid == ownUid_; };
    if (privileged(peer.uid)) {
        return true;
    }
    std::size_t others = 0;
    std::size_t same = 0;
    for (const auto& [id, connection] : connections_) {
        if (!privileged(connection.peer.uid)) {
            ++others;
            same += connection.account == account;
        }
    }
    return others < maxConnections - rootConnectionSlots && same < maxConnectionsPerUser;
}

// A full table makes room for root and for an account within its share: a silent connection (not a
// byte of its request yet) of the account holding most gives way; between accounts holding as many,
// the one admitted last. False when the newcomer's account holds its share or none is silent.
bool Supervisor::makeRoomFor(const ucred& peer, uid_t account) {
    const auto privileged = [&](uid_t uid) { return uid == 0 || uid == ownUid_; };
    std::map<uid_t, std::size_t> held;
    for (const auto& [id, connection] : connections_) {
        held[connection.account] += privileged(connection.peer.uid) ? 0 : 1;
    }
    if (!privileged(peer.uid) && held[account] >= maxConnectionsPerUser) {
        return false;
    }
    auto victim = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        const Connection& connection = it->second;
        if (privileged(connection.peer.uid) || connection.phase != Connection::Phase::reading ||
            !connection.input.empty()) {
            continue;
        }
        const std::size_t most = victim == connections_.end() ? 0 : held[victim->second.account];
        if (victim == connections_.end() || held[connection.account] >= most) {
            victim = it; // ids grow with each admission: on a tie, the later one
        }
    }
    if (victim == connections_.end()) {
        return false;
    }
    connections_.erase(victim);
    return true;
}

void Supervisor::serviceConnection(std::uint64_t id, short events) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) {
        return;
    }
    Connection& connection = it->second;
    if (connection.phase == Connection::Phase::writing) {
        flush(id);
        return;
    }
    if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) {
        return;
    }
    if (connection.phase == Connection::Phase::waiting) {
        // The client is only to wait now: anything it sends, or its hanging up, ends the connection.
        connections_.erase(it);
        return;
    }
    std::size_t wanted = frameHeaderSize;
    if (connection.input.size() >= frameHeaderSize) {
        wanted += frameLength(reinterpret_cast<const unsigned char*>(connection.input.data()));
    }
    char buffer[8192];
    const ssize_t count =
        ::recv(connection.fd.get(), buffer, std::min(sizeof buffer, wanted - connection.input.size()), 0);
    if (count <= 0) {
        if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
            connections_.erase(it);
        }
        return;
    }
    connection.input.append(buffer, static_cast<std::size_t>(count));
    if (connection.input.size() < frameHeaderSize) {
        return;
    }
    const std::size_t length = frameLength(reinterpret_cast<const unsigned char*>(connection.input.data()));
    if (length > maxRequestSize) {
        connections_.erase(it);
        return;
    }
    if (connection.input.size() == frameHeaderSize + length) {
        try {
            handleRequest(id);
        } catch (const std::exception& error) {
            // One request that fails this way must not end the supervisor and orphan every job.
            logLine(std::string("a request failed: ") + error.what());
            connections_.erase(id);
        }
    }
}

void Supervisor::activateJob(const std::string& domain, const std::string& label) {
    const auto parsed = parseDomain(domain);
    Job* job = parsed ? findJob(*parsed, label) : nullptr;
    if (job != nullptr && job->phase == JobPhase::idle) {
        logLine(job->target().text() + ": a connection is waiting on its socket");
        startJob(*job, true);
    }
}

void Supervisor::beginShutdown() {
    if (shuttingDown_) {
        return;
    }
    shuttingDown_ = true;
    logLine("stopping every job");
    listener_.reset();
    ::unlink(socketPath_.c_str());
    for (auto it = connections_.begin(); it != connections_.end();) {
        it = it->second.phase == Connection::Phase::reading ? connections_.erase(it) : std::next(it);
    }
    std::vector<ServiceTarget> targets;
    for (const auto& [text, state] : domains_) {
        for (const auto& [label, job] : state.jobs) {
            targets.push_back(job.target());
        }
    }
    for (const auto& target : targets) {
        if (Job* job = findJob(target.domain, target.label)) {
            requestStop(*job, StopIntent::shutdown);
        }
    }
}

bool Supervisor::finished() {
    if (!shuttingDown_) {
        return false;
    }
    for (const auto& [text, state] : domains_) {
        for (const auto& [label, job] : state.jobs) {
            if (job.hasProcess()) {
                return false;
            }
        }
    }
    if (connections_.empty()) {
        return true;
    }
    // Every job has ended: answer whoever still waits, then leave once the replies are out.
    if (!shutdownDeadline_) {
        shutdownDeadline_ = Clock::now() + shutdownFlushLimit;
        std::vector<std::uint64_t> waiting;
        for (const auto& [id, connection] : connections_) {
            if (connection.phase == Connection::Phase::waiting) {
                waiting.push_back(id);
            }
        }
        for (const auto id : waiting) {
            reply(id, {status::temporaryFailure, "", "The service supervisor is shutting down.\n"});
        }
    }
    return connections_.empty() || Clock::now() >= *shutdownDeadline_;
}

// The listening sockets a job of `domain` may open now: no more than one job may hold, than is left
// of the domain's share, or than the descriptors leave free beside the reserve (for a user's domain,
// beside the system domain's unused share too). Throws LoadError when the domain may load no job.
std::size_t Supervisor::socketBudget(const Domain& domain) const {
    struct Held {
        std::size_t sockets = 0;
        std::size_t jobs = 0;
    };
    const auto held = [&](const std::string& text) {
        Held result;
        if (const auto it = domains_.find(text); it != domains_.end()) {
            for (const auto& [label, job] : it->second.jobs) {
                result.sockets += job.sockets.size();
                ++result.jobs;
            }
        }
        return result;
    };
    // Every loaded job may come to hold one descriptor while it runs; those not running count too.
    std::size_t committed = openDescriptorCount() + 1;
    for (const auto& [text, state] : domains_) {
        for (const auto& [label, job] : state.jobs) {
            committed += job.report.valid() ? 0 : 1;
        }
    }
    std::size_t kept = descriptorReserve;
    if (domain.kind != DomainKind::system) {
        const Held system = held("system");
        kept += (maxDomainSockets - std::min(system.sockets, maxDomainSockets)) +
                (maxJobsPerDomain - std::min(system.jobs, maxJobsPerDomain));
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const auto available = static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, 1U << 30));
    if (available < committed + kept) {
        throw LoadError("the supervisor has no descriptor left for another job of " + domain.text());
    }
    const std::size_t domainSockets = held(domain.text()).sockets;
    return std::min(
        {maxSocketsPerJob, maxDomainSockets - std::min(domainSockets, maxDomainSockets), available - committed - kept});
}

// Why the domain may not store a further disabled label or job record, if it may not.
std::optional<std::string> Supervisor::storageRefusal(const Domain& domain,
                                                      const std::optional<std::string>& disabledLabel,
                                                      const JobDefinition* job) const {
    SupervisorStatus status = currentStatus();
    DomainStatus& after = status.domains[domain.text()];
    if (disabledLabel) {
        after.disabled.insert(*disabledLabel);
    }
    if (job != nullptr) {
        if (after.jobs.size() >= maxJobsPerDomain) {
            return "the domain " + domain.text() + " already holds " + std::to_string(maxJobsPerDomain) +
                   " jobs, as many as it may";
        }
        // The largest record the job can come to have.
        JobStatus record;
        record.path = job->path;
        record.runs = std::numeric_limits<int>::max();
        record.lastExitCode = std::numeric_limits<int>::min();
        record.lastSignal = std::numeric_limits<int>::min();
        record.pid = std::numeric_limits<pid_t>::max();
        record.startTime = std::numeric_limits<unsigned long long>::max();
        after.jobs[job->label] = record;
    }
    if (storedSize(after) > maxDomainStatusSize) {
        return "the domain " + domain.text() + " already stores as much as it may (" +
               std::to_string(maxDomainStatusSize / 1024) + " KiB in the status file)";
    }
    return std::nullopt;
}

int Supervisor::pollTimeout() const {
    std::optional<Clock::time_point> next = shutdownDeadline_;
    auto consider = [&](Clock::time_point when) {
        if (!next || when < *next) {
            next = when;
        }
    };
    for (const auto& [text, state] : domains_) {
        for (const auto& [label, job] : state.jobs) {
            if (job.deadline) {
                consider(*job.deadline);
            }
        }
    }
    for (const auto& [id, connection] : connections_) {
        if (connection.phase != Connection::Phase::waiting) {
            consider(connection.deadline);
        }
    }
    if (!next) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

} // namespace fenmarl::launchd
