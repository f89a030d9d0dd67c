#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/LocalHTTPPort.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

namespace fenmarl {

namespace {

constexpr const char* tlsPortTaken = "Port 8443 is this site’s HTTPS listener. Choose a different HTTP port.";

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
    settleBeforeChange(files.destination, nginx, reload);
    if (!files.original) {
        // Nothing serves the site yet, so only the registration moves, once nobody else holds the port.
        checkPort(port, nginxPID);
        assertCurrent(files, nginx, std::nullopt);
        if (saveRegistration) {
            saveRegistration();
        }
        return std::nullopt;
    }

    // Only the listener is rewritten, so the block must still be the owned block of the registered
    // settings; a block edited beyond that is left for the user to review.
    const std::string text = text::decodeUTF8(files.original->data);
    ConfigurationDraft check;
    check.project = project;
    check.previous = text;
    check.generated = text;
    check.fastCGIEndpoint = configuredEndpoint(text);
    check.files = files;
    check.tls = certificateMaterial(project);
    validateServerBlock(text, check);

    ConfigurationDraft change = check;
    change.project = moved;
    change.generated = replacingListenPort(text, project.httpPort, port);
    // The registered site is the previous address: the transaction checks the new port, journals the
    // change and, after a reload, waits for the old address to go quiet before the registration is saved.
    return apply(change.generated, change, nginx, nginxPID, reload, project, saveRegistration);
}

} // namespace fenmarl
