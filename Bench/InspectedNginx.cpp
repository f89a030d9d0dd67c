#include "InspectedNginx.hpp"

#include "Support/TemporaryDirectory.hpp"

#include "FenmarlCore/Command/SystemErrorText.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

namespace fenmarl::bench {

namespace fs = std::filesystem;

namespace {

std::string describe(const Installation& inspected) {
    if (!inspected.service) {
        return "no service record";
    }
    return rawValue(inspected.service->state) + ": " + inspected.service->detail;
}

// A TCP listener on 127.0.0.1 whose connections are never accepted: the kernel completes them, and
// whatever is sent waits unread.
std::pair<OwnedDescriptor, int> silentListener() {
    OwnedDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket.valid() || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), 512) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no silent backend: " + systemErrorText(errno));
    }
    return {std::move(socket), ntohs(address.sin_port)};
}

} // namespace

InspectedNginx::InspectedNginx(int port)
    : port_(port),
      homebrew_(launchd_.root(), std::nullopt, launchd_.home()), controller_{HomebrewProvider(launchd_.runner(), {})} {
    homebrew_.install({"nginx"});
    homebrew_.listenNginxOnLoopback(port_);

    const BrewDiscovery discovered = controller_.provider.discoverBrews({});
    if (discovered.brews.size() != 1) {
        throw std::runtime_error("the Homebrew of " + launchd_.root() + " was not found" +
                                 (discovered.issues.empty() ? "" : ": " + discovered.issues.front()));
    }
    brew_ = discovered.brews.front();
    const std::vector<Formula> formulae = controller_.provider.installedFormulas(brew_);
    if (formulae.size() != 1) {
        throw std::runtime_error("expected the one nginx formula in " + brew_.prefix);
    }
    formula_ = formulae.front();
    const std::optional<Installation> installation = controller_.provider.installation(*formula_, brew_);
    if (!installation || !installation->serviceExecutable) {
        throw std::runtime_error("the nginx keg in " + brew_.prefix + " has no service executable");
    }
    installation_ = *installation;

    load();
    waitUntilReady(15);
    // What discovery reads just before it inspects, now that the job runs.
    rows_ = controller_.provider.serviceRows(brew_);
}

Installation InspectedNginx::inspect() const {
    return controller_.inspect(installation_, formula_, rows_, {brew_}, false, nullptr);
}

void InspectedNginx::waitUntilReady(double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const Installation inspected = inspect();
        if (inspected.service && inspected.service->state == ServiceState::ready) {
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("nginx on port " + std::to_string(port_) + " did not become ready (" +
                                     describe(inspected) + ")\n" + launchd_.log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void InspectedNginx::requireState(const Installation& inspected, ServiceState state) const {
    if (!inspected.service || inspected.service->state != state ||
        inspected.endpoint != "127.0.0.1:" + std::to_string(port_)) {
        throw std::runtime_error("the inspection of nginx on port " + std::to_string(port_) +
                                 " stopped short of the readiness probe (" + describe(inspected) + ")");
    }
}

void InspectedNginx::stopAnswering() {
    auto [socket, backendPort] = silentListener();
    silentBackend_ = std::move(socket);
    const std::string listen = "listen       127.0.0.1:" + std::to_string(port_) + ";";
    editConfiguration(
        listen, listen + "\n        location = / { proxy_pass http://127.0.0.1:" + std::to_string(backendPort) + "; }");
    controller_.reloadNginx(inspect());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (Installation inspected = inspect(); !inspected.service || inspected.service->state != ServiceState::unhealthy;
         inspected = inspect()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("nginx on port " + std::to_string(port_) + " still answers after the reload (" +
                                     describe(inspected) + ")\n" + launchd_.log());
        }
    }
}

void InspectedNginx::editConfiguration(const std::string& find, const std::string& replacement) const {
    const std::string configuration = homebrew_.nginxConfiguration();
    std::string text = testing::readFile(configuration);
    const std::size_t at = text.find(find);
    if (at == std::string::npos) {
        throw std::runtime_error("no \"" + find + "\" in " + configuration);
    }
    text.replace(at, find.size(), replacement);
    testing::writeFile(configuration, text);
}

// Registered as the user's login agent with Homebrew's own service definition, as brew services does.
void InspectedNginx::load() const {
    const std::string agents = launchd_.home() + "/Library/LaunchAgents";
    fs::create_directories(agents);
    const std::string plist = agents + "/homebrew.mxcl.nginx.plist";
    fs::copy_file(homebrew_.prefix() + "/opt/nginx/homebrew.mxcl.nginx.plist", plist);
    const CommandResult loaded = launchd_.launchctl({"bootstrap", launchd_.guiDomain(), plist});
    if (loaded.code != 0) {
        throw std::runtime_error("launchctl bootstrap failed: " + loaded.stderr + launchd_.log());
    }
}

} // namespace fenmarl::bench
