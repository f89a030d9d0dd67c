/*
 * Gives a test the server end of a Unix socket whose other end is held by a child program. The
 * listener binds and listens in its constructor, so its path can be connected to before any child
 * starts. The peer fixture then launches the child with that path, accepts the connection and
 * reads from it, adding the child's captured output to read errors.
 */
#include "Support/SignedPeer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

bool waitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd poll{fd, POLLIN, 0};
    int ready = 0;
    do {
        // Each retry after a signal starts the full timeout again.
        ready = ::poll(&poll, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    // A hang-up or socket error counts as readable too; the accept or read that follows reports
    // it.
    return ready > 0;
}

} // namespace

std::string signedPeerProgram(const std::string& name) {
    return std::string(FENMARL_TEST_CHILDREN) + "/" + name;
}

std::string ownTeamOf(const std::string& program) {
    FILE* pipe = ::popen(("'" + program + "' team").c_str(), "r");
    if (pipe == nullptr) {
        throw systemError("Cannot run " + program);
    }
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    // The value is a wait status, so an exit code other than 0 and death by a signal both count as
    // failure.
    const int status = ::pclose(pipe);
    if (status != 0) {
        throw std::runtime_error(program + " team failed: " + output);
    }
    if (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
}

// Members are initialised in declaration order: the folder must exist before the path is formed
// from it.
PeerListener::PeerListener() : path_(folder_ / "peer.sock"), socket_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address and a limit one short of the array keep the path null-terminated.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (!socket_.valid() || ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_.get(), 8) != 0) {
        throw systemError("Cannot listen on " + path_);
    }
}

OwnedDescriptor PeerListener::accept(std::chrono::milliseconds timeout) {
    if (!waitReadable(socket_.get(), timeout)) {
        throw std::runtime_error("No peer connected to " + path_);
    }
    OwnedDescriptor connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) {
        throw systemError("Cannot accept a peer on " + path_);
    }
    return connection;
}

void PeerListener::openToEveryone() const {
    // Another account needs search permission on the folder to reach the socket and write
    // permission on the socket to connect.
    if (::chmod(folder_.path().c_str(), 0755) != 0 || ::chmod(path_.c_str(), 0666) != 0) {
        throw systemError("Cannot open " + path_ + " to everyone");
    }
}

ConnectedPeer::ConnectedPeer(const std::string& program, PeerListener& listener, const std::vector<std::string>& mode,
                             const std::vector<std::string>& launcher) {
    // With launcher {"setpriv", "--"}, program P and mode {"grant", "C"}, setpriv is run with
    // "--", P, "grant", the socket path and "C". `mode` must not be empty, because its first word
    // is always read.
    std::vector<std::string> arguments(launcher.empty() ? launcher.begin() : launcher.begin() + 1, launcher.end());
    if (!launcher.empty()) {
        arguments.push_back(program);
    }
    arguments.insert(arguments.end(), {mode.front(), listener.path()});
    arguments.insert(arguments.end(), mode.begin() + 1, mode.end());
    process_ =
        std::make_unique<ServerProcess>(launcher.empty() ? program : launcher.front(), arguments, output_ / "output");
    // This takes the next queued connection, whoever made it, so peers sharing a listener are
    // built one after another. Being declared last, connection_ closes first on destruction,
    // before the process is stopped.
    connection_ = listener.accept();
}

std::string ConnectedPeer::read(std::size_t size) {
    std::string bytes;
    while (bytes.size() < size) {
        // The ten seconds apply to each chunk, not to the whole read.
        if (!waitReadable(connection_.get(), std::chrono::seconds(10))) {
            throw std::runtime_error("The peer sent " + std::to_string(bytes.size()) + " bytes of " +
                                     std::to_string(size) + ": " + readFileOrEmpty(output_ / "output"));
        }
        char buffer[64];
        // Never asks for more than is still missing, so later bytes stay in the socket for the
        // next call. A size of 100 takes at least two reads, of at most 64 bytes each.
        const ssize_t got = ::read(connection_.get(), buffer, std::min(sizeof buffer, size - bytes.size()));
        if (got <= 0) {
            throw std::runtime_error("The peer closed the connection: " + readFileOrEmpty(output_ / "output"));
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

} // namespace fenmarl::testing
