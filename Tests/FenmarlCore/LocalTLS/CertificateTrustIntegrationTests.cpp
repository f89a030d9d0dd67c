// Trusting a site's authority in the user's NSS database: material made by the real openssl in a
// temporary state folder, the database in a temporary home, and every outcome read back with
// Debian's certutil. A refused trust is a real refusal of the database (Support/CertificateDatabase).

#include "FenmarlCore/LocalTLS/LocalTLS.hpp"

#include "Support/CertificateDatabase.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/SystemTool.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stop_token>
#include <string>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::listedTrust;
using testing::messageOf;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

using Listing = std::map<std::string, std::string>;

const std::string prepareFirst =
    "Prepare this site\u2019s certificate before trusting it in your certificate database.";
constexpr const char* undecodable = "The local certificate could not be decoded.";
constexpr const char* noError = "(no error)";

Project shop() {
    Project project = Project::make("Shop", "/srv/shop", "/srv/shop/public", "shop.test", 18080, "p:php", "p:nginx");
    project.aliases = {"api.shop.test"};
    return project;
}

// A user's home with the site's state folder in it; the trust store is the home's NSS database.
struct SiteHome {
    TemporaryDirectory home;
    LocalTLS tls{CommandRunner(home.path(), PlatformPaths::linux(home.path())), StateStore(home / "state")};
    Project project = shop();

    // The authority's name in the database: its common name.
    std::string nickname() const { return "Fenmarl Works shop.test " + project.id.text().substr(0, 8); }

    // An empty database made as a user would make one.
    void createDatabase() const {
        fs::create_directories(home / ".pki/nssdb");
        testing::runTool(testing::certutilProgram,
                         {"-N", "-d", testing::certificateDatabase(home.path()), "--empty-password"});
    }
};

class CertificateTrustOnNSS : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() == 0) {
            GTEST_SKIP() << "Trust is refused to root; CertificateTrustRootTests covers that.";
        }
        for (const char* program : {testing::certutilProgram, "/usr/bin/openssl"}) {
            if (::access(program, X_OK) != 0) {
                GTEST_SKIP() << "Debian's " << fs::path(program).filename().string() << " is needed.";
            }
        }
    }

    SiteHome site;
    const LocalTLS& tls = site.tls;
    Project& project = site.project;
};

TEST_F(CertificateTrustOnNSS, TrustedForSSLAfterTrustAndNoLongerAfterRemovalWhileTheCertificateStays) {
    tls.prepare(project);
    EXPECT_FALSE(tls.isTrusted(project));
    // Judging trust creates no database; without one, nothing is trusted.
    EXPECT_FALSE(fs::exists(site.home / ".pki"));

    tls.trust(project);

    EXPECT_EQ(listedTrust(site.home.path()), (Listing{{site.nickname(), "C,,"}}));
    EXPECT_TRUE(tls.isTrusted(project));
    // Trusting again finds the authority there already and keeps the one entry.
    EXPECT_EQ(messageOf([&] { tls.trust(project); }), noError);
    EXPECT_EQ(listedTrust(site.home.path()), (Listing{{site.nickname(), "C,,"}}));

    tls.removeTrust(project);

    EXPECT_EQ(listedTrust(site.home.path()), (Listing{{site.nickname(), ",,"}}));
    EXPECT_FALSE(tls.isTrusted(project));

    tls.trust(project);
    EXPECT_TRUE(tls.isTrusted(project));

    // A check whose caller has stopped it gives no answer, trusted though the site is.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(messageOf([&] { tls.isTrusted(project, stop.get_token()); }), "The certificate trust check was stopped.");
}

