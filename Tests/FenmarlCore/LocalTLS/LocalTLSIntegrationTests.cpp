// Per-site certificate material made by the system's real openssl: what is published and with which
// modes, that the authority's key is gone, that openssl itself accepts the leaf for every site name
// and refuses a leaf for any other name under the authority, that a failing step at any point leaves
// nothing behind, and that published material is reused as it is.

#include "FenmarlCore/LocalTLS/LocalTLS.hpp"

#include "FenmarlCore/Models/Uuid.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::messageOf;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;
using testing::writeScript;

constexpr const char* realOpenSSL = "/usr/bin/openssl";

// The hostname and two aliases give three names, and the certificate is expected to list them in
// this order.
Project shop() {
    Project project = Project::make("Shop", "/srv/shop", "/srv/shop/public", "shop.test", 18080, "p:php", "p:nginx");
    project.aliases = {"api.shop.test", "www.shop.test"};
    return project;
}

// Names directly inside the folder, as a set because directory order is not fixed. A missing
// folder throws, so an empty result means that the folder exists and holds nothing.
std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// lstat does not follow links, so a symbolic link in place of a published file would fail the
// regular-file check. If the call fails, the failure is recorded and the mode returned is 0.
mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

class LocalTLSUnderOpenSSL : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(realOpenSSL, X_OK) != 0) {
            GTEST_SKIP() << "Debian's openssl is needed.";
        }
    }

    // A LocalTLS whose openssl is `program` (the real one unless a test stands a wrapper in front).
    LocalTLS tls(const std::string& program = realOpenSSL) const {
        // Only the openssl path differs from the ordinary paths under the test home. Each call
        // builds a new LocalTLS over the same store, so what one prepares through a wrapper
        // another can find with the real program.
        PlatformPaths paths = PlatformPaths::linux(home.path());
        paths.openssl = program;
        return LocalTLS(CommandRunner(home.path(), paths), store);
    }

    // Runs the real openssl even in tests that put a wrapper in front of LocalTLS. A non-zero exit
    // comes back in the result's code and is not thrown, which the tests of refused certificates
    // rely on.
    CommandResult openssl(const std::vector<std::string>& arguments) const {
        return tls().runner.run(realOpenSSL, arguments, {}, std::nullopt, 20, 1'000'000, nullptr, std::nullopt);
    }

    std::string tlsFolder() const { return home / "state/TLS"; }
    std::string siteFolder() const { return tlsFolder() + "/" + project.id.text(); }

    // Declared before the store, which is built from its path; members are initialized in the
    // order of declaration.
    TemporaryDirectory home;
    StateStore store{home / "state"};
    Project project = shop();
};

TEST_F(LocalTLSUnderOpenSSL, PublishesFivePrivateFilesAndNoAuthorityKey) {
    const LocalTLSMaterial material = tls().prepare(project);

    EXPECT_EQ(material.directory, siteFolder());
    EXPECT_EQ(entries(tlsFolder()), std::set<std::string>{project.id.text()}); // no staging folder left
    // The mask keeps the permission, set-ID and sticky bits and drops the file type, so a stray
    // special bit would fail too.
    EXPECT_EQ(modeOf(tlsFolder()) & 07777, 0700u);
    EXPECT_EQ(modeOf(siteFolder()) & 07777, 0700u);
    EXPECT_EQ(entries(siteFolder()),
              (std::set<std::string>{"authority.cer", "authority.pem", "site.cer", "site.key", "site.pem"}));
    for (const std::string& name : entries(siteFolder())) {
        const mode_t mode = modeOf(siteFolder() + "/" + name);
        EXPECT_TRUE(S_ISREG(mode)) << name;
        EXPECT_EQ(mode & 07777, 0600u) << name;
    }

    // The only private key anywhere under the home is the leaf's.
    std::vector<std::string> keys;
    // The search covers the whole home and not just the site's folder, so a key left in a staging
    // folder or beside the state would be found. PEM headers of the various key types all contain
    // the words looked for.
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        if (entry.is_regular_file() && readFile(entry.path()).find("PRIVATE KEY") != std::string::npos) {
            keys.push_back(entry.path().string());
        }
    }
    EXPECT_EQ(keys, std::vector<std::string>{material.serverKey()});

    // The DER copies are the PEM certificates.
    EXPECT_EQ(openssl({"x509", "-in", material.authorityCertificate(), "-inform", "DER"}).stdout,
              openssl({"x509", "-in", material.authority()}).stdout);
    EXPECT_EQ(openssl({"x509", "-in", material.leafCertificate(), "-inform", "DER"}).stdout,
              openssl({"x509", "-in", material.serverCertificate()}).stdout);

    const CommandResult names =
        openssl({"x509", "-in", material.serverCertificate(), "-noout", "-ext", "subjectAltName"});
    EXPECT_NE(names.stdout.find("DNS:shop.test, DNS:api.shop.test, DNS:www.shop.test"), std::string::npos)
        << names.stdout;
}

