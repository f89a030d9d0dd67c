#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/LocalHTTPPort.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <exception>
#include <string>
#include <vector>

namespace fenmarl {

namespace {

constexpr const char* tlsPortTaken = "Port 8443 is this site’s HTTPS listener. Choose a different HTTP port.";
constexpr std::string_view loopbackPrefix = "127.0.0.1:";

// The ports of the block's loopback listeners, as written, but for an HTTPS site's TLS listener.
std::vector<int> plainLoopbackPorts(const std::string& text, bool https) {
    std::vector<int> ports;
    for (std::string value : nginxListenDirectives(text)) {
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        if (!value.starts_with(loopbackPrefix)) {
            continue;
        }
        const std::string digits = value.substr(loopbackPrefix.size());
        if (!digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos) {
            const int port = std::stoi(digits);
            if (!https || port != LocalTLS::upstreamPort) {
                ports.push_back(port);
            }
        }
    }
    return ports;
}

// The port the owned block listens on: the registered one, or, where a port change that died before
// its commit may have left it elsewhere (`interrupted`), the port the owned block of the registered
// settings listens on instead. A listener moved by hand stays refused with the owned-block check's
// sentence for the registered settings.
int listeningPort(const std::string& text, const ConfigurationDraft& check, bool interrupted) {
    try {
        ProjectConfiguration::validateServerBlock(text, check);
        return check.project.httpPort;
    } catch (const std::exception&) {
        const std::vector<int> ports = plainLoopbackPorts(text, check.project.https);
        if (interrupted && ports.size() == 1 && ports.front() != check.project.httpPort) {
            ConfigurationDraft elsewhere = check;
            elsewhere.project.httpPort = ports.front();
            try {
                ProjectConfiguration::validateServerBlock(text, elsewhere);
                return ports.front();
            } catch (const std::exception&) {
            }
        }
        throw;
    }
}

} // namespace

std::optional<ConfigurationRecovery> ProjectConfiguration::changePort(const Project& project, int port,
                                                                      const NginxContext& nginx,
                                                                      std::optional<int> nginxPID,
                                                                      const ReloadAction& reload,
                                                                      const CommitAction& saveRegistration) const {
    if (port == project.httpPort) {
        return std::nullopt;
    }
    // The site's own TLS listener already holds 8443 in its block.
    if (project.https && port == LocalTLS::upstreamPort) {
        throw FenmarlError(tlsPortTaken);
    }
    Project moved = project;
    moved.httpPort = port;
    validate(moved);
    LocalHTTPPort::requireUnprivilegedAccess(port);

    // The files are those of the site as registered: the file name follows the identifier, not the port.
    const SiteConfigurationFiles files = configurationFiles(project, nginx);
    settleBeforeChange(files.destination, nginx, reload, nginxPID);
    if (!files.original) {
        // Nothing should serve the site yet, so only the registration moves, once nobody else holds the
        // port. A change cut short with a journal entry that cannot be read may have left Nginx serving a
        // block the file no longer holds: the address the registration leaves must not stay served.
        if (!unreadableEntriesConcerning(store, files.destination).empty()) {
            const std::vector<Project> served = servedWithoutBlock(project, files.destination, nginxPID, reload);
            if (!served.empty()) {
                stopServing(served, nginx, files.base, reload);
            }
        }
        checkPort(port, nginxPID);
        assertCurrent(files, nginx, std::nullopt);
        if (saveRegistration) {
            saveRegistration();
        }
        return std::nullopt;
    }

    // Only the listener is rewritten, so the block must still be the owned block of the registered
    // settings, or of them at the port a change cut short with an unreadable journal entry left it on;
    // a block edited beyond that is left for the user to review.
    const std::string text = text::decodeUTF8(files.original->data);
    ConfigurationDraft check;
    check.project = project;
    check.previous = text;
    check.generated = text;
    check.fastCGIEndpoint = configuredEndpoint(text);
    check.files = files;
    check.tls = certificateMaterial(project);
    Project listening = project;
    // A journal entry that cannot be read and may be this site file's: a change of it may have been cut
    // short where nobody can finish or undo it.
    listening.httpPort = listeningPort(text, check, !unreadableEntriesConcerning(store, files.destination).empty());

    ConfigurationDraft change = check;
    change.project = moved;
    change.generated = replacingListenPort(text, listening.httpPort, port);
    // The site where it listens is the previous address: the transaction checks the new port, journals
    // the change and, after a reload, waits for the old address to go quiet before the registration is
    // saved. A block already on the new port keeps its bytes and the registered address goes quiet.
    const Project& previousAddress = listening.httpPort == port ? project : listening;
    return apply(change.generated, change, nginx, nginxPID, reload, previousAddress, saveRegistration);
}

} // namespace fenmarl
