// The SCRAM-SHA-256 verifier against independent tools: its keys recomputed step by step with the
// openssl command line, and roles created with it on Debian's PostgreSQL 15 through psql logging in
// with their password (run by an unprivileged user, as PostgreSQL refuses root).

#include "FenmarlCore/DatabaseProvisioning/Connection.hpp"
#include "FenmarlCore/DatabaseProvisioning/DatabaseProvisioner.hpp"
#include "FenmarlCore/DatabaseProvisioning/PasswordVerifier.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/PostgreSQLServer.hpp"
#include "Support/SystemTool.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <stdlib.h>
#include <unistd.h>

namespace fenmarl {

// Checks the verifier code against two independent judges: keys derived by the openssl command
// line and logins on a real PostgreSQL server. The first test fixes the salt, because its key
// comparison needs both sides to start from the same bytes. The second lets the provisioner draw
// salts as well, creates roles through one administrator connection and then logs in as each role
// with the plain password. Each test skips itself when its tool or server is absent, and the
// second also skips under root.
struct DatabaseProvisionerTestAccess {
    static std::string scramVerifier(std::string_view password) { return DatabaseProvisioner::scramVerifier(password); }
};

namespace {

using testing::TemporaryDirectory;

const std::string openssl = "/usr/bin/openssl";
// Spaces at both ends, both kinds of quote, a backslash, a colon and a percent sign expose
// trimming, unescaping or splitting anywhere on the way. All of it is printable ASCII, which
// SCRAM's password normalization leaves alone, so openssl can be given the same bytes unprepared.
const std::string trickyPassword = "  it's a \\ \"quoted\" pass: 100%_off  ";

std::string hex(const unsigned char* bytes, std::size_t size) {
    std::string text;
    // Two digits and the terminating zero that snprintf writes.
    char pair[3];
    for (std::size_t i = 0; i < size; ++i) {
        // The fixed width keeps leading zeros, so 0x01 gives "01" and the text always has two
        // digits per byte, which string comparison relies on.
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// The hex digits an openssl command printed ("AB:CD:…" or "ABCD…"), in lower case.
std::string hexDigits(const std::string& output) {
    // Every hex letter counts, even one inside a word, so the output must hold the value alone: a
    // label such as "MAC" would add "ac" to the digits.
    std::string digits;
    for (const char c : output) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return digits;
}

std::string base64ToHex(const std::string& text) {
    std::vector<unsigned char> bytes(text.size());
    const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    // EVP_DecodeBlock counts padding as decoded zero bytes. A 16-byte salt is 24 characters ending
    // in "==", decodes to 18 and needs 2 taken off; a 32-byte key is 44 characters ending in "=",
    // decodes to 33 and needs 1 taken off.
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    return hex(bytes.data(), static_cast<std::size_t>(length) - padding);
}

TEST(PasswordVerifierIntegration, MatchesTheKeysTheOpensslCommandLineDerives) {
    if (::access(openssl.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "openssl is not installed on this machine.";
    }
    TemporaryDirectory folder;
    // The zero byte and the bytes from 0x80 up would show a salt cut off as a C string or widened
    // as signed characters.
    const ScramSalt salt{0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff, 0x10, 0x20,
                         0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0};
    for (const std::string& password : {std::string("pencil"), trickyPassword}) {
        const std::string verifier = scramSHA256Verifier(password, salt);
        const std::string saltHex = hex(salt.data(), salt.size());
        // PBKDF2 gives the salted password, from which both keys below derive. The iteration count
        // has to equal the 4096 written in the verifier, or no key would match.
        const std::string salted = hexDigits(testing::runTool(
            openssl, {"kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt", "pass:" + password, "-kdfopt",
                      "hexsalt:" + saltHex, "-kdfopt", "iter:4096", "PBKDF2"}));
        const auto mac = [&](const std::string& text) {
            // The key goes in as hex because the derived bytes can include zeros, which a command
            // argument cannot carry.
            return hexDigits(testing::runTool(openssl, {"mac", "-digest", "SHA256", "-macopt", "hexkey:" + salted,
                                                        "-in", testing::writeFile(folder / "message", text), "HMAC"}));
        };
        const std::string clientKey = mac("Client Key");
        const std::string serverKey = mac("Server Key");
        // StoredKey is SHA-256 of ClientKey's bytes.
        std::string clientKeyBytes;
        // Turns each pair of digits back into one byte, "ff" into 255, so 64 digits become the 32
        // bytes to hash. Hashing the hex text itself would give a different digest.
        for (std::size_t i = 0; i + 1 < clientKey.size(); i += 2) {
            clientKeyBytes += static_cast<char>(std::stoi(clientKey.substr(i, 2), nullptr, 16));
        }
        const std::string storedKey = testing::sha256Of(testing::writeFile(folder / "client-key", clientKeyBytes));

        // 19 characters of prefix, 24 of salt, "$", 44 of StoredKey, ":" and 44 of ServerKey make
        // 133.
        ASSERT_EQ(verifier.size(), 133u) << verifier;
        ASSERT_TRUE(verifier.starts_with("SCRAM-SHA-256$4096:")) << verifier;
        // Skips the 19-character prefix asserted above. Neither "$" nor ":" belongs to the base64
        // alphabet, so the first of each in the remainder is a true separator.
        const std::string rest = verifier.substr(19);
        EXPECT_EQ(base64ToHex(rest.substr(0, rest.find('$'))), saltHex);
        const std::string keys = rest.substr(rest.find('$') + 1);
        EXPECT_EQ(base64ToHex(keys.substr(0, keys.find(':'))), storedKey) << password;
        EXPECT_EQ(base64ToHex(keys.substr(keys.find(':') + 1)), serverKey) << password;
    }
}

TEST(PasswordVerifierIntegration, RolesCreatedWithVerifiersLogInWithTheirPasswordOnly) {
    if (!testing::PostgreSQLServer::installed()) {
        GTEST_SKIP() << "Debian's PostgreSQL 15 is not installed on this machine.";
    }
    if (::getuid() == 0) {
        GTEST_SKIP() << "PostgreSQL refuses to run as root; this test runs as an unprivileged user.";
    }
    TemporaryDirectory folder;
    const CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    const testing::PostgreSQLServer server("kestrow_admin", "admin secret");
    const std::string endpoint = "127.0.0.1:" + std::to_string(server.port());
    const auto connection = [&](const std::string& login, const std::string& password, bool administrator) {
        // mkdtemp replaces the six X characters in place, so the string must be writable and each
        // connection gets a folder of its own.
        std::string workspace = folder / "kestrow-db-XXXXXX";
        EXPECT_NE(::mkdtemp(workspace.data()), nullptr);
        const DatabaseCreation creation(DatabaseEngine::postgresql, "site_db", endpoint, "kestrow_admin",
                                        "admin secret", login, password);
        return Connection(creation, testing::PostgreSQLServer::psql(), workspace, administrator, runner);
    };
    // The administrator flag selects the kestrow_admin credentials, so the site login and password
    // given here play no part.
    const Connection administrator = connection("unused", "unused", true);

    // Two verifiers of one password (fresh salts) and one of a fixed salt: every role logs in.
    const std::string first = DatabaseProvisionerTestAccess::scramVerifier(trickyPassword);
    const std::string second = DatabaseProvisionerTestAccess::scramVerifier(trickyPassword);
    ASSERT_NE(first, second);
    const ScramSalt salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::vector<std::pair<std::string, std::string>> roles = {
        {"site_first", first}, {"site_second", second}, {"site_fixed", scramSHA256Verifier(trickyPassword, salt)}};
    for (const auto& [role, verifier] : roles) {
        // The verifier can stand between single quotes unescaped: base64, "$", ":" and the prefix
        // contain no quote or backslash.
        administrator.sql("CREATE ROLE \"" + role + "\" WITH LOGIN PASSWORD '" + verifier + "';", std::nullopt,
                          "Create the PostgreSQL login", true);
        // Only a superuser may read pg_authid, hence the administrator connection.
        EXPECT_EQ(administrator.sql("SELECT rolpassword FROM pg_catalog.pg_authid WHERE rolname = '" + role + "';",
                                    std::nullopt, "Check", false),
                  verifier + "\n")
            << "stored as sent, not hashed again";
        EXPECT_EQ(connection(role, trickyPassword, false).sql("SELECT current_user;", std::nullopt, "Connect", false),
                  role + "\n");
        EXPECT_EQ(
            testing::messageOf([&] {
                // Drops one of the two leading spaces. Without this refusal the login above would
                // prove little, since a server that asks for no password would accept it too.
                connection(role, trickyPassword.substr(1), false).sql("SELECT 1;", std::nullopt, "Connect", false);
            }),
            "Connect. The server rejected the login credentials.")
            << "the spaces at the ends belong to the password";
    }
}

} // namespace
} // namespace fenmarl
