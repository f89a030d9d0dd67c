#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

namespace fenmarl {

namespace {

constexpr const char* ownPortNeeded =
    "HTTPS needs its own Nginx port. Choose a different HTTP port if this site is using 8443.";
constexpr const char* alreadyOn = "HTTPS is already on for this site.";
constexpr const char* httpFirst = "Apply this site’s HTTP configuration before setting up HTTPS.";

} // namespace

ConfigurationRecovery ProjectConfiguration::enableHTTPS(const Project& project, const NginxContext& nginx,
                                                        std::optional<int> nginxPID, const ReloadAction& reload,
                                                        const CommitAction& saveRegistration) const {
    validate(project);
    if (project.https) {
        throw FenmarlError(alreadyOn);
    }
    // A plain listener on 8443 would collide with the TLS listener every HTTPS site shares there.
    if (project.httpPort == LocalTLS::upstreamPort) {
        throw FenmarlError(ownPortNeeded);
    }
    const SiteConfigurationFiles files = configurationFiles(project, nginx);
    if (!files.original) {
        throw FenmarlError(httpFirst);
    }

    // The TLS lines are spliced into the block as it is, so it must still be the owned plain block of
    // the registered settings; only then is a certificate worth making.
    const std::string text = text::decodeUTF8(files.original->data);
    ConfigurationDraft check;
    check.project = project;
    check.previous = text;
    check.generated = text;
    check.fastCGIEndpoint = configuredEndpoint(text);
    check.files = files;
    validateServerBlock(text, check);
    checkPort(LocalTLS::upstreamPort, nginxPID, PortRole::https);

    const LocalTLSMaterial material = LocalTLS(runner, store).prepare(project);
    ConfigurationDraft change = check;
    change.project.https = true;
    change.generated = addingTLS(text, material);
    change.tls = material;
    // With material in the draft the transaction checks 8443 again and, after a reload, waits for the
    // TLS listener to answer for the site before the registration is saved.
    return apply(change.generated, change, nginx, nginxPID, reload, std::nullopt, saveRegistration);
}

} // namespace fenmarl
