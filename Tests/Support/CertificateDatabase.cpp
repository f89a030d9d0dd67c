/*
 * Lists and adds certificates through certutil, and plants SQLite triggers in the database file to
 * make later writes fail. The refusing functions need a database that NSS has already set up,
 * because their triggers hang on its nssPublic table. The triggers are stored in the file, so they
 * also bind other programs that open it later.
 */
#include "Support/CertificateDatabase.hpp"

#include "Support/SystemTool.hpp"

#include <sstream>

namespace fenmarl::testing {

std::string certificateDatabase(const std::string& home) {
    return "sql:" + home + "/.pki/nssdb";
}

std::map<std::string, std::string> listedTrust(const std::string& home) {
    std::map<std::string, std::string> listed;
    std::istringstream lines(runTool(certutilProgram, {"-L", "-d", certificateDatabase(home)}));
    std::string line;
    int header = 3; // the title line, the column line and an empty line
    while (std::getline(lines, line)) {
        if (header > 0) {
            --header;
            continue;
        }
        // The trust is the last word and the nickname all before it, without the padding: "My Test
        // CA   C,,  " gives "My Test CA" and "C,,". Blanks inside a nickname survive.
        const std::size_t end = line.find_last_not_of(' ');
        if (end == std::string::npos) {
            continue;
        }
        const std::size_t start = line.find_last_of(' ', end);
        const std::string nickname = line.substr(0, line.find_last_not_of(' ', start) + 1);
        // When two lines carry the same nickname, the later one's trust replaces the earlier
        // one's.
        listed[nickname] = line.substr(start + 1, end - start);
    }
    return listed;
}

void addWithCertutil(const std::string& home, const std::string& path, const std::string& nickname,
                     const std::string& trust) {
    runTool(certutilProgram, {"-A", "-d", certificateDatabase(home), "-n", nickname, "-t", trust, "-i", path});
}

// hex() yields upper-case digits, so the compared text must be upper case too. Deletions have no
// trigger, so existing trust records can still be removed.
void refuseTrustChanges(const std::string& home) {
    // Column a0 holds CKA_CLASS as four big-endian bytes; CKO_NSS_TRUST is 0xCE534353.
    runTool(sqliteProgram,
            {home + "/.pki/nssdb/cert9.db",
             "CREATE TRIGGER refuse_new_trust BEFORE INSERT ON nssPublic WHEN hex(NEW.a0) = 'CE534353' "
             "BEGIN SELECT RAISE(ABORT, 'trust refused'); END;"
             "CREATE TRIGGER refuse_changed_trust BEFORE UPDATE ON nssPublic WHEN hex(OLD.a0) = 'CE534353' "
             "BEGIN SELECT RAISE(ABORT, 'trust refused'); END;"});
}

void refuseNewCertificates(const std::string& home) {
    // CKO_CERTIFICATE is 1.
    runTool(sqliteProgram, {home + "/.pki/nssdb/cert9.db",
                            "CREATE TRIGGER refuse_new_certificate BEFORE INSERT ON nssPublic WHEN hex(NEW.a0) = "
                            "'00000001' BEGIN SELECT RAISE(ABORT, 'certificate refused'); END;"});
}

} // namespace fenmarl::testing
