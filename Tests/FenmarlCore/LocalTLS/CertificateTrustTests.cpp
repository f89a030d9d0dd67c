// The sentence of a failed trust-store call: the store's own message where it has one, else the
// status in decimal.

#include "FenmarlCore/LocalTLS/CertificateTrust.hpp"

#include <gtest/gtest.h>

namespace fenmarl {
namespace {

TEST(CertificateTrustSecurityError, NamesTheActionThenTheStoresMessageOrTheStatus) {
    const struct {
        TrustStore::Status status;
        const char* action;
        std::string sentence;
    } cases[] = {
        // SEC_ERROR_BAD_DATABASE, a code NSS fixes for good.
        {-8174, "Check certificate trust", "Check certificate trust. security library: bad database."},
        {12345, "Add the local certificate to Keychain",
         "Add the local certificate to Keychain. The system returned 12345."},
        {-25299, "Remove trust for the local certificate",
         "Remove trust for the local certificate. The system returned -25299."},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.status);
        EXPECT_EQ(CertificateTrust::securityError(item.status, item.action).message(), item.sentence);
    }
}

} // namespace
} // namespace fenmarl