// Also for a hostname longer than a common name may be: the names on the certificate stay whole.
TEST_F(LocalTLSUnderOpenSSL, LeafVerifiesForEverySiteNameAndNoOther) {
    Project longName = shop();
    // 67 characters, where X.509 allows a common name 64.
    longName.hostname = "storefront-catalogue-and-checkout-service.eu-west.staging.shop.test";
    for (const Project& site : {project, longName}) {
        const LocalTLSMaterial material = tls().prepare(site);
        for (const std::string& name : LocalTLS::certificateNames(site)) {
            // An exit of 0 needs all three to hold: the chain ends at this authority, the leaf may
            // serve TLS, and the name is on it.
            const CommandResult result = openssl({"verify", "-CAfile", material.authority(), "-purpose", "sslserver",
                                                  "-verify_hostname", name, material.serverCertificate()});
            EXPECT_EQ(result.code, 0) << name << ": " << result.stdout << result.stderr;
        }
        // The same leaf and authority with only the name changed, which shows that the successes
        // above do depend on the name.
        const CommandResult other = openssl({"verify", "-CAfile", material.authority(), "-purpose", "sslserver",
                                             "-verify_hostname", "other.test", material.serverCertificate()});
        EXPECT_NE(other.code, 0) << site.hostname;
    }
}

// The authority can vouch only for the site's names. Its key is never published, so a wrapper keeps
// a copy of it as openssl signs the leaf; with that copy a leaf for another name is signed, and
// openssl's own verification refuses it for the name constraint.
TEST_F(LocalTLSUnderOpenSSL, AuthorityIsConstrainedToTheSiteNames) {
    const std::string kept = home / "kept-authority.key";
    // The script acts only on the signing call, "x509 -req". It walks the arguments while
    // remembering the previous one, and copies the file that follows -CAkey. It then becomes the
    // real openssl with the arguments untouched, so prepare sees the usual output and status.
    const std::string wrapper =
        writeScript(home / "openssl-keeping-key", "if [ \"$1\" = x509 ] && [ \"$2\" = -req ]; then\n"
                                                  "  previous=\n"
                                                  "  for argument in \"$@\"; do\n"
                                                  "    [ \"$previous\" = -CAkey ] && cp \"$argument\" '" +
                                                      kept +
                                                      "'\n"
                                                      "    previous=$argument\n"
                                                      "  done\n"
                                                      "fi\n"
                                                      "exec /usr/bin/openssl \"$@\"\n");
    const LocalTLSMaterial material = tls(wrapper).prepare(project);
    // Without the copied key none of the leaves below could be signed.
    ASSERT_TRUE(fs::exists(kept));

    struct Leaf {
        const char* name;
        std::string hostname;
        std::vector<std::string> aliases;
        bool accepted;
    };
    // One name outside is enough to refuse a leaf: shop.test is permitted, but bank.test beside it
    // makes the whole certificate fail.
    for (const Leaf& leaf :
         {Leaf{"inside", "api.shop.test", {}, true}, Leaf{"outside", "evil.test", {}, false},
          Leaf{"one name outside", "shop.test", {"bank.test"}, false}, Leaf{"parent domain", "test.test", {}, false}}) {
        Project other = project;
        other.hostname = leaf.hostname;
        other.aliases = leaf.aliases;
        const std::string stem = home / leaf.name;
        // The configuration comes from the same function for accepted and refused leaves, so they
        // differ in their names alone.
        writeFile(stem + ".conf", LocalTLS::siteConfiguration(other));
        ASSERT_EQ(openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-config", stem + ".conf", "-keyout",
                           stem + ".key", "-out", stem + ".csr"})
                      .code,
                  0);
        // Signing succeeds for the outside names as well, because openssl applies name constraints
        // when it verifies a chain and not when it signs.
        ASSERT_EQ(
            openssl({"x509", "-req", "-in", stem + ".csr", "-CA", material.authority(), "-CAkey", kept, "-set_serial",
                     "0x01", "-days", "1", "-extfile", stem + ".conf", "-extensions", "server", "-out", stem + ".pem"})
                .code,
            0);
        // No hostname is given to the verification, so a refusal cannot come from a mismatch with
        // a requested name.
        const CommandResult result =
            openssl({"verify", "-CAfile", material.authority(), "-purpose", "sslserver", stem + ".pem"});
        if (leaf.accepted) {
            EXPECT_EQ(result.code, 0) << leaf.name << ": " << result.stdout << result.stderr;
        } else {
            EXPECT_NE(result.code, 0) << leaf.name;
            // The exit code alone would also accept a refusal for some other reason, so the reason
            // is checked. Both streams are searched, whichever one openssl writes it to.
            EXPECT_NE((result.stdout + result.stderr).find("permitted subtree violation"), std::string::npos)
                << leaf.name << ": " << result.stdout << result.stderr;
        }
    }
}

// Steps 1 to 6 are: authority, leaf request, signature, the two DER copies, verification.
class LocalTLSFailingStep : public LocalTLSUnderOpenSSL, public ::testing::WithParamInterface<int> {};

