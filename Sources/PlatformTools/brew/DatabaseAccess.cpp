/*
 * Moves database servers from passwordless logins to socket and password logins. For PostgreSQL,
 * secureDatabaseKeg finds the data folder and checks its owner, then securePostgreSQLCluster edits
 * the two configuration files and signals a running server once both are written. For MariaDB it
 * only builds the SQL text, which the caller has to run.
 */
#include "DatabaseAccess.hpp"

#include "Files.hpp"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fenmarl::brewtool {

namespace {

// This line opens the generated rules and is searched for later, so that they are not put into the
// same file twice. With a changed text, files written earlier would no longer be recognised.
constexpr const char* rulesMark = "# Rules of this keg: the owner through the socket, everyone else by password.";

// pg_hba.conf takes a double-quoted name; a name that cannot be written so gets no peer line, and
// then the owner too gives a password.
bool quotable(const std::string& name) {
    return !name.empty() && name.find_first_of("\" \t\n\\") == std::string::npos;
}

// Splits at white space and stops at a field that starts with '#', so a comment line gives no
// fields and a trailing comment is dropped.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream stream(line);
    for (std::string field; stream >> field;) {
        if (field.front() == '#') {
            break;
        }
        fields.push_back(field);
    }
    return fields;
}

// An active line whose method is trust: "local DB USER trust", or "host… DB USER ADDRESS trust" with
// the address written as one field or as an address and its mask.
bool trusts(const std::string& line) {
    const std::vector<std::string> fields = fieldsOf(line);
    if (fields.size() < 4) {
        return false;
    }
    if (fields[0] == "local") {
        return fields[3] == "trust";
    }
    return (fields.size() > 4 && fields[4] == "trust") || (fields.size() > 5 && fields[5] == "trust");
}

bool setsPasswordEncryption(const std::string& settings) {
    std::istringstream stream(settings);
    for (std::string line; std::getline(stream, line);) {
        const std::size_t start = line.find_first_not_of(" \t");
        // 19 is the length of the setting's name. A commented-out default starts with '#', so it
        // does not count as set.
        if (start != std::string::npos && line.compare(start, 19, "password_encryption") == 0) {
            return true;
        }
    }
    return false;
}

// PostgreSQL rereads its configuration on SIGHUP without dropping sessions. Without a pid file
// there is nothing to signal, and the next start reads the new files anyway.
void reloadRunningServer(const std::string& data) {
    if (!exists(data + "/postmaster.pid")) {
        return;
    }
    const std::string pidLine = readTextFile(data + "/postmaster.pid");
    const long pid = std::strtol(pidLine.c_str(), nullptr, 10);
    // The first line of the file is the process id. Text that is no number gives 0, and kill with
    // 0 or a negative number would signal whole process groups.
    if (pid > 0) {
        ::kill(static_cast<pid_t>(pid), SIGHUP);
    }
}

} // namespace

// PostgreSQL uses the first line that matches a login, so the owner's peer lines must stand before
// the password lines for all. Replication needs lines of its own because "all" in the database
// column does not cover it.
std::string postgreSQLAccessRules(const std::string& owner) {
    std::string rules =
        std::string(rulesMark) + "\n# TYPE  DATABASE        USER            ADDRESS                 METHOD\n";
    if (quotable(owner)) {
        rules += "local   all             \"" + owner + "\"                                 peer\n" +
                 "local   replication     \"" + owner + "\"                                 peer\n";
    }
    return rules + "local   all             all                                     scram-sha-256\n"
                   "local   replication     all                                     scram-sha-256\n"
                   "host    all             all             127.0.0.1/32            scram-sha-256\n"
                   "host    all             all             ::1/128                 scram-sha-256\n"
                   "host    replication     all             127.0.0.1/32            scram-sha-256\n"
                   "host    replication     all             ::1/128                 scram-sha-256\n";
}

bool securePostgreSQLCluster(const std::string& data, const std::string& owner) {
    const std::string access = data + "/pg_hba.conf";
    const std::string settings = data + "/postgresql.conf";
    // Both files exist once a cluster is initialised; without either one nothing is written.
    if (!exists(access) || !exists(settings)) {
        return false;
    }
    bool changed = false;
    std::string kept;
    std::istringstream lines(readTextFile(access));
    for (std::string line; std::getline(lines, line);) {
        if (trusts(line)) {
            kept += "# Trusted every login, now asks for a password: " + line + "\n";
            changed = true;
        } else {
            kept += line + "\n";
        }
    }
    if (changed) {
        const std::string current = readTextFile(access);
        writeTextFile(access,
                      (current.find(rulesMark) == std::string::npos ? postgreSQLAccessRules(owner) + "\n" : "") + kept,
                      0600);
    }
    const std::string options = readTextFile(settings);
    if (!setsPasswordEncryption(options)) {
        // Appended at the end, where PostgreSQL lets the last value of a setting win. Passwords
        // already stored keep their form.
        writeTextFile(settings,
                      options + "\n# New passwords are kept as SCRAM verifiers.\npassword_encryption = scram-sha-256\n",
                      0600);
        changed = true;
    }
    if (changed) {
        std::cout << "==> Logins of " << data << " now need their passwords; " << owner
                  << " signs in through the socket\n"
                  << std::flush;
        reloadRunningServer(data);
    }
    return changed;
}

// The DELETE edits the grant table directly, so FLUSH PRIVILEGES must follow for the server to
// notice. No password hashes to 'invalid', which leaves root the unix_socket way in.
std::string mysqlSocketAccessStatements(const std::string& owner) {
    std::string statements =
        "DELETE FROM mysql.global_priv WHERE User = '' OR (User = 'root' AND Host <> 'localhost' AND "
        "IFNULL(JSON_VALUE(Priv, '$.authentication_string'), '') = '');\n"
        "FLUSH PRIVILEGES;\n"
        "ALTER USER 'root'@'localhost' IDENTIFIED VIA mysql_native_password USING 'invalid' OR unix_socket;\n";
    // The name is placed inside quoted SQL text, so one with a quote or backslash gets no account;
    // root was dealt with above.
    if (!owner.empty() && owner != "root" && owner.find_first_of("'\\") == std::string::npos) {
        statements += "CREATE USER IF NOT EXISTS '" + owner + "'@'localhost' IDENTIFIED VIA unix_socket;\n" +
                      "GRANT ALL PRIVILEGES ON *.* TO '" + owner + "'@'localhost' WITH GRANT OPTION;\n";
    }
    return statements;
}

// An unknown path and a user id without an account both give an empty name, for which
// postgreSQLAccessRules writes no peer lines.
std::string ownerOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return {};
    }
    const passwd* entry = ::getpwuid(status.st_uid);
    return entry != nullptr ? entry->pw_name : std::string();
}

void secureDatabaseKeg(const Homebrew& homebrew, const Json& formula) {
    const auto recipe = formula.find("keg");
    if (recipe == formula.end() || !recipe->is_object() || recipe->value("setup", std::string()) != "postgresql") {
        return;
    }
    // With the prefix /opt/homebrew, "$HOMEBREW_PREFIX/var/db" becomes "/opt/homebrew/var/db".
    const std::string data = withPrefix(recipe->value("data_directory", std::string()), homebrew.prefix);
    struct stat status {};
    // Only the cluster's owner rewrites its files, so that the server can still read them.
    if (!data.empty() && ::stat(data.c_str(), &status) == 0 && status.st_uid == ::geteuid()) {
        securePostgreSQLCluster(data, ownerOf(data));
    }
}

} // namespace fenmarl::brewtool
