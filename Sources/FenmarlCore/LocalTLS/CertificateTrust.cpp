// Browser trust of a site's authority. The trust store is the user's own (Platform/TrustStore), so
// each operation works on the published material only: its authority has no private key left and
// its name constraints permit only the site's names, so trusting it vouches for nothing else.

#include "FenmarlCore/LocalTLS/CertificateTrust.hpp"

#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "Platform/PlatformWords.hpp"

#include <unistd.h>

#include <optional>
#include <string>

namespace fenmarl {
namespace {

constexpr const char* prepareFirst = "Prepare this site\u2019s certificate before trusting it in your Keychain.";
constexpr const char* undecodable = "The local certificate could not be decoded.";
constexpr const char* stopped = "The certificate trust check was stopped.";

// The check's caller no longer wants its answer (its sibling check failed, or its task ended): no
// further step, above all no wait for the process's one trust store session.
void stopIfRequested(const std::stop_token& cancellation) {
    if (cancellation.stop_requested()) {
        throw FenmarlError(stopped);
    }
}

// The DER certificate at `path` decoded in `store`; a missing or undecodable file is refused.
TrustStore::Certificate decodedCertificate(TrustStore& store, const std::string& path) {
    const std::optional<FileImage> image = FileImage::read(path);
    std::optional<TrustStore::Certificate> certificate = image ? store.decode(image->data) : std::nullopt;
    if (!certificate) {
        throw FenmarlError(undecodable);
    }
    return *certificate;
}

} // namespace

FenmarlError CertificateTrust::securityError(TrustStore::Status status, std::string_view action) {
    const std::optional<std::string> message = TrustStore::message(status);
    return FenmarlError(std::string(action) + ". " +
                        (message ? *message : onThisPlatform("macOS returned ") + std::to_string(status) + "."));
}

bool LocalTLS::isTrusted(const Project& project, std::stop_token cancellation) const {
    stopIfRequested(cancellation);
    const std::optional<LocalTLSMaterial> found = material(project);
    if (!found) {
        return false;
    }
    // Both files are read before the store is opened, so a read error comes first, as it would alone.
    const std::optional<FileImage> leafImage = FileImage::read(found->leafCertificate());
    const std::optional<FileImage> authorityImage = FileImage::read(found->authorityCertificate());
    stopIfRequested(cancellation);
    TrustStore trustStore(runner.home(), TrustStore::Access::evaluate);
    stopIfRequested(cancellation);
    const std::optional<TrustStore::Certificate> leaf = leafImage ? trustStore.decode(leafImage->data) : std::nullopt;
    const std::optional<TrustStore::Certificate> authority =
        authorityImage ? trustStore.decode(authorityImage->data) : std::nullopt;
    if (!leaf || !authority) {
        throw FenmarlError(undecodable);
    }
    const TrustStore::Evaluation evaluation = trustStore.evaluateSSLServer(*leaf, *authority, project.hostname);
    if (evaluation.status != 0) {
        throw CertificateTrust::securityError(evaluation.status, "Check certificate trust");
    }
    return evaluation.trusted;
}

void LocalTLS::trust(const Project& project) const {
    if (::geteuid() == 0) {
        throw FenmarlError(onThisPlatform(prepareFirst));
    }
    const std::optional<LocalTLSMaterial> found = material(project);
    if (!found) {
        throw FenmarlError(onThisPlatform(prepareFirst));
    }
    TrustStore trustStore(runner.home(), TrustStore::Access::change);
    const TrustStore::Certificate authority = decodedCertificate(trustStore, found->authorityCertificate());
    const TrustStore::Addition addition = trustStore.add(authority);
    if (addition.status != 0) {
        throw CertificateTrust::securityError(addition.status, onThisPlatform("Add the local certificate to Keychain"));
    }
    const TrustStore::Status trusted = trustStore.trustForSSL(authority);
    if (trusted == 0) {
        return;
    }
    // Only what this call added goes again: a certificate that was there before is the user's.
    if (addition.added) {
        trustStore.remove(*addition.added);
    }
    throw CertificateTrust::securityError(trusted, "Trust the local certificate for SSL");
}

void LocalTLS::removeTrust(const Project& project) const {
    if (::geteuid() == 0) {
        return;
    }
    const std::optional<LocalTLSMaterial> found = material(project);
    if (!found) {
        return;
    }
    TrustStore trustStore(runner.home(), TrustStore::Access::change);
    const TrustStore::Certificate authority = decodedCertificate(trustStore, found->authorityCertificate());
    if (const TrustStore::Status removed = trustStore.removeTrust(authority); removed != 0) {
        throw CertificateTrust::securityError(removed, "Remove trust for the local certificate");
    }
}

} // namespace fenmarl
