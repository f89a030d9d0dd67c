#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/Services/ServiceController.hpp"

namespace fenmarl {

namespace {

constexpr const char* unverifiedEndpoint = "Select a PHP-FPM installation with a verified loopback or Unix listener.";
constexpr const char* missingCertificate = "The site’s HTTPS certificate is missing. Open Set Up HTTPS.";

// Only a target already in the normal form `localFastCGI` makes of a listen value is written into a
// block: a differently spelled one ("localhost:9000", a relative socket) is what a user did not select.
void requireNormalEndpoint(std::string_view endpoint) {
    constexpr std::string_view unixPrefix = "unix:";
    const std::string_view listen = endpoint.starts_with(unixPrefix) ? endpoint.substr(unixPrefix.size()) : endpoint;
    const std::optional<std::string> normal = ServiceController::localFastCGI(listen);
    if (!normal || *normal != endpoint) {
        throw FenmarlError(unverifiedEndpoint);
    }
}

} // namespace

std::string ConfigurationDraft::summary() const {
    return previous ? "Replace the project-owned server block." : "Create a project-owned server block.";
}

ConfigurationDraft ProjectConfiguration::draft(const Project& project, const NginxContext& nginx,
                                               std::string_view fastCGIEndpoint) const {
    validate(project);
    requireNormalEndpoint(fastCGIEndpoint);
    ConfigurationDraft draft;
    draft.project = project;
    draft.fastCGIEndpoint = std::string(fastCGIEndpoint);
    draft.files = configurationFiles(project, nginx);
    draft.tls = certificateMaterial(project);
    draft.generated = serverBlock(project, fastCGIEndpoint);
    if (draft.tls) {
        draft.generated = addingTLS(draft.generated, *draft.tls);
    }
    if (draft.files.original) {
        // The ownership check has already required valid UTF-8.
        draft.previous = draft.files.original->data;
    }
    return draft;
}

std::optional<LocalTLSMaterial> ProjectConfiguration::certificateMaterial(const Project& project) const {
    if (!project.https) {
        return std::nullopt;
    }
    std::optional<LocalTLSMaterial> material = LocalTLS(runner, store).material(project);
    if (!material) {
        throw FenmarlError(missingCertificate);
    }
    return material;
}

} // namespace fenmarl
