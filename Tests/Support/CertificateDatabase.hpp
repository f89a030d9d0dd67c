#pragma once

#include <map>
#include <string>

namespace fenmarl::testing {

// Outside views of a user's NSS certificate database ("<home>/.pki/nssdb"), through Debian's NSS
// tools, for the trust store tests.

constexpr const char* certutilProgram = "/usr/bin/certutil";
constexpr const char* sqliteProgram = "/usr/bin/sqlite3";

// "sql:<home>/.pki/nssdb", as certutil takes it.
std::string certificateDatabase(const std::string& home);

// What `certutil -L` lists: nickname → trust attributes ("C,,", ",,"). Throws std::runtime_error
// when certutil fails (no database, for one).
std::map<std::string, std::string> listedTrust(const std::string& home);

// Adds the PEM or DER certificate at `path` under `nickname` with the trust `trust`, as a user would
// with certutil.
void addWithCertutil(const std::string& home, const std::string& path, const std::string& nickname,
                     const std::string& trust);

// Makes the database refuse every new or changed trust record from now on, while certificates are
// still added and deleted: SQLite triggers on the table NSS keeps its objects in, aborting each write
// of an object of the NSS trust class. A real refusal of the store itself, not a stand-in.
void refuseTrustChanges(const std::string& home);

// Makes the database refuse every new certificate from now on, in the same way.
void refuseNewCertificates(const std::string& home);

} // namespace fenmarl::testing
