// Per-site certificate material without openssl: the request configurations as golden texts, the
// name rule, the HTTPS address, and every refusal of a published directory that is not safe to use
// (a directory or file of another user: the root tests).

#include "FenmarlCore/LocalTLS/LocalTLS.hpp"

#include "FenmarlCore/Models/Uuid.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::messageOf;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// The macro must expand to a string literal, because the folder name is joined to it by literal
// concatenation before the std::string is built.
const std::string fixtures = FENMARL_TEST_FIXTURES "/LocalTLS";

constexpr const char* unsafeDirectory =
    "The site\u2019s certificate directory is unavailable or has unsafe permissions.";
constexpr const char* unsafeFiles = "The site\u2019s certificate files are incomplete or have unsafe permissions.";

// Project::make sees only the hostname; the aliases are assigned afterwards. The fixed id keeps
// whatever is derived from it, such as the folder name under state/TLS, the same in each run. The
// parse result is dereferenced unchecked, so the literal must stay a valid UUID.
Project site(const std::string& hostname, std::vector<std::string> aliases) {
    Project project = Project::make("Shop", "/srv/shop", "/srv/shop/public", hostname, 18080, "p:php", "p:nginx");
    project.id = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    project.aliases = std::move(aliases);
    return project;
}

struct GoldenCase {
    // Both the test's suffix and the stem of its fixture files: "shop" reads shop-authority.conf
    // and shop-site.conf. GoogleTest accepts only letters, digits and underscores in such a
    // suffix.
    const char* name;
    std::string hostname;
    std::vector<std::string> aliases;
};

// GoogleTest finds this operator by argument-dependent lookup and prints the case's name in its
// output instead of the struct's raw bytes.
std::ostream& operator<<(std::ostream& stream, const GoldenCase& golden) {
    return stream << golden.name;
}

class LocalTLSConfiguration : public ::testing::TestWithParam<GoldenCase> {};

// Byte for byte: no line feed after the last line, names in the site's order, no de-duplication,
// and the common names cut to 36 and 64 characters while the names themselves stay whole.
TEST_P(LocalTLSConfiguration, MatchesTheGoldenTexts) {
    const GoldenCase& golden = GetParam();
    const Project project = site(golden.hostname, golden.aliases);
    EXPECT_EQ(LocalTLS::authorityConfiguration(project), readFile(fixtures + "/" + golden.name + "-authority.conf"));
    EXPECT_EQ(LocalTLS::siteConfiguration(project), readFile(fixtures + "/" + golden.name + "-site.conf"));
}

