// The trust store on real NSS databases in temporary homes, cross-checked with Debian's certutil. The
// certificates come from openssl: a name-constrained authority for shop.test whose key the test
// keeps, so it can also sign what a site's own authority never would (a name outside its
// constraints, a leaf for clients only).

#include "Platform/TrustStore.hpp"

#include "Support/CertificateDatabase.hpp"
#include "Support/SystemTool.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::listedTrust;
using testing::readFile;
using testing::runTool;
using testing::TemporaryDirectory;
using testing::writeFile;

constexpr const char* opensslProgram = "/usr/bin/openssl";
// Serves both as the certificate's common name and as the name under which the tests expect
// certutil to list it.
constexpr const char* authorityName = "Test Authority shop.test";

// The mask drops the file type but keeps the set-id and sticky bits, so a comparison with 0700
// also fails if one of those is set.
mode_t permissionsOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// An authority that may vouch for shop.test only, and leaves signed by it, made in `folder`.
class Certificates {
public:
    // The folder must exist already, since the configuration, the key and the certificate are
    // written there. The authority's key stays beside them for leaf() to sign with.
    explicit Certificates(std::string folder) : folder_(std::move(folder)) {
        writeFile(at("authority.conf"), "[req]\ndistinguished_name = name\nprompt = no\nx509_extensions = ext\n"
                                        "[name]\nCN = " +
                                            std::string(authorityName) +
                                            "\n[ext]\nbasicConstraints = critical,CA:TRUE,pathlen:0\n"
                                            "keyUsage = critical,keyCertSign\nsubjectKeyIdentifier = hash\n"
                                            "nameConstraints = critical,permitted;DNS:shop.test\n");
        // With -x509 the request becomes a self-signed certificate at once, and -nodes leaves the
        // key unencrypted so that no step asks for a passphrase.
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "30",
                 "-config", at("authority.conf"), "-keyout", at("authority.key"), "-out", at("authority.pem")});
        toDER("authority");
    }

    // A leaf for `name` with the extended key usage `usage`, signed by the authority; returns its DER.
    std::string leaf(const std::string& label, const std::string& name, const std::string& usage) {
        // The label names the files and the name goes into the certificate, so two leaves for one
        // host can coexist under different labels. A repeated label overwrites the earlier files.
        // The [leaf] section plays no part in the request; the signing step below picks it by
        // name.
        writeFile(at(label + ".conf"), "[req]\ndistinguished_name = name\nprompt = no\n[name]\nCN = " + name +
                                           "\n[leaf]\nbasicConstraints = critical,CA:FALSE\n"
                                           "keyUsage = critical,digitalSignature\nextendedKeyUsage = " +
                                           usage + "\nsubjectAltName = DNS:" + name + "\n");
        openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-config",
                 at(label + ".conf"), "-keyout", at(label + ".key"), "-out", at(label + ".csr")});
        // Signing is a separate step because openssl x509 takes the extensions from the file given
        // here. The serial rises with each leaf, starting at 1, because NSS tells certificates of
        // one issuer apart by their serial numbers.
        openssl({"x509", "-req", "-in", at(label + ".csr"), "-CA", at("authority.pem"), "-CAkey", at("authority.key"),
                 "-set_serial", std::to_string(++serial_), "-days", "30", "-extfile", at(label + ".conf"),
                 "-extensions", "leaf", "-out", at(label + ".pem")});
        return toDER(label);
    }

    std::string authority() const { return readFile(at("authority.cer")); }
    // Returns the path of the PEM file, whereas authority() returns the bytes of the DER form.
    std::string authorityPEM() const { return at("authority.pem"); }

private:
    std::string at(const std::string& name) const { return folder_ + "/" + name; }

    static void openssl(const std::vector<std::string>& arguments) { runTool(opensslProgram, arguments); }

    // Writes the DER form next to the PEM file as well as returning it; authority() later reads
    // the copy that the constructor made this way.
    std::string toDER(const std::string& label) const {
        openssl({"x509", "-in", at(label + ".pem"), "-outform", "DER", "-out", at(label + ".cer")});
        return readFile(at(label + ".cer"));
    }

    std::string folder_;
    int serial_ = 0;
};

