#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace fenmarl {

// The 16 bytes of salt a SCRAM-SHA-256 verifier is made with.
using ScramSalt = std::array<std::uint8_t, 16>;

// The stored SCRAM-SHA-256 verifier of `password` with `salt` and 4096 iterations, as PostgreSQL takes
// it for a role's password: "SCRAM-SHA-256$4096:<salt>$<StoredKey>:<ServerKey>", each part in padded
// Base64, 133 characters in all. Throws "Could not prepare the PostgreSQL password verifier." when the
// key derivation fails. The salt is the caller's so that a known one can be checked; every real
// verifier gets a fresh random salt (`DatabaseProvisioner::scramVerifier`).
std::string scramSHA256Verifier(std::string_view password, const ScramSalt& salt);

} // namespace fenmarl