// The second hostname has 67 characters, past both common name limits, yet its longest label has
// 41 and so stays within the name rule. Its alias is given twice so that dropping duplicates would
// change the text.
INSTANTIATE_TEST_SUITE_P(Sites, LocalTLSConfiguration,
                         ::testing::Values(GoldenCase{"shop", "shop.test", {"api.shop.test"}},
                                           GoldenCase{
                                               "long",
                                               "storefront-catalogue-and-checkout-service.eu-west.staging.shop.test",
                                               {"shop.test", "shop.test"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The rule is probed through url(), always with a valid port, so an empty result can only come
// from the name.
TEST(LocalTLSNames, FollowTheLocalHostnameRule) {
    const std::string label63(63, 'a');
    const std::string label64(64, 'a');
    // Labels of 62, 61, 61 and 61 characters with their periods, then "test": 253 bytes; one more is 254.
    const std::string name253 = std::string(62, 'a') + "." + std::string(61, 'b') + "." + std::string(61, 'c') + "." +
                                std::string(61, 'd') + ".test";
    // Guards the sum 62 + 3 × 61 + 3 periods + 5 for ".test", since a miscounted label would move
    // both length cases off the boundary.
    ASSERT_EQ(name253.size(), 253u);
    // The extra letter lengthens the first label to 63, which is still allowed, so only the total
    // length is over the limit.
    const std::string name254 = "e" + name253;

    for (const std::string& good : {std::string("shop.test"), std::string("a.b-c.test"), label63 + ".test", name253}) {
        EXPECT_TRUE(LocalTLS::url(good, LocalTLS::publicPort).has_value()) << good;
    }
    // Each name breaks the rule in its own way. The one ending in a line feed catches a pattern
    // whose end anchor also matches just before a final line feed.
    for (const std::string& bad :
         {std::string("test"), std::string(".test"), std::string("Shop.test"), std::string("shop.local"),
          std::string("-shop.test"), std::string("shop-.test"), std::string("shop..test"), std::string("shop.test."),
          std::string("shop.test\n"), std::string("sh op.test"), label64 + ".test", name254}) {
        EXPECT_FALSE(LocalTLS::url(bad, LocalTLS::publicPort).has_value()) << bad;
    }
}

TEST(LocalTLSAddress, LeavesOutTheStandardPortAndRefusesWhatIsNoSiteAddress) {
    EXPECT_EQ(LocalTLS::url("shop.test", 443), "https://shop.test/");
    EXPECT_EQ(LocalTLS::url("shop.test", 8443), "https://shop.test:8443/");
    // 1 and 65535 are the ends of the accepted range; 0 and 65536 below lie just outside it.
    EXPECT_EQ(LocalTLS::url("shop.test", 1), "https://shop.test:1/");
    EXPECT_EQ(LocalTLS::url("shop.test", 65535), "https://shop.test:65535/");
    EXPECT_EQ(LocalTLS::url("shop.test", 0), std::nullopt);
    // The port has to be checked in a type wider than 16 bits, where 65536 would wrap to 0.
    EXPECT_EQ(LocalTLS::url("shop.test", 65536), std::nullopt);
    EXPECT_EQ(LocalTLS::url("Shop.test", 443), std::nullopt);
    EXPECT_EQ(LocalTLS::url("shop.local", 443), std::nullopt);
}

// A name that is not a local .test name is refused before anything is created, not even the state
// directory, and before any program runs (the openssl path here does not exist).
TEST(LocalTLSPrepare, RefusesOtherNamesBeforeTouchingAnything) {
    TemporaryDirectory home;
    PlatformPaths paths = PlatformPaths::linux(home.path());
    paths.openssl = home / "no-openssl";
    const LocalTLS tls(CommandRunner(home.path(), paths), StateStore(home / "state"));
    const std::string label64(64, 'a');
    // The bad name is in turn an only alias, the hostname, a second alias behind a good one, and
    // an empty hostname. A check that stopped at the hostname or at the first alias would let one
    // of them through.
    for (const Project& project : {site("shop.test", {"shop.local"}), site("Shop.test", {}),
                                   site("shop.test", {"api.shop.test", label64 + ".test"}), site("", {})}) {
        EXPECT_EQ(messageOf([&] { tls.prepare(project); }), "HTTPS supports local .test hostnames.")
            << project.hostname;
    }
    // Checked once after the loop: the temporary directory outlives all four calls, so anything
    // one of them had left would still be here.
    EXPECT_FALSE(fs::exists(home / "state"));
}

// A published directory laid out by hand: five private files in a private folder.
struct MaterialFixture {
    // Must stay the first member: the store and the directory path below are initialised from it,
    // in declaration order.
    TemporaryDirectory home;
    StateStore store{home / "state"};
    Project project = site("shop.test", {});
    std::string directory = home / ("state/TLS/" + project.id.text());

    // Builds a new object for each call, so a check made after the damage cannot rest on anything
    // an earlier LocalTLS object remembered.
    LocalTLS tls() const { return LocalTLS(CommandRunner(home.path(), PlatformPaths::linux(home.path())), store); }

    void lay() const {
        // The modes are set by chmod afterwards because those given at creation depend on the
        // process's umask. The results go unchecked here; the refusal test first asserts that the
        // laid-out directory is accepted.
        fs::create_directories(directory);
        ::chmod(directory.c_str(), 0700);
        // Each file holds just its own name, not a certificate, so the cases turn on presence,
        // type and permissions rather than on content.
        for (const char* name : {"site.pem", "site.key", "authority.pem", "authority.cer", "site.cer"}) {
            const std::string path = writeFile(directory + "/" + name, name);
            ::chmod(path.c_str(), 0600);
        }
    }
};

struct RefusalCase {
    const char* name;
    // Takes the fixture as const: it changes what is on disk, while the project and the path being
    // looked up stay the same.
    std::function<void(const MaterialFixture&)> damage;
    const char* message; // none: the file reader's "Open failed" sentence for the key
};

std::ostream& operator<<(std::ostream& stream, const RefusalCase& refusal) {
    return stream << refusal.name;
}

class LocalTLSMaterialRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LocalTLSMaterialRefusal, GivesItsSentence) {
    const RefusalCase& refusal = GetParam();
    MaterialFixture fixture;
    fixture.lay();
    // Accepting the intact directory first shows that the later refusal comes from the damage and
    // not from a faulty layout.
    ASSERT_EQ(fixture.tls().material(fixture.project), LocalTLSMaterial{fixture.directory});
    refusal.damage(fixture);
    const std::string message = messageOf([&] { fixture.tls().material(fixture.project); });
    if (refusal.message != nullptr) {
        EXPECT_EQ(message, refusal.message);
    } else {
        // rfind with position 0 matches only at the start, so this is a prefix test; the text
        // after the path is left open and printed on failure.
        EXPECT_EQ(message.rfind("Open failed for " + fixture.directory + "/site.key. ", 0), 0u) << message;
    }
}

// Returns void because ASSERT_EQ needs it. A failure is recorded but leaves only this helper, and
// the calling test goes on.
void changeMode(const std::string& path, mode_t mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, LocalTLSMaterialRefusal,
    ::testing::Values(
        RefusalCase{"DirectoryGroupReadable", [](const MaterialFixture& f) { changeMode(f.directory, 0750); },
                    unsafeDirectory},
        RefusalCase{"DirectoryOtherExecutable", [](const MaterialFixture& f) { changeMode(f.directory, 0701); },
                    unsafeDirectory},
        RefusalCase{"DirectoryIsASymbolicLink",
                    [](const MaterialFixture& f) {
                        // The moved folder keeps its 0700 mode and all five files, so following
                        // the link would find nothing wrong; the link itself must be what is
                        // refused.
                        fs::rename(f.directory, f.home / "elsewhere");
                        fs::create_directory_symlink(f.home / "elsewhere", f.directory);
                    },
                    unsafeDirectory},
        RefusalCase{"DirectoryIsAFile",
                    [](const MaterialFixture& f) {
                        fs::remove_all(f.directory);
                        writeFile(f.directory, "");
                        // With 0600 there are no group or other permissions to object to, which
                        // leaves the file type as the reason.
                        changeMode(f.directory, 0600);
                    },
                    unsafeDirectory},
        RefusalCase{"TLSFolderIsASymbolicLink",
                    [](const MaterialFixture& f) {
                        // Here the site directory is a real one and the link sits one level above
                        // it, so examining only the last part of the path would miss it.
                        fs::rename(f.home / "state/TLS", f.home / "other-TLS");
                        fs::create_directory_symlink(f.home / "other-TLS", f.home / "state/TLS");
                    },
                    unsafeDirectory},
        RefusalCase{"LeafDERMissing", [](const MaterialFixture& f) { fs::remove(f.directory + "/site.cer"); },
                    unsafeFiles},
        RefusalCase{"KeyMissing", [](const MaterialFixture& f) { fs::remove(f.directory + "/site.key"); }, unsafeFiles},
        RefusalCase{"KeyGroupReadable", [](const MaterialFixture& f) { changeMode(f.directory + "/site.key", 0640); },
                    unsafeFiles},
        RefusalCase{"AuthorityOtherReadable",
                    [](const MaterialFixture& f) { changeMode(f.directory + "/authority.pem", 0604); }, unsafeFiles},
        // The file reader's own sentence passes through for something that is not a plain file.
        RefusalCase{"KeyIsASymbolicLink",
                    [](const MaterialFixture& f) {
                        // The key stays intact behind the link with mode 0600. The null message
                        // selects the prefix comparison, unlike a missing key, which gives the
                        // sentence about incomplete files.
                        fs::rename(f.directory + "/site.key", f.home / "site.key");
                        fs::create_symlink(f.home / "site.key", f.directory + "/site.key");
                    },
                    nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalTLSMaterial, IsNoneWithoutADirectoryAndCreatesNothing) {
    MaterialFixture fixture;
    // lay() is not called, so nothing exists yet. That is an empty result and not an error,
    // whereas a plain file at the same path is refused with a message.
    EXPECT_EQ(fixture.tls().material(fixture.project), std::nullopt);
    // Looking material up must not create the state directory as a side effect.
    EXPECT_FALSE(fs::exists(fixture.home / "state"));
}

} // namespace
} // namespace fenmarl
