// The SCRAM-SHA-256 verifier: its form, a fresh salt on every call, and its keys checked against the
// published SCRAM-SHA-256 exchange of RFC 7677 (password "pencil"), whose client proof and server
// signature only a correct StoredKey and ServerKey reproduce.

#include "FenmarlCore/DatabaseProvisioning/DatabaseProvisioner.hpp"
#include "FenmarlCore/DatabaseProvisioning/PasswordVerifier.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

namespace fenmarl {

// Checks the verifier's text form, the freshness of its salt and the correctness of its keys
// without a server or outside program. Verifiers come either from the provisioner, which picks the
// salt, or from the function that takes a given salt, and are then cut into parts and decoded. The
// last test plays the server's side of a known login exchange with the decoded keys, so a wrong
// derivation fails even if the form is right.
struct DatabaseProvisionerTestAccess {
    static std::string scramVerifier(std::string_view password) { return DatabaseProvisioner::scramVerifier(password); }
};

namespace {

using Bytes = std::vector<unsigned char>;

// Decodes one unbroken base64 text. The buffer is as long as the text, more than the three bytes
// per four characters that decoding writes.
Bytes fromBase64(const std::string& text) {
    Bytes bytes(text.size());
    const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    EXPECT_GE(length, 0) << text;
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) {
        ++padding;
    }
    // EVP_DecodeBlock counts each "=" as a zero byte, so 24 characters ending in "==" decode to 18
    // and are cut to 16.
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

Bytes hmacSHA256(const Bytes& key, const std::string& message) {
    // An HMAC with SHA-256 is always 32 bytes, so the length reported back is not needed.
    Bytes result(32);
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), result.data(), &length);
    return result;
}

ScramSalt saltOf(const Bytes& bytes) {
    ScramSalt salt{};
    // The copy does not check bounds: the input may hold at most as many bytes as a salt, and a
    // shorter one leaves zeros at the end.
    std::copy(bytes.begin(), bytes.end(), salt.begin());
    return salt;
}

// The verifier split at its separators: iterations, salt, StoredKey, ServerKey.
struct Parts {
    std::string iterations, salt, storedKey, serverKey;
};

Parts split(const std::string& verifier) {
    // Each search starts at the separator found before it, so the two "$" and two ":" are told
    // apart by order. In a 133-character verifier they stand at 13, 18, 43 and 88.
    const std::size_t dollar = verifier.find('$');
    const std::size_t colon = verifier.find(':', dollar);
    const std::size_t second = verifier.find('$', colon);
    const std::size_t last = verifier.find(':', second);
    return {verifier.substr(dollar + 1, colon - dollar - 1), verifier.substr(colon + 1, second - colon - 1),
            verifier.substr(second + 1, last - second - 1), verifier.substr(last + 1)};
}

TEST(PasswordVerifier, HasThePostgreSQLFormForEveryPasswordLength) {
    // One character, characters special to SQL, and a password longer than SHA-256's 64-byte
    // block, which HMAC hashes first: the length must not show in the result.
    for (const std::string& password :
         {std::string("p"), std::string(" it's a \\ \"pass\": 100%_ "), std::string(1024, '~')}) {
        const std::string verifier = DatabaseProvisionerTestAccess::scramVerifier(password);
        EXPECT_EQ(verifier.size(), 133u) << verifier;
        EXPECT_TRUE(verifier.starts_with("SCRAM-SHA-256$4096:")) << verifier;
        const Parts parts = split(verifier);
        // 16 bytes take 24 base64 characters and 32 bytes take 44, padding included.
        EXPECT_EQ(parts.salt.size(), 24u) << verifier;
        EXPECT_EQ(parts.storedKey.size(), 44u) << verifier;
        EXPECT_EQ(parts.serverKey.size(), 44u) << verifier;
        EXPECT_EQ(verifier.find(':', verifier.find('$', 19)), 19u + 24u + 1u + 44u) << "one colon after the salt";
        EXPECT_EQ(verifier.find_first_of(" \n"), std::string::npos);
        EXPECT_EQ(fromBase64(parts.salt).size(), 16u);
    }
}

TEST(PasswordVerifier, EveryCallHasAFreshSalt) {
    const std::string first = DatabaseProvisionerTestAccess::scramVerifier("pencil");
    const std::string second = DatabaseProvisionerTestAccess::scramVerifier("pencil");
    EXPECT_NE(first, second);
    EXPECT_NE(split(first).salt, split(second).salt);
    // The same salt gives the same keys: only the salt differs between calls.
    const ScramSalt salt = saltOf(fromBase64(split(first).salt));
    // Equality of the whole string also shows that the salt written in the verifier is the one its
    // keys were derived with.
    EXPECT_EQ(scramSHA256Verifier("pencil", salt), first);
}

TEST(PasswordVerifier, ReproducesTheExchangeOfRFC7677) {
    const std::string salt = "W22ZaJ0SNY7soEsUEjb6gQ==";
    const std::string verifier = scramSHA256Verifier("pencil", saltOf(fromBase64(salt)));
    const Parts parts = split(verifier);
    ASSERT_EQ(parts.iterations, "4096");
    ASSERT_EQ(parts.salt, salt);

    // The exchange's messages joined by commas. Both signatures cover these exact bytes, including
    // the salt and iteration count asserted above, so one changed character fails both checks.
    const std::string authMessage = "n=user,r=rOprNGfwEbeRWgbNEkqO,"
                                    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,"
                                    "i=4096,"
                                    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
    // The server's check of the client proof: ClientKey = proof XOR HMAC(StoredKey, AuthMessage), and
    // SHA-256 of that ClientKey must be the StoredKey.
    const Bytes storedKey = fromBase64(parts.storedKey);
    const Bytes signature = hmacSHA256(storedKey, authMessage);
    Bytes clientKey = fromBase64("dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
    // The loop below indexes both arrays by one counter, so unequal lengths must stop the test
    // here.
    ASSERT_EQ(clientKey.size(), signature.size());
    for (std::size_t i = 0; i < clientKey.size(); ++i) {
        // The client made its proof by XOR with this same signature, so applying it again brings
        // ClientKey back.
        clientKey[i] ^= signature[i];
    }
    Bytes hashed(32);
    SHA256(clientKey.data(), clientKey.size(), hashed.data());
    EXPECT_EQ(hashed, storedKey);
    // The server's own signature: HMAC(ServerKey, AuthMessage).
    EXPECT_EQ(hmacSHA256(fromBase64(parts.serverKey), authMessage),
              fromBase64("6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="));
}

} // namespace
} // namespace fenmarl
