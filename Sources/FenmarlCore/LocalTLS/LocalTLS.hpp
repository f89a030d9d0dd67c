#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// The published certificate directory of one site: "<state>/TLS/<site UUID>", holding the leaf
// certificate and key Nginx serves, and the site's own authority (PEM and DER). Only `LocalTLS`
// makes one, after checking the directory, so holding one means it was private and complete then.
struct LocalTLSMaterial {
    std::string directory;

    std::string authority() const { return directory + "/authority.pem"; }
    std::string authorityCertificate() const { return directory + "/authority.cer"; }
    std::string leafCertificate() const { return directory + "/site.cer"; }
    // What Nginx's `ssl_certificate` and `ssl_certificate_key` name.
    std::string serverCertificate() const { return directory + "/site.pem"; }
    std::string serverKey() const { return directory + "/site.key"; }

    bool operator==(const LocalTLSMaterial&) const = default;
};

// Per-site certificate authorities. Each site with HTTPS gets an authority whose name constraints
// permit only that site's names, one server certificate signed by it, and no authority key: the
// key is deleted right after signing, so the authority can never vouch for anything else. All the
// work is done by the system's openssl, run through the runner.
struct LocalTLS {
    static constexpr const char* helperIdentifier = "fenmarl.workspace.manager.https";
    static constexpr int publicPort = 443;
    static constexpr int upstreamPort = 8443;

    CommandRunner runner; // runs openssl (`runner.paths().openssl`)
    StateStore store;     // the certificate tree lives in its restricted folder "TLS"

    LocalTLS(CommandRunner runner, StateStore store);

    // The site's published material, or none when it has no certificate directory. Refuses a
    // directory that is not a private directory of this user reached without links ("The site’s
    // certificate directory is unavailable or has unsafe permissions.") and a missing, foreign or
    // shared file ("The site’s certificate files are incomplete or have unsafe permissions.").
    // Creates nothing, not even the "TLS" folder.
    std::optional<LocalTLSMaterial> material(const Project& project) const;

    // The site's material: the published one while its leaf has not expired, else a new authority
    // and leaf made in a private staging folder and published with one exclusive rename. Refuses
    // names other than local ".test" names before touching anything, and an expired or unreadable
    // leaf ("The site’s local certificate has expired or could not be read."). A failure leaves
    // no staging folder and never a partly filled site directory. Blocks while openssl runs.
    LocalTLSMaterial prepare(const Project& project) const;

    // Browser trust of the site's authority, in the user's trust store (CertificateTrust.cpp).
    // Whether the site's leaf verifies as an SSL server for its hostname (not its aliases) through
    // the user's trust, with nothing fetched; false for a site without material. A stop requested on
    // `cancellation` ends the check between its steps ("The certificate trust check was stopped.").
    bool isTrusted(const Project& project, std::stop_token cancellation = {}) const;
    // Adds the site's authority to the user's trust store and trusts it for SSL. Refused as root and
    // for a site without material ("Prepare this site’s certificate before trusting it in your
    // Keychain."); when the trust cannot be set, a certificate this call added is deleted again.
    void trust(const Project& project) const;
    // Takes the SSL trust from the site's authority; the certificate stays in the store. Does nothing
    // as root or for a site without material.
    void removeTrust(const Project& project) const;

    // "https://<host>[:<port>]/", the port only when it is not 443; none unless the host is a local
    // ".test" name and the port is in 1 to 65535.
    static std::optional<std::string> url(std::string_view host, int port);

    // The names a site's certificate carries: the hostname, then the aliases in their stored order.
    static std::vector<std::string> certificateNames(const Project& project);

    // The exact request configurations written to the staging folder ("authority.conf" and
    // "site.conf"): lines joined by line feeds, none after the last.
    static std::string authorityConfiguration(const Project& project);
    static std::string siteConfiguration(const Project& project);

private:
    // Runs one openssl step and requires it to succeed ("Generate or validate the local certificate").
    void openssl(const std::vector<std::string>& arguments) const;
};

} // namespace fenmarl
