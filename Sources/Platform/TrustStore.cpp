#include "Platform/TrustStore.hpp"

#include <cert.h>
#include <certdb.h>
#include <nss.h>
#include <nssutil.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secerr.h>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace fenmarl {

namespace {

// NSS holds one state per process, so this one lock stands for that state: a session holds it from
// its initialisation of NSS to the shutdown.
std::mutex& nssTurn() {
    static std::mutex turn;
    return turn;
}

// NSS without any database: enough to decode certificates, and nothing is trusted.
constexpr PRUint32 withoutDatabase =
    NSS_INIT_READONLY | NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB | NSS_INIT_FORCEOPEN | NSS_INIT_NOROOTINIT;

// A folder this call creates gets mode 0700 whatever the umask; an existing one is the user's and
// stays as it is. A failure shows up when NSS opens the database.
void makePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        ::chmod(path.c_str(), 0700);
    }
}

} // namespace

struct TrustStore::Session {
    std::unique_lock<std::mutex> turn{nssTurn()};
    NSSInitContext* context = nullptr;
    PK11SlotInfo* slot = nullptr;
    bool changes = false;
    Status status = 0;
    std::vector<CERTCertificate*> certificates;

    // Every reference goes before the shutdown: NSS refuses to shut down while one is held.
    ~Session() {
        for (CERTCertificate* certificate : certificates) {
            CERT_DestroyCertificate(certificate);
        }
        if (slot != nullptr) {
            PK11_FreeSlot(slot);
        }
        if (context != nullptr) {
            NSS_ShutdownContext(context);
        }
    }

    CERTCertificate* certificate(Certificate handle) const {
        return handle.index < certificates.size() ? certificates[handle.index] : nullptr;
    }

    // The status a changing call starts from: the opening's, or a refusal in a reading session.
    Status changeStatus() const {
        if (status != 0) {
            return status;
        }
        return changes && slot != nullptr ? 0 : SEC_ERROR_READ_ONLY;
    }
};

std::string TrustStore::databaseFolder(const std::string& home) {
    return home + "/.pki/nssdb";
}

TrustStore::TrustStore(const std::string& home, Access access) : session_(std::make_unique<Session>()) {
    Session& session = *session_;
    session.changes = access == Access::change;
    if (NSS_IsInitialized()) {
        session.status = SEC_ERROR_BUSY;
        return;
    }
    const std::string folder = databaseFolder(home);
    if (session.changes) {
        makePrivateFolder(home + "/.pki");
        makePrivateFolder(folder);
    }
    struct stat status {};
    const bool present = ::stat((folder + "/cert9.db").c_str(), &status) == 0;
    if (!session.changes && !present) {
        session.context = NSS_InitContext("", "", "", "", nullptr, withoutDatabase);
        if (session.context == nullptr) {
            session.status = PORT_GetError();
        }
        return;
    }
    // No module database: the user's own PKCS #11 modules are not loaded into this process.
    PRUint32 flags = NSS_INIT_NOMODDB | NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE;
    if (!session.changes) {
        flags |= NSS_INIT_READONLY;
    }
    session.context = NSS_InitContext(("sql:" + folder).c_str(), "", "", "", nullptr, flags);
    if (session.context == nullptr) {
        session.status = PORT_GetError();
        if (session.status == 0) {
            session.status = SEC_ERROR_BAD_DATABASE;
        }
        session.context = NSS_InitContext("", "", "", "", nullptr, withoutDatabase);
        return;
    }
    session.slot = PK11_GetInternalKeySlot();
    if (session.slot == nullptr) {
        session.status = PORT_GetError();
        return;
    }
    // A new key store gets an empty password, as the browsers give theirs.
    if (session.changes && PK11_NeedUserInit(session.slot) && PK11_InitPin(session.slot, nullptr, "") != SECSuccess) {
        session.status = PORT_GetError();
    }
}

TrustStore::~TrustStore() = default;

TrustStore::Status TrustStore::openStatus() const {
    return session_->status;
}

std::optional<TrustStore::Certificate> TrustStore::decode(const std::string& der) {
    Session& session = *session_;
    if (session.context == nullptr || der.empty()) {
        return std::nullopt;
    }
    SECItem item{siDERCertBuffer, reinterpret_cast<unsigned char*>(const_cast<char*>(der.data())),
                 static_cast<unsigned int>(der.size())};
    CERTCertificate* certificate = CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE);
    if (certificate == nullptr) {
        return std::nullopt;
    }
    session.certificates.push_back(certificate);
    return Certificate{session.certificates.size() - 1};
}

