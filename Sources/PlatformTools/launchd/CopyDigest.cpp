/*
 * Hashes bytes with libcrypto's SHA-256 and spells the result in lower-case hex.
 */
#include "CopyDigest.hpp"

#include "JobDefinition.hpp"

#include <array>
#include <openssl/evp.h>

namespace fenmarl::launchd {

std::string copyDigest(const std::string& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
        throw LoadError("the SHA-256 of a stored copy could not be computed");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // EVP_Digest sets `size` to 32 for SHA-256, so only the filled part of the larger array is
    // printed, giving 64 digits.
    for (unsigned int i = 0; i < size; ++i) {
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 0xF]);
    }
    return hex;
}

} // namespace fenmarl::launchd
