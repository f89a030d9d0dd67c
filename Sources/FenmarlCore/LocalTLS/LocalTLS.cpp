/*
 * Creates, finds and checks the certificate files of one site. Each site has a directory under TLS
 * named after its project id, and that directory is the only record that a certificate exists.
 * prepare() reuses a published directory or builds a new one in a staging folder: it writes two
 * OpenSSL configurations, makes an authority and a leaf, deletes the authority's key, verifies the
 * chain and renames the folder into place. material() applies the ownership and permission rules
 * that prepare() has to satisfy before publishing.
 */
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/LocalHosts/LocalHosts.hpp"
#include "FenmarlCore/Models/Uuid.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Persistence/StagingFolder.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace fenmarl {
namespace {

constexpr const char* unsafeDirectory =
    "The site\u2019s certificate directory is unavailable or has unsafe permissions.";
constexpr const char* unsafeFiles = "The site\u2019s certificate files are incomplete or have unsafe permissions.";
constexpr const char* unusableName = "HTTPS supports local .test hostnames.";
constexpr const char* expiredLeaf = "The site\u2019s local certificate has expired or could not be read.";
constexpr const char* stepLabel = "Generate or validate the local certificate";

constexpr double reuseTimeout = 5;
constexpr std::size_t reuseLimit = 2'000'000;
constexpr double stepTimeout = 20;
constexpr std::size_t stepLimit = 12'000;

constexpr mode_t privateFolderMode = 0700;
constexpr std::uint16_t privateFileMode = 0600;

// The files a published directory holds, in the order they are checked and protected.
constexpr std::array<const char*, 5> publishedFiles = {"site.pem", "site.key", "authority.pem", "authority.cer",
                                                       "site.cer"};

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) {
            text += '\n';
        }
        text += lines[index];
    }
    return text;
}

// The prefix is repeated for each name: "a.test" and "b.test" with "DNS:" give
// "DNS:a.test,DNS:b.test".
std::string joinNames(const std::vector<std::string>& names, const std::string& prefix) {
    std::string text;
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (index > 0) {
            text += ',';
        }
        text += prefix + names[index];
    }
    return text;
}

// The id, not the hostname, names the directory, so a site keeps its certificate directory when
// its hostname changes.
std::string siteDirectoryName(const Project& project) {
    return project.id.text();
}

// A failed removal throws, so prepare() stops before publishing a folder that still holds the
// authority's key.
void removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) {
        throw FileImage::failure("Remove", path);
    }
}

} // namespace

LocalTLS::LocalTLS(CommandRunner runner, StateStore store) : runner(std::move(runner)), store(std::move(store)) {}

std::vector<std::string> LocalTLS::certificateNames(const Project& project) {
    std::vector<std::string> names{project.hostname};
    names.insert(names.end(), project.aliases.begin(), project.aliases.end());
    return names;
}

// The common name may hold 64 characters: the fixed words take 14, the hostname at most 36, then a
// space and 8 characters of the id, 59 in all. The id part tells apart sites whose hostnames begin
// alike. pathlen:0 allows no further authority below this one.
std::string LocalTLS::authorityConfiguration(const Project& project) {
    const std::vector<std::string> names = certificateNames(project);
    return joinLines({
        "[req]",
        "distinguished_name = name",
        "prompt = no",
        "x509_extensions = extensions",
        "[name]",
        "CN = Fenmarl Works " + project.hostname.substr(0, 36) + " " + project.id.text().substr(0, 8),
        "[extensions]",
        "basicConstraints = critical,CA:TRUE,pathlen:0",
        "keyUsage = critical,keyCertSign",
        "subjectKeyIdentifier = hash",
        "nameConstraints = critical," + joinNames(names, "permitted;DNS:"),
    });
}

// One file serves two steps: the signing request reads [req] and [name], and the signing step
// reads [server]. Cutting the common name to 64 characters loses nothing, because subjectAltName
// carries every name in full. The keyid line refers to the authority's subjectKeyIdentifier, so
// that line must stay in the other configuration.
std::string LocalTLS::siteConfiguration(const Project& project) {
    return joinLines({
        "[req]",
        "distinguished_name = name",
        "prompt = no",
        "[name]",
        "CN = " + project.hostname.substr(0, 64),
        "[server]",
        "basicConstraints = critical,CA:FALSE",
        "keyUsage = critical,digitalSignature,keyEncipherment",
        "extendedKeyUsage = serverAuth",
        "subjectAltName = " + joinNames(certificateNames(project), "DNS:"),
        "subjectKeyIdentifier = hash",
        "authorityKeyIdentifier = keyid",
    });
}

std::optional<LocalTLSMaterial> LocalTLS::material(const Project& project) const {
    const std::string directory = store.directory + "/TLS/" + siteDirectoryName(project);
    struct stat status {};
    if (::lstat(directory.c_str(), &status) != 0) {
        // Only a directory that does not exist means no certificate yet. Any other error throws,
        // or prepare() would take an unreadable directory for an absent one.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw FenmarlError(unsafeDirectory);
    }
    // lstat reports a link as a link, so it fails the directory test. Mode 0700 & 077 is 0 and
    // passes; 0750 & 077 is 050 and is refused.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0 ||
        canonical(directory) != directory) {
        throw FenmarlError(unsafeDirectory);
    }
    for (const char* name : publishedFiles) {
        const std::optional<FileImage> image = FileImage::read(directory + "/" + name);
        if (!image || image->owner != ::geteuid() || (image->mode & 077) != 0) {
            throw FenmarlError(unsafeFiles);
        }
    }
    return LocalTLSMaterial{directory};
}

