/*
 * Starts the authorization service and runs it until the listener stops serving. Start-up goes
 * from the root check through the standard descriptors and the options to the socket, and the
 * first step that fails ends it with an exit code. After that, each request passes from the
 * listener to one AuthorizationService, which shares the peer account lookup with it.
 */
#include "AuthorizationDaemon.hpp"

#include "AuthorizationService.hpp"
#include "DaemonOptions.hpp"
#include "Platform/Authorization.hpp"
#include "Platform/ServiceSocket.hpp"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fenmarl::authorization {
namespace {

void writeLine(const std::string& sentence) {
    const std::string line = "authorizationd: " + sentence + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

// Descriptors 0 to 2 must exist, or the first files and sockets opened would take their numbers.
void openStandardDescriptors() {
    // Going upwards matters, because open returns the lowest free number: once 0 and 1 exist, a
    // missing 2 is what it fills.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) {
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
}

} // namespace

int runAuthorizationDaemon(const std::vector<std::string>& arguments, GrantStore::Clock clock,
                           AuthorizationService::Pause pause, AuthorizationService::Check check) {
    if (::geteuid() != 0) {
        return 1;
    }
    openStandardDescriptors();
    std::string problem;
    const auto options = parseDaemonOptions(arguments, problem);
    if (!options) {
        writeLine(problem);
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, daemonUsage, std::strlen(daemonUsage));
        // Bad arguments exit with 64, while a missing root identity or a failed listener exits
        // with 1.
        return 64;
    }
    // A client that hangs up early must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    int error = 0;
    // Declared before the listener and the service, which both receive it, so it is destroyed
    // after them.
    const AccountOfPeer accounts(options->subordinateUserIds, writeLine);
    auto listener = ServiceListener::open(options->runDirectory, authorizationServiceName, accounts, error);
    if (!listener) {
        writeLine("could not listen on " + ServiceSocket::path(options->runDirectory, authorizationServiceName) + ". " +
                  std::strerror(error));
        return 1;
    }
    AuthorizationService service(options->administratorsGroup, accounts, std::move(clock), std::move(pause),
                                 std::move(check));
    // Every local process may ask; what each may ask is the service's to decide.
    listener->serve(
        [](const PeerProcess&) { return true; },
        [&](const PeerProcess& peer, std::vector<std::string>& request) { return service.handle(peer, request); });
    return 0;
}

// Counts the delay from `from`, not from the call: with 300 ms of a 2000 ms delay already spent,
// it sleeps 1700 ms, and a moment already past returns at once.
void sleepPause(std::chrono::steady_clock::time_point from, std::chrono::milliseconds delay) {
    std::this_thread::sleep_until(from + delay);
}

} // namespace fenmarl::authorization