TrustStore::Addition TrustStore::add(Certificate handle) {
    Session& session = *session_;
    if (const Status refused = session.changeStatus(); refused != 0) {
        return {refused, std::nullopt};
    }
    CERTCertificate* certificate = session.certificate(handle);
    if (certificate == nullptr) {
        return {SEC_ERROR_INVALID_ARGS, std::nullopt};
    }
    if (PK11_FindCertInSlot(session.slot, certificate, nullptr) != CK_INVALID_HANDLE) {
        return {0, std::nullopt};
    }
    // The nickname the browsers' certificate managers show: the authority's common name.
    char* commonName = CERT_GetCommonName(&certificate->subject);
    const std::string nickname = commonName != nullptr ? commonName : "Local site authority";
    PORT_Free(commonName);
    if (PK11_ImportCert(session.slot, certificate, CK_INVALID_HANDLE, nickname.c_str(), PR_FALSE) != SECSuccess) {
        return {PORT_GetError(), std::nullopt};
    }
    const CK_OBJECT_HANDLE added = PK11_FindCertInSlot(session.slot, certificate, nullptr);
    if (added == CK_INVALID_HANDLE) {
        return {0, std::nullopt};
    }
    return {0, Item{added}};
}

TrustStore::Status TrustStore::trustForSSL(Certificate handle) {
    Session& session = *session_;
    if (const Status refused = session.changeStatus(); refused != 0) {
        return refused;
    }
    CERTCertificate* certificate = session.certificate(handle);
    if (certificate == nullptr) {
        return SEC_ERROR_INVALID_ARGS;
    }
    CERTCertTrust trust{};
    if (CERT_DecodeTrustString(&trust, "C,,") != SECSuccess ||
        CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), certificate, &trust) != SECSuccess) {
        return PORT_GetError();
    }
    return 0;
}

TrustStore::Status TrustStore::removeTrust(Certificate handle) {
    Session& session = *session_;
    if (const Status refused = session.changeStatus(); refused != 0) {
        return refused;
    }
    CERTCertificate* certificate = session.certificate(handle);
    if (certificate == nullptr) {
        return SEC_ERROR_INVALID_ARGS;
    }
    // Changing the trust of a certificate NSS does not hold would add it first.
    if (PK11_FindCertInSlot(session.slot, certificate, nullptr) == CK_INVALID_HANDLE) {
        return SEC_ERROR_UNKNOWN_CERT;
    }
    CERTCertTrust trust{};
    if (CERT_DecodeTrustString(&trust, ",,") != SECSuccess ||
        CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), certificate, &trust) != SECSuccess) {
        return PORT_GetError();
    }
    return 0;
}

void TrustStore::remove(Item item) {
    Session& session = *session_;
    if (session.changeStatus() == 0) {
        PK11_DestroyTokenObject(session.slot, item.handle);
    }
}

TrustStore::Evaluation TrustStore::evaluateSSLServer(Certificate leaf, Certificate authority,
                                                     const std::string& hostname) {
    Session& session = *session_;
    if (session.status != 0) {
        return {session.status, false};
    }
    CERTCertificate* certificate = session.certificate(leaf);
    // The authority only has to be known to this session for the chain to be built through it.
    if (certificate == nullptr || session.certificate(authority) == nullptr) {
        return {SEC_ERROR_INVALID_ARGS, false};
    }
    if (CERT_VerifyCertName(certificate, hostname.c_str()) != SECSuccess) {
        return {0, false};
    }
    CERTValInParam in[3]{};
    in[0].type = cert_pi_revocationFlags;
    in[0].value.pointer.revocation = const_cast<CERTRevocationFlags*>(CERT_GetClassicOCSPDisabledPolicy());
    in[1].type = cert_pi_useAIACertFetch;
    in[1].value.scalar.b = PR_FALSE;
    in[2].type = cert_pi_end;
    CERTValOutParam out[1]{};
    out[0].type = cert_po_end;
    return {0, CERT_PKIXVerifyCert(certificate, certificateUsageSSLServer, in, out, nullptr) == SECSuccess};
}

std::optional<std::string> TrustStore::message(Status status) {
    NSS_InitializePRErrorTable();
    if (status == 0 || PR_ErrorToName(status) == nullptr) {
        return std::nullopt;
    }
    const char* text = PR_ErrorToString(status, PR_LANGUAGE_I_DEFAULT);
    if (text == nullptr || text[0] == '\0') {
        return std::nullopt;
    }
    return std::string(text);
}

} // namespace fenmarl
