/*
 * Turns a password into the verifier text PostgreSQL stores for a role, using OpenSSL.
 * `scramVerifier` draws a random salt and passes it to `scramSHA256Verifier`, which stretches the
 * password with PBKDF2, derives two keys from the result by HMAC and writes them out in Base64.
 */
#include "FenmarlCore/DatabaseProvisioning/PasswordVerifier.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/DatabaseProvisioning/DatabaseProvisioner.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cerrno>
#include <sys/random.h>

namespace fenmarl {

namespace {

constexpr const char* verifierMessage = "Could not prepare the PostgreSQL password verifier.";
// Used for the derivation and also written into the verifier, because the server tells a client
// this count at login; the two must agree.
constexpr int iterations = 4096;

using Key = std::array<unsigned char, 32>;

std::string base64(const unsigned char* bytes, std::size_t size) {
    // Padded length: 16 bytes give 4 * (18 / 3) = 24 characters, 32 bytes give 44. EVP_EncodeBlock
    // also writes a zero byte after them, which lands on the string's own terminator.
    std::string text(4 * ((size + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(size));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

Key hmac(const Key& key, std::string_view message) {
    Key result{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), result.data(),
             &length) == nullptr ||
        length != result.size()) {
        throw FenmarlError(verifierMessage);
    }
    return result;
}

} // namespace

std::string scramSHA256Verifier(std::string_view password, const ScramSalt& salt) {
    Key salted{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(salted.size()),
                          salted.data()) != 1) {
        throw FenmarlError(verifierMessage);
    }
    const Key clientKey = hmac(salted, "Client Key");
    Key storedKey{};
    // The verifier carries a hash of the client key, not the key itself, which a client has to
    // prove it knows.
    SHA256(clientKey.data(), clientKey.size(), storedKey.data());
    const Key serverKey = hmac(salted, "Server Key");
    return "SCRAM-SHA-256$" + std::to_string(iterations) + ":" + base64(salt.data(), salt.size()) + "$" +
           base64(storedKey.data(), storedKey.size()) + ":" + base64(serverKey.data(), serverKey.size());
}

std::string DatabaseProvisioner::scramVerifier(std::string_view password) {
    ScramSalt salt{};
    std::size_t filled = 0;
    while (filled < salt.size()) {
        // May deliver fewer bytes than asked for or be interrupted by a signal, so the loop goes
        // on from `filled` until the salt is full.
        const ssize_t got = ::getrandom(salt.data() + filled, salt.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FenmarlError(verifierMessage);
        }
        filled += static_cast<std::size_t>(got);
    }
    return scramSHA256Verifier(password, salt);
}

} // namespace fenmarl
