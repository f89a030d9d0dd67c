// The application's helper registry as the application itself runs it: helper-registry ROOT
// state|register|unregister http|https|hostname. Built with the application's identifier and the
// test team and installed as a bundle's main executable, it finds its bundle and its own team as the
// application does, and the supervisor of the platform root ROOT. Prints the resulting state, or
// "error: " and the sentence; exits 0 either way, 2 on a usage error.
#include "FenmarlWorks/Helpers/BundledDaemon.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* kindName(fenmarl::BundledDaemonState::Kind kind) {
    using Kind = fenmarl::BundledDaemonState::Kind;
    switch (kind) {
    case Kind::unavailable:
        return "unavailable";
    case Kind::checking:
        return "checking";
    case Kind::unregistered:
        return "unregistered";
    case Kind::notDiscovered:
        return "notDiscovered";
    case Kind::approvalRequired:
        return "approvalRequired";
    case Kind::ready:
        return "ready";
    }
    return "?";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: helper-registry ROOT state|register|unregister http|https|hostname\n", stderr);
        return 2;
    }
    const std::string command = argv[2];
    const std::string name = argv[3];
    const auto daemon = name == "http"    ? fenmarl::BundledDaemon::http
                        : name == "https" ? fenmarl::BundledDaemon::https
                                          : fenmarl::BundledDaemon::hostname;
    const char* home = std::getenv("HOME");
    const fenmarl::CommandRunner runner(home != nullptr ? home : "/", fenmarl::PlatformPaths::linux(argv[1]));
    const auto registry = fenmarl::BundledDaemons::forApplication(runner);
    try {
        fenmarl::BundledDaemonState state;
        if (command == "register") {
            state = registry.registerDaemon(daemon);
        } else if (command == "unregister") {
            registry.unregister(daemon);
            state = registry.state(daemon);
        } else {
            state = registry.state(daemon);
        }
        std::printf("%s%s%s\n", kindName(state.kind), state.message.empty() ? "" : ": ", state.message.c_str());
    } catch (const std::exception& error) {
        std::printf("error: %s\n", error.what());
    }
    return 0;
}
