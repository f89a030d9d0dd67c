#pragma once

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "Platform/TrustStore.hpp"

#include <string_view>

namespace fenmarl {

// What the trust operations of `LocalTLS` (`isTrusted`, `trust`, `removeTrust`) share.
struct CertificateTrust {
    // The sentence of a failed trust-store call: "<action>. <the store's message for the status>",
    // or "<action>. macOS returned <status>." when the store has none for it.
    static FenmarlError securityError(TrustStore::Status status, std::string_view action);
};

} // namespace fenmarl
