#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace fenmarl {

// The user's certificate trust for browsers: the NSS database "sql:<home>/.pki/nssdb", which
// Chromium and Firefox read on Linux, used in process. A `TrustStore` is one session on it.
//
// NSS keeps one state per process, so sessions of a process follow one another: opening one waits
// until the previous one has closed, each initialises NSS on its own database and shuts it down
// again when it closes. Nothing else in the process may use NSS meanwhile; when something already
// has, every call of the session fails with NSS's "busy" code. Use a session on one thread.
class TrustStore {
public:
    // 0 for success, else an NSS or NSPR error code.
    using Status = std::int32_t;

    enum class Access {
        // Reads the database when it exists; without one, nothing is trusted.
        evaluate,
        // Creates the database where it is absent, as a browser does: the folders with mode 0700,
        // the key store with an empty password.
        change,
    };

    // A certificate decoded in this session; valid only for the session that made it.
    struct Certificate {
        std::size_t index = 0;
    };

    // A certificate item this session put into the database.
    struct Item {
        unsigned long handle = 0;
    };

    struct Addition {
        Status status = 0;
        // The item this call made; none when the certificate was already in the database (or on failure).
        std::optional<Item> added;
    };

    struct Evaluation {
        Status status = 0;
        bool trusted = false;
    };

    // "<home>/.pki/nssdb".
    static std::string databaseFolder(const std::string& home);

    // Opens a session on the database of `home`. Never throws for the database: a database that
    // cannot be opened leaves a session that still decodes certificates and answers every store call
    // with the opening's status.
    TrustStore(const std::string& home, Access access);
    ~TrustStore();
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    // What opening the database gave: 0, or the code every store call of this session returns.
    Status openStatus() const;

    // The DER certificate `der`, or none when it does not decode as one.
    std::optional<Certificate> decode(const std::string& der);

    // Puts the certificate into the database. A certificate that is already there counts as added,
    // with no item of this call.
    Addition add(Certificate certificate);

    // Trusts the certificate as an authority for SSL servers, and for nothing else ("C,,").
    Status trustForSSL(Certificate certificate);

    // Takes every trust away from the certificate (",,"); the certificate stays in the database.
    // A certificate that is not in the database gives SEC_ERROR_UNKNOWN_CERT.
    Status removeTrust(Certificate certificate);

    // Deletes exactly `item` from the database; what else holds the same certificate stays. Best effort.
    void remove(Item item);

    // Whether `leaf` verifies for SSL-server use and for `hostname` through the database's trust,
    // with `authority` offered as its issuer. Nothing is fetched from the network; name constraints
    // on the chain are enforced.
    Evaluation evaluateSSLServer(Certificate leaf, Certificate authority, const std::string& hostname);

    // NSS's sentence for `status`; none when NSS and NSPR have no sentence for that code.
    static std::optional<std::string> message(Status status);

private:
    struct Session;
    std::unique_ptr<Session> session_;
};

} // namespace fenmarl