LocalTLSMaterial LocalTLS::prepare(const Project& project) const {
    // The names go into the configuration text unescaped. A valid hostname has no comma, semicolon
    // or line break, so it cannot add a setting or a further name.
    for (const std::string& name : certificateNames(project)) {
        if (!LocalHosts::validHostname(name)) {
            throw FenmarlError(unusableName);
        }
    }

    if (const std::optional<LocalTLSMaterial> existing = material(project)) {
        // Expiry is all that is checked: names added to the site since then are not in the leaf.
        const CommandResult result = runner.run(
            runner.paths().openssl, {"x509", "-in", existing->serverCertificate(), "-noout", "-checkend", "0"}, {},
            std::nullopt, reuseTimeout, reuseLimit, nullptr, std::nullopt);
        // With -checkend 0, openssl exits non-zero when the certificate has already expired. A
        // published certificate is therefore reused or refused here, and not replaced.
        if (result.code != 0 || result.timedOut) {
            throw FenmarlError(expiredLeaf);
        }
        return *existing;
    }

    const std::string folder = store.restrictedFolder("TLS");
    // Staging lies beside the final directory, which keeps the closing rename within one folder,
    // and the random name keeps simultaneous runs apart.
    const std::string stagingPath = folder + "/.certificate-" + Uuid::random().text();
    if (::mkdir(stagingPath.c_str(), privateFolderMode) != 0) {
        throw FileImage::failure("Create directory", stagingPath);
    }
    const StagingFolder staging(stagingPath);
    // mkdir's mode passes through the umask; the folder must be exactly private.
    if (::chmod(stagingPath.c_str(), privateFolderMode) != 0) {
        throw FileImage::failure("Set permissions", stagingPath);
    }

    const std::string authorityConf = staging / "authority.conf";
    const std::string siteConf = staging / "site.conf";
    const std::string authorityKey = staging / "authority.key";
    const std::string authorityPEM = staging / "authority.pem";
    const std::string siteKey = staging / "site.key";
    const std::string siteCSR = staging / "site.csr";
    const std::string sitePEM = staging / "site.pem";
    FileImage::write(authorityConfiguration(project), authorityConf, std::nullopt, privateFileMode);
    FileImage::write(siteConfiguration(project), siteConf, std::nullopt, privateFileMode);

    std::string serial = Uuid::random().text();
    // Without hyphens the UUID is 32 hexadecimal digits, a 16-byte serial that fits the 20 bytes
    // X.509 allows.
    std::erase(serial, '-');

    // The authority is valid for 390 days and the leaf for 365, so the leaf does not outlast its
    // issuer. -nodes leaves the keys unencrypted, so no step stops to ask for a passphrase.
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "390", "-config", authorityConf,
             "-keyout", authorityKey, "-out", authorityPEM});
    openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-sha256", "-config", siteConf, "-keyout", siteKey, "-out",
             siteCSR});
    openssl({"x509", "-req", "-in", siteCSR, "-CA", authorityPEM, "-CAkey", authorityKey, "-set_serial", "0x" + serial,
             "-days", "365", "-sha256", "-extfile", siteConf, "-extensions", "server", "-out", sitePEM});
    // The authority has signed all it ever will: without its key it cannot vouch for anything else.
    removeFile(authorityKey);
    openssl({"x509", "-in", authorityPEM, "-outform", "DER", "-out", staging / "authority.cer"});
    openssl({"x509", "-in", sitePEM, "-outform", "DER", "-out", staging / "site.cer"});
    // Checked while still in staging, so a chain that does not verify is never published.
    openssl({"verify", "-CAfile", authorityPEM, "-purpose", "sslserver", sitePEM});

    removeFile(authorityConf);
    removeFile(siteConf);
    removeFile(siteCSR);
    // material() refuses files that group or others can access. A certificate written under a
    // umask of 022 would have mode 0644, and 0644 & 077 is 044, so the next lookup would fail
    // without this step.
    for (const char* name : publishedFiles) {
        const std::string path = staging / name;
        if (::chmod(path.c_str(), privateFileMode) != 0) {
            throw FileImage::failure("Protect certificate file", path);
        }
    }

    // Exclusive: a directory another run published first is never replaced, and there is no
    // fallback to a plain rename that would.
    const std::string destination = folder + "/" + siteDirectoryName(project);
    // The single rename shows the finished folder all at once, so material() does not meet a
    // half-written set.
    if (::renameat2(AT_FDCWD, stagingPath.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
        throw FileImage::failure("Publish the site certificate", destination);
    }
    return LocalTLSMaterial{destination};
}

std::optional<std::string> LocalTLS::url(std::string_view host, int port) {
    if (!LocalHosts::validHostname(host) || port < 1 || port > 65535) {
        return std::nullopt;
    }
    std::string address = "https://" + std::string(host);
    if (port != publicPort) {
        address += ":" + std::to_string(port);
    }
    return address + "/";
}

void LocalTLS::openssl(const std::vector<std::string>& arguments) const {
    // Every generation step passes through require() under one label, whereas the expiry check in
    // prepare() reads the exit code itself to give its own sentence.
    runner.run(runner.paths().openssl, arguments, {}, std::nullopt, stepTimeout, stepLimit, nullptr, std::nullopt)
        .require(stepLabel);
}

} // namespace fenmarl