TEST_F(CertificateTrustOnNSS, TheLeafIsJudgedForTheSiteHostnameAlone) {
    tls.prepare(project);
    tls.trust(project);
    const struct {
        const char* name;
        const char* hostname;
        std::vector<std::string> aliases;
        bool trusted;
    } cases[] = {
        {"the hostname on the leaf", "shop.test", {"api.shop.test"}, true},
        {"another name on the leaf as the hostname", "api.shop.test", {}, true},
        {"a hostname the leaf lacks, with leaf names as aliases", "blog.test", {"shop.test", "api.shop.test"}, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        Project renamed = project;
        renamed.hostname = item.hostname;
        renamed.aliases = item.aliases;
        EXPECT_EQ(tls.isTrusted(renamed), item.trusted);
    }
}

// The database refuses the trust record; whatever the call added is gone again, what the user had
// stays as it was.
TEST_F(CertificateTrustOnNSS, AFailedTrustDeletesOnlyTheCertificateThatCallAdded) {
    const struct {
        const char* name;
        bool presentBefore;
        Listing after;
    } cases[] = {
        {"a new certificate", false, {}},
        {"a certificate the user had", true, {{"Kept by the user", ",,"}}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        SiteHome fresh;
        const LocalTLSMaterial material = fresh.tls.prepare(fresh.project);
        fresh.createDatabase();
        if (item.presentBefore) {
            testing::addWithCertutil(fresh.home.path(), material.authority(), "Kept by the user", ",,");
        }
        testing::refuseTrustChanges(fresh.home.path());

        EXPECT_EQ(messageOf([&] { fresh.tls.trust(fresh.project); }),
                  "Trust the local certificate for SSL. A PKCS #11 module returned CKR_GENERAL_ERROR, indicating that "
                  "an unrecoverable error has occurred.");

        EXPECT_EQ(listedTrust(fresh.home.path()), item.after);
        EXPECT_FALSE(fresh.tls.isTrusted(fresh.project));
    }
}

TEST_F(CertificateTrustOnNSS, ASiteWithoutMaterialIsNotTrustedCannotBeTrustedAndHasNoTrustToRemove) {
    EXPECT_FALSE(tls.isTrusted(project));
    EXPECT_EQ(messageOf([&] { tls.trust(project); }), prepareFirst);
    EXPECT_EQ(messageOf([&] { tls.removeTrust(project); }), noError);
    EXPECT_FALSE(fs::exists(site.home / ".pki"));
}

TEST_F(CertificateTrustOnNSS, RemovingTrustTheDatabaseNeverHadIsAFailureOfTheStore) {
    tls.prepare(project);

    EXPECT_EQ(messageOf([&] { tls.removeTrust(project); }),
              "Remove trust for the local certificate. The requested certificate could not be found.");
    EXPECT_TRUE(listedTrust(site.home.path()).empty());
}

// Each operation in turn on damaged material; the material is put back between cases.
TEST_F(CertificateTrustOnNSS, DamagedOrUnsafeMaterialIsRefusedWithItsOwnSentence) {
    const LocalTLSMaterial material = tls.prepare(project);
    const std::string unsafeFiles = "The site\u2019s certificate files are incomplete or have unsafe permissions.";
    const struct {
        const char* name;
        std::string file;
        std::function<void(const std::string&)> damage;
        const char* isTrusted;
        const char* trust;
        const char* removeTrust;
    } cases[] = {
        {"an authority that is no certificate", material.authorityCertificate(),
         [](const std::string& path) { writeFile(path, "not a certificate"); }, undecodable, undecodable, undecodable},
        {"an authority in PEM form", material.authorityCertificate(),
         [&](const std::string& path) { writeFile(path, readFile(material.authority())); }, undecodable, undecodable,
         undecodable},
        {"an empty leaf", material.leafCertificate(), [](const std::string& path) { writeFile(path, ""); }, undecodable,
         noError, noError},
        {"a leaf others may read", material.leafCertificate(),
         [](const std::string& path) { ::chmod(path.c_str(), 0644); }, unsafeFiles.c_str(), unsafeFiles.c_str(),
         unsafeFiles.c_str()},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const std::string original = readFile(item.file);
        item.damage(item.file);

        EXPECT_EQ(messageOf([&] { tls.isTrusted(project); }), item.isTrusted);
        EXPECT_EQ(messageOf([&] { tls.trust(project); }), item.trust);
        EXPECT_EQ(messageOf([&] { tls.removeTrust(project); }), item.removeTrust);

        writeFile(item.file, original);
        ::chmod(item.file.c_str(), 0600);
    }
}

} // namespace
} // namespace fenmarl