class TrustStoreOnNSS : public ::testing::Test {
protected:
    // GTEST_SKIP returns from here and keeps the test body from running, so no test meets an empty
    // `certificates`.
    void SetUp() override {
        for (const char* program : {testing::certutilProgram, opensslProgram}) {
            if (::access(program, X_OK) != 0) {
                GTEST_SKIP() << "Debian's " << fs::path(program).filename().string() << " is needed.";
            }
        }
        fs::create_directories(home);
        fs::create_directories(material);
        // Comes after the folders are made, because the constructor writes into `material`
        // straight away.
        certificates.emplace(material);
    }

    // Puts the authority into the home's database and trusts it, in a session of its own.
    void trustAuthority(const std::string& in) const {
        // The store closes when this method returns, so a later evaluation has to find the trust
        // in the database and can't lean on this session. A failed ASSERT ends just this method,
        // not the test that called it.
        TrustStore store(in, TrustStore::Access::change);
        const std::optional<TrustStore::Certificate> authority = store.decode(certificates->authority());
        ASSERT_TRUE(authority);
        const TrustStore::Addition addition = store.add(*authority);
        ASSERT_EQ(addition.status, 0);
        // Demands that the certificate was new to the database, so this can be called once per
        // home.
        ASSERT_TRUE(addition.added);
        ASSERT_EQ(store.trustForSSL(*authority), 0);
    }

    // Opens a fresh session for each question, so the answer reflects what earlier sessions left
    // on disk.
    TrustStore::Evaluation evaluate(const std::string& leaf, const std::string& hostname) const {
        TrustStore store(home, TrustStore::Access::evaluate);
        const std::optional<TrustStore::Certificate> decodedLeaf = store.decode(leaf);
        const std::optional<TrustStore::Certificate> authority = store.decode(certificates->authority());
        EXPECT_TRUE(decodedLeaf && authority);
        // ASSERT works only in functions that return void, so the failure is recorded above and
        // the method leaves by hand before an empty optional is dereferenced. The status -1 then
        // fails a caller's check for 0 as well.
        if (!decodedLeaf || !authority) {
            return {-1, false};
        }
        return store.evaluateSSLServer(*decodedLeaf, *authority, hostname);
    }

    // Must stay ahead of `home` and `material`, whose initialisers use it: members are initialised
    // in the order of their declaration.
    TemporaryDirectory folder;
    std::string home = folder / "home";
    std::string material = folder / "material";
    // Optional because it can be built only once SetUp has found the tools and made the folder.
    std::optional<Certificates> certificates;
};

TEST_F(TrustStoreOnNSS, ChangingCreatesAPrivateDatabaseWhileEvaluatingCreatesNothing) {
    {
        TrustStore store(home, TrustStore::Access::evaluate);
        EXPECT_EQ(store.openStatus(), 0);
        const std::optional<TrustStore::Certificate> authority = store.decode(certificates->authority());
        ASSERT_TRUE(authority);
        // With no database in the home this is still an answered question: the status is 0 and the
        // verdict is "not trusted". The authority stands in as its own leaf because any decodable
        // certificate will do here.
        const TrustStore::Evaluation evaluation = store.evaluateSSLServer(*authority, *authority, "shop.test");
        EXPECT_EQ(evaluation.status, 0);
        EXPECT_FALSE(evaluation.trusted);
    }
    EXPECT_FALSE(fs::exists(home + "/.pki"));

    ::umask(0);
    { TrustStore store(home, TrustStore::Access::change); }
    ::umask(022);

    // The umask was 0 while the store was created, so nothing but the store's own choice of mode
    // can have produced 0700. Under the usual 022, a request for 0777 would have shown up as 0755.
    EXPECT_EQ(permissionsOf(home + "/.pki"), 0700U);
    EXPECT_EQ(permissionsOf(home + "/.pki/nssdb"), 0700U);
    EXPECT_TRUE(listedTrust(home).empty());
    // The empty password: certutil given no password gets into the key store and finds it empty
    // (under any other password it could not authenticate).
    std::string keys;
    // The answer may come as the tool's output or as the text of the exception that runTool
    // throws, so both paths fill `keys` and the check below reads either.
    try {
        keys = runTool(testing::certutilProgram,
                       {"-K", "-d", testing::certificateDatabase(home), "-f", writeFile(folder / "empty", "")});
    } catch (const std::runtime_error& error) {
        keys = error.what();
    }
    EXPECT_NE(keys.find("no keys found"), std::string::npos) << keys;
}