TEST_P(LocalTLSFailingStep, LeavesNoStagingFolderAndNoSiteDirectory) {
    // The number of the openssl run that is made to fail, counted from 1.
    const int failing = GetParam();
    const std::string counter = home / "runs";
    // Each run is a process of its own, so the count is kept in a file, and it is written before
    // the check so that it includes the failing run. With 3, runs 1 and 2 go on to the real
    // openssl, and run 3 prints "step 3 refused" and exits with status 3.
    const std::string wrapper =
        writeScript(home / "openssl-failing", "count=$(cat '" + counter +
                                                  "' 2>/dev/null || echo 0)\n"
                                                  "count=$((count + 1))\n"
                                                  "echo $count > '" +
                                                  counter +
                                                  "'\n"
                                                  "if [ $count -eq " +
                                                  std::to_string(failing) +
                                                  " ]; then echo \"step $count refused\" >&2; exit 3; fi\n"
                                                  "exec /usr/bin/openssl \"$@\"\n");

    EXPECT_EQ(messageOf([&] { tls(wrapper).prepare(project); }),
              "Generate or validate the local certificate exited with status 3. step " + std::to_string(failing) +
                  " refused\n");                                  // the tail of standard error as the step wrote it
    EXPECT_EQ(readFile(counter), std::to_string(failing) + "\n"); // the first failure ends the run
    // The TLS folder itself stays after a failure; only its contents are gone.
    EXPECT_EQ(entries(tlsFolder()), std::set<std::string>{});
    // Asked through the real openssl and the same store, so a half-made site would show up here.
    EXPECT_EQ(tls().material(project), std::nullopt);
}

// The upper bound is excluded, so this gives steps 1 to 6. The range has to follow the number of
// openssl runs in prepare: a step past the last would never fail, and a new step beyond it would
// go untested.
INSTANTIATE_TEST_SUITE_P(Steps, LocalTLSFailingStep, ::testing::Range(1, 7));

// Exclusive publishing: a directory that appeared meanwhile (another run that published first) is
// neither replaced nor filled, and the run's own staging folder goes.
TEST_F(LocalTLSUnderOpenSSL, PublishingNeverReplacesADirectoryThatAppeared) {
    // Verification is the last openssl run, so the directory appears after the material is
    // complete and just before it is published. The real verification still runs and succeeds,
    // which leaves publishing as the step that fails.
    const std::string wrapper =
        writeScript(home / "openssl-racing", "[ \"$1\" = verify ] && mkdir -m 700 '" + siteFolder() +
                                                 "'\n"
                                                 "exec /usr/bin/openssl \"$@\"\n");
    EXPECT_EQ(messageOf([&] { tls(wrapper).prepare(project); }),
              "Publish the site certificate failed for " + siteFolder() + ". File exists");
    // The one entry is the directory made by the wrapper; a staging folder left behind would be a
    // second.
    EXPECT_EQ(entries(tlsFolder()), std::set<std::string>{project.id.text()});
    EXPECT_EQ(entries(siteFolder()), std::set<std::string>{});
}

TEST_F(LocalTLSUnderOpenSSL, SecondCallReusesThePublishedMaterial) {
    const LocalTLSMaterial first = tls().prepare(project);
    const std::optional<FileImage> leaf = FileImage::read(first.serverCertificate());

    // The observer holds the lock and the vector by reference, so both are declared before the
    // LocalTLS that keeps it and outlive it. The lock keeps the vector whole should calls be
    // reported from another thread.
    std::mutex lock;
    std::vector<CommandCall> calls;
    LocalTLS observed = tls();
    observed.runner = observed.runner.withObserver([&](const CommandCall& call) {
        const std::lock_guard guard(lock);
        calls.push_back(call);
    });
    EXPECT_EQ(observed.prepare(project), first);

    // A single call means that nothing was generated, signed or verified again. With "-checkend 0"
    // openssl only tells, by its exit status, whether the certificate has already expired.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments,
              (std::vector<std::string>{"x509", "-in", first.serverCertificate(), "-noout", "-checkend", "0"}));
    EXPECT_EQ(calls[0].timeout, 5.0);
    EXPECT_EQ(FileImage::read(first.serverCertificate()), leaf);
}

TEST_F(LocalTLSUnderOpenSSL, UnreadableLeafIsReportedAndLeftAlone) {
    const LocalTLSMaterial material = tls().prepare(project);
    const std::optional<FileImage> before = FileImage::read(material.serverCertificate());
    // The mode stays 0600, because a leaf that others may read is refused with a different
    // sentence before its content matters.
    FileImage::write("not a certificate\n", material.serverCertificate(), before, 0600);
    const std::set<std::string> files = entries(material.directory);
    // Taken after the damage, so the comparison below shows that prepare neither repairs nor
    // replaces the bad leaf.
    const std::optional<FileImage> damaged = FileImage::read(material.serverCertificate());

    EXPECT_EQ(messageOf([&] { tls().prepare(project); }),
              "The site\u2019s local certificate has expired or could not be read.");
    EXPECT_EQ(FileImage::read(material.serverCertificate()), damaged);
    EXPECT_EQ(entries(material.directory), files);
    // No staging folder either: existing material that cannot be used is reported and does not
    // start a new generation.
    EXPECT_EQ(entries(tlsFolder()), std::set<std::string>{project.id.text()});
}

} // namespace
} // namespace fenmarl