TEST_F(TrustStoreOnNSS, TheAuthorityIsTrustedForSSLServersOnItsOwnNamesUntilItsTrustIsRemoved) {
    const std::string shop = certificates->leaf("shop", "shop.test", "serverAuth");
    const std::string stranger = certificates->leaf("stranger", "other.test", "serverAuth");
    const std::string client = certificates->leaf("client", "shop.test", "clientAuth");
    // The baseline: the same question is answered with "yes" further down, so the change must come
    // from trustAuthority.
    EXPECT_FALSE(evaluate(shop, "shop.test").trusted);

    trustAuthority(home);

    // The three fields are the trust for SSL, email and object signing. C marks an authority
    // trusted to issue server certificates, and the two empty fields show that nothing else was
    // granted.
    EXPECT_EQ(listedTrust(home), (std::map<std::string, std::string>{{authorityName, "C,,"}}));
    const struct {
        const char* name;
        const std::string& leaf;
        const char* hostname;
        bool trusted;
    } cases[] = {
        {"the leaf for its own name", shop, "shop.test", true},
        {"a name the leaf does not carry", shop, "www.shop.test", false},
        {"a name outside the authority's constraints", stranger, "other.test", false},
        {"a leaf for clients only", client, "shop.test", false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const TrustStore::Evaluation evaluation = evaluate(item.leaf, item.hostname);
        // A refusal is a verdict and not an error, so the status is 0 for the untrusted rows too.
        EXPECT_EQ(evaluation.status, 0);
        EXPECT_EQ(evaluation.trusted, item.trusted);
    }

    {
        TrustStore store(home, TrustStore::Access::change);
        const std::optional<TrustStore::Certificate> authority = store.decode(certificates->authority());
        ASSERT_TRUE(authority);
        // Present already: added, but nothing of this call to take back.
        const TrustStore::Addition again = store.add(*authority);
        EXPECT_EQ(again.status, 0);
        EXPECT_FALSE(again.added);
        // Takes away the trust but leaves the certificate, which is why the listing below still
        // has the entry, with ",," in place of "C,,".
        EXPECT_EQ(store.removeTrust(*authority), 0);
    }

    EXPECT_EQ(listedTrust(home), (std::map<std::string, std::string>{{authorityName, ",,"}}));
    EXPECT_FALSE(evaluate(shop, "shop.test").trusted);
}

TEST_F(TrustStoreOnNSS, RemovingAnItemDeletesThatItemOnly) {
    TemporaryDirectory other;
    // Both authorities are made with the same common name but with different keys. A removal that
    // went by subject instead of by the exact item would hit the user's certificate too.
    Certificates otherAuthority(other.path());
    { TrustStore created(home, TrustStore::Access::change); }
    // The database was created by the short session above, so certutil adds to an existing one.
    testing::addWithCertutil(home, otherAuthority.authorityPEM(), "The user's own", "C,,");

    {
        TrustStore store(home, TrustStore::Access::change);
        const std::optional<TrustStore::Certificate> authority = store.decode(certificates->authority());
        ASSERT_TRUE(authority);
        const TrustStore::Addition addition = store.add(*authority);
        // Has to hold before the next line, which dereferences `added` to name the item to delete.
        ASSERT_TRUE(addition.added);
        store.remove(*addition.added);
    }

    EXPECT_EQ(listedTrust(home), (std::map<std::string, std::string>{{"The user's own", "C,,"}}));
}

TEST_F(TrustStoreOnNSS, RemovingTrustFromACertificateTheDatabaseLacksFailsAndAddsNothing) {
    // Declared outside the block so that the session is closed before certutil lists the database,
    // while the status remains for the checks.
    TrustStore::Status status = 0;
    {
        TrustStore store(home, TrustStore::Access::change);
        const std::optional<TrustStore::Certificate> authority = store.decode(certificates->authority());
        ASSERT_TRUE(authority);
        status = store.removeTrust(*authority);
    }

    EXPECT_NE(status, 0);
    EXPECT_EQ(TrustStore::message(status), "The requested certificate could not be found.");
    EXPECT_TRUE(listedTrust(home).empty());
}

TEST_F(TrustStoreOnNSS, OnlyDERCertificatesDecode) {
    // The home has no database at this point, so decoding is shown to need none.
    TrustStore store(home, TrustStore::Access::evaluate);
    const std::string der = certificates->authority();
    // The PEM row holds the same certificate as the first row, so its refusal concerns the
    // encoding and not the content. The cut row begins like a valid certificate but ends before
    // the length that its header announces.
    const struct {
        const char* name;
        std::string bytes;
        bool decodes;
    } cases[] = {
        {"the DER certificate", der, true},
        {"no bytes", "", false},
        {"text", "not a certificate", false},
        {"the PEM form", readFile(certificates->authorityPEM()), false},
        {"a cut DER certificate", der.substr(0, der.size() / 2), false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(store.decode(item.bytes).has_value(), item.decodes);
    }
}

TEST_F(TrustStoreOnNSS, ADatabaseThatCannotBeOpenedAnswersEveryCallWithTheOpeningsStatus) {
    fs::create_directories(home + "/.pki/nssdb");
    // cert9.db is the file in which NSS keeps certificates in its SQL format. A block of x has no
    // SQLite header, so the file exists but can't be opened as a database.
    writeFile(home + "/.pki/nssdb/cert9.db", std::string(4096, 'x'));
    // Both kinds of access meet the same broken file, so neither may take it for an absent
    // database and carry on.
    for (const TrustStore::Access access : {TrustStore::Access::evaluate, TrustStore::Access::change}) {
        TrustStore store(home, access);
        const TrustStore::Status status = store.openStatus();
        // Stops the test if the opening succeeded, since the comparisons below would then be made
        // against 0 and prove nothing about errors being passed on.
        ASSERT_NE(status, 0);
        EXPECT_TRUE(TrustStore::message(status));
        // Decoding still works, so a caller can tell bad files from a bad database.
        const std::optional<TrustStore::Certificate> authority = store.decode(certificates->authority());
        ASSERT_TRUE(authority);
        EXPECT_EQ(store.add(*authority).status, status);
        EXPECT_EQ(store.trustForSSL(*authority), status);
        EXPECT_EQ(store.removeTrust(*authority), status);
        EXPECT_EQ(store.evaluateSSLServer(*authority, *authority, "shop.test").status, status);
    }
}

TEST_F(TrustStoreOnNSS, MessagesAreNSSsOwnAndAnUnknownCodeHasNone) {
    // Zero is the status of success, so it has no message, just like a code that NSS doesn't know.
    EXPECT_EQ(TrustStore::message(0), std::nullopt);
    EXPECT_EQ(TrustStore::message(12345), std::nullopt);
    EXPECT_EQ(TrustStore::message(-25299), std::nullopt);
    // SEC_ERROR_BAD_DATABASE, whose value NSS fixes for good.
    EXPECT_EQ(TrustStore::message(-8174), "security library: bad database.");
}

// Sessions of several threads follow one another, each on its own database, so no home sees
// another's authority.
TEST_F(TrustStoreOnNSS, SessionsOnSeveralThreadsEachKeepToTheirOwnDatabase) {
    std::vector<std::string> homes;
    for (int index = 0; index < 4; ++index) {
        homes.push_back(folder / ("home-" + std::to_string(index)));
        fs::create_directories(homes.back());
    }
    {
        // A jthread joins in its destructor, so the end of this block waits for all the sessions
        // before the databases are listed.
        std::vector<std::jthread> threads;
        for (std::size_t index = 0; index < homes.size(); ++index) {
            // The index is captured by value because the loop goes on changing it while the
            // threads run. The homes can be captured by reference: the vector is complete before
            // the first thread starts and outlives them all.
            threads.emplace_back([&, index] {
                // Homes 0 and 2 receive the authority, while 1 and 3 get a new database and
                // nothing more. Neighbours therefore differ, and a session that wrote to the wrong
                // home would show up in the counts.
                if (index % 2 == 0) {
                    trustAuthority(homes[index]);
                } else {
                    TrustStore created(homes[index], TrustStore::Access::change);
                }
            });
        }
    }
    for (std::size_t index = 0; index < homes.size(); ++index) {
        SCOPED_TRACE(homes[index]);
        // Expects one certificate in homes 0 and 2 and none in 1 and 3, the same split by parity
        // as in the threads.
        EXPECT_EQ(listedTrust(homes[index]).size(), index % 2 == 0 ? 1U : 0U);
    }
}

} // namespace
} // namespace fenmarl
