/*
 * Makes a database and a login for it on a local MySQL or PostgreSQL server by running SQL through
 * a client program. `create` makes a private workspace, builds three connections over it
 * (administrator, new login, new login with a wrong password) and hands them to the steps of the
 * request's engine. Those steps query the server first, then make the login, then the database,
 * and last connect as the new login. One `Run` goes through them collecting what was made, and
 * `create` reads that list to decide how an error is reported.
 */
#include "FenmarlCore/DatabaseProvisioning/DatabaseProvisioner.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/DatabaseProvisioning/Connection.hpp"
#include "FenmarlCore/Homebrew/ExistingBinary.hpp"
#include "FenmarlCore/Unicode/Text.hpp"
#include "Platform/PlatformWords.hpp"

#include <algorithm>
#include <filesystem>
#include <stdlib.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace fenmarl {

namespace {

constexpr const char* unprivilegedAccount = "Use an unprivileged macOS account to create the database.";

// One create call's progress: what exists on the server so far, and where the lines go.
struct Run {
    // Held by reference, so a Run must not outlive the sink that `create` was given.
    const LineSink& output;
    // In order of creation. While it is empty, `create` lets an error through unchanged. A
    // statement that makes a login, role or database must be followed at once by its entry here,
    // or a later error would not name that resource.
    std::vector<std::string> created;

    void say(const std::string& line) const {
        // Calling an empty std::function throws std::bad_function_call, so a caller that wants no
        // progress lines is provided for here.
        if (output) {
            output(line);
        }
    }
};

// Removes the workspace with everything in it when the creation ends, however it ends.
struct WorkspaceRemoval {
    std::string path;
    // The error_code form reports a failed removal instead of throwing it; an exception leaving a
    // destructor would end the program.
    ~WorkspaceRemoval() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// Splits at the separator and drops empty pieces: "0\t1\t0" split at tabs gives three, "0\t\t0"
// gives two. The callers count the pieces, so an empty field in a server's answer shows up as a
// wrong count.
std::vector<std::string> pieces(std::string_view text, char separator) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further separator `find` gives npos, which min turns into the end of the text;
        // `start` then becomes size + 1 and the loop stops.
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) {
            result.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return result;
}

std::string alreadyExists(const std::string& name) {
    return "The database " + name + " already exists. Choose another name or link it as an existing database.";
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string result;
    for (const std::string& item : items) {
        if (!result.empty()) {
            result += separator;
        }
        result += item;
    }
    return result;
}

// Goes through the text once and does not look again at what it inserted, so the replacement may
// contain `from` itself: "it's" with each quote doubled gives "it''s".
std::string replacedAll(std::string_view text, char from, std::string_view to) {
    std::string result;
    for (const char c : text) {
        if (c == from) {
            result += to;
        } else {
            result += c;
        }
    }
    return result;
}

// The last statement's answer must be the new database, seen by the new login.
void verify(const std::string& answer, const std::string& name, const Run& run) {
    // The client ends its answer with a line break, hence the trim. What remains must equal the
    // name byte for byte, case included.
    if (text::trimBlanksAndNewlines(answer) != name) {
        throw FenmarlError("The new login connected to an unexpected database.");
    }
    run.say("Verified that the new login can connect to " + name + ".");
}

// A login that also gets in with a wrong password proves nothing about its own.
void verifyRefusal(const Connection& wrongPassword, const DatabaseCreation& creation, const Run& run) {
    // Called after `verify`, because a refusal says something about the password only once the
    // same login is known to get in with the right one. By then login and database exist, so
    // `create` names both in the error.
    if (!wrongPassword.rejected(*creation.link.name, "Check that the new login needs its password")) {
        throw FenmarlError("The server let the new login in with a wrong password. Make the server ask every login "
                           "for its password before the site uses this database.");
    }
    run.say("Verified that the server refuses the new login with a wrong password.");
}

void createOnMySQL(const DatabaseCreation& creation, const Connection& administrator, const Connection& login,
                   const Connection& wrongPassword, Run& run) {
    // `create` has turned away a request without a name, so the optional is read here without a
    // test.
    const std::string& name = *creation.link.name;
    // A socket connection reaches the server as localhost; TCP as the loopback address it used.
    const std::string account = "'" + creation.username + "'@'" +
                                (creation.target.socket ? std::string("localhost") : creation.target.host) + "'";

    // A socket names no port: the server reached through it must be the one the site will use.
    if (administrator.throughSocket) {
        // The port is compared as text, so the answer is trimmed first: "3307\n" becomes "3307",
        // which differs from "3306" and ends the call before anything is made.
        const std::string port = text::trimBlanksAndNewlines(administrator.sql(
            "SELECT @@GLOBAL.port;", std::nullopt, "Check the MySQL server behind the socket", false));
        if (port != std::to_string(creation.target.port)) {
            throw FenmarlError("The MySQL server that signs " + creation.administrator +
                               " in through its socket listens on port " + port + ", not " +
                               std::to_string(creation.target.port) +
                               ". Enter the administrator password to connect over TCP.");
        }
    }
    // Expects one row of three tab-separated values, for instance "0\t0\t0": raw logging off,
    // partial revokes off, no database of that name. The name goes between the quotes unescaped
    // because DatabaseCreation admits just ASCII letters, digits and underscores.
    const std::vector<std::string> facts = pieces(
        text::trimBlanksAndNewlines(administrator.sql(
            "SELECT @@GLOBAL.log_raw, @@GLOBAL.partial_revokes, EXISTS(SELECT 1 FROM information_schema.schemata "
            "WHERE schema_name = '" +
                name + "');",
            std::nullopt, "Check MySQL and the database name", false)),
        '\t');
    // The indexes below need exactly three values.
    if (facts.size() != 3) {
        throw FenmarlError("MySQL returned unexpected information about the server.");
    }
    // A raw general log would record the CREATE USER statement with the password in it.
    if (facts[0] != "0") {
        throw FenmarlError(
            "MySQL has raw statement logging enabled. Use a server with password redaction for account creation.");
    }
    // Asked before CREATE USER, so that a name already taken leaves no new login behind.
    if (facts[2] != "0") {
        throw FenmarlError(alreadyExists(name));
    }

    // Under NO_BACKSLASH_ESCAPES a backslash is an ordinary character, so doubling the quotes is all
    // the password needs.
    administrator.sql("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES';\nCREATE USER " + account + " IDENTIFIED BY '" +
                          replacedAll(creation.password, '\'', "''") + "';",
                      std::nullopt, "Create the MySQL login", true);
    // Recorded before the progress line, so that the login is still named if the output callback
    // throws.
    run.created.push_back("login " + account);
    run.say("Created MySQL login " + account + ".");

    // An error from here on reports the login as left on the server, since it is already in
    // `created`.
    administrator.sql("CREATE DATABASE `" + name + "`;", std::nullopt, "Create the MySQL database", true);
    run.created.push_back("database " + name);

    // Without partial revokes a grant's database is a pattern, in which "_" matches any character.
    const std::string pattern = facts[1] == "1" ? name : replacedAll(name, '_', "\\_");
    // With partial revokes off, shop_eu is granted as shop\_eu; unescaped, the grant would cover
    // shopXeu as well. The underscore is the one wildcard an accepted name can contain, since % is
    // not among its characters.
    administrator.sql("GRANT ALL PRIVILEGES ON `" + pattern + "`.* TO " + account + ";", std::nullopt,
                      "Grant access to the new MySQL database", true);
    run.say("Granted privileges on " + name + " to " + account + ".");

    // Has to follow the grant, because the new login has no right to enter the database before it.
    verify(login.sql("SELECT DATABASE();", name, "Connect as the new login", false), name, run);
    verifyRefusal(wrongPassword, creation, run);
}

void createOnPostgreSQL(const DatabaseCreation& creation, const Connection& administrator, const Connection& login,
                        const Connection& wrongPassword, const std::string& verifier, Run& run) {
    const std::string& name = *creation.link.name;
    const std::string& role = creation.username;

    // The verifier needs no escaping, as neither its Base64 parts nor its separators contain a
    // quote. PostgreSQL recognises the format and stores it as the role's password.
    administrator.sql("CREATE ROLE \"" + role + "\" WITH LOGIN PASSWORD '" + verifier + "';", std::nullopt,
                      "Create the PostgreSQL login", true);
    run.created.push_back("role " + role);
    run.say("Created PostgreSQL login " + role + ".");

    // Comes after the role, which OWNER must find. It is sent by itself because PostgreSQL refuses
    // CREATE DATABASE inside a transaction block. The double quotes keep capitals: unquoted, Shop
    // would be made as shop and `verify` would reject it.
    administrator.sql("CREATE DATABASE \"" + name + "\" OWNER \"" + role + "\";", std::nullopt,
                      "Create the PostgreSQL database with the new role as owner", true);
    run.created.push_back("database " + name);
    run.say("Set " + role + " as the owner of " + name + ".");

    verify(login.sql("SELECT current_database();", name, "Connect as the new login", false), name, run);
    verifyRefusal(wrongPassword, creation, run);
}

// The check before anything is made; gives the verifier the server will store for the new role.
std::string checkPostgreSQL(const DatabaseCreation& creation, const Connection& administrator,
                            std::string (*verifierOf)(std::string_view)) {
    const std::string& name = *creation.link.name;
    // The answer is read as one row such as "f|f", meaning that neither the database nor the role
    // exists yet.
    const std::vector<std::string> facts =
        pieces(text::trimBlanksAndNewlines(administrator.sql(
                   "SELECT EXISTS(SELECT 1 FROM pg_catalog.pg_database WHERE datname = '" + name +
                       "'), EXISTS(SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = '" + creation.username + "');",
                   std::nullopt, "Check PostgreSQL and the requested names", false)),
               '|');
    if (facts.size() != 2) {
        throw FenmarlError("PostgreSQL returned unexpected information about the requested names.");
    }
    if (facts[0] == "t") {
        throw FenmarlError(alreadyExists(name));
    }
    if (facts[1] == "t") {
        throw FenmarlError("The PostgreSQL role " + creation.username + " already exists. Choose a new login.");
    }
    // Computed before CREATE ROLE is sent, so a failing key derivation leaves nothing on the
    // server.
    return verifierOf(creation.password);
}

} // namespace

DatabaseProvisioner::DatabaseProvisioner(CommandRunner runner) : runner(std::move(runner)) {}

std::optional<std::string> DatabaseProvisioner::client(DatabaseEngine engine,
                                                       const std::vector<Installation>& installations) {
    std::string relative;
    if (engine == DatabaseEngine::mysql) {
        relative = "bin/mysql";
    } else if (engine == DatabaseEngine::postgresql) {
        relative = "bin/psql";
    } else {
        return std::nullopt;
    }
    const std::optional<Component> wanted = server(engine);
    // The first matching installation that has the client wins; one whose client is missing is
    // passed over and the search goes on.
    for (const Installation& installation : installations) {
        if (!installation.brew || !installation.brew->native() || installation.component != wanted) {
            continue;
        }
        if (std::optional<std::string> found = existingBinary(installation.stableRoot, {relative})) {
            return found;
        }
    }
    return std::nullopt;
}

std::string DatabaseProvisioner::privateDirectory(const std::string& temporaryDirectory) {
    std::string base = temporaryDirectory;
    // Drops trailing slashes so that /tmp/ gives /tmp/kestrow-db-XXXXXX. The length test keeps a
    // lone / from becoming empty.
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    std::string pattern = base + "/kestrow-db-XXXXXX";
    // mkdtemp writes the chosen name over the X's in `pattern` itself, so afterwards the string is
    // the path of the new folder.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw FenmarlError("Could not create a private workspace for the database clients.");
    }
    return pattern;
}

SiteDatabase DatabaseProvisioner::create(const DatabaseCreation& creation, const std::string& client,
                                         const LineSink& output) const {
    // Checked before any folder or file is made.
    if (::getuid() == 0 || ::geteuid() == 0 || !creation.link.name) {
        throw FenmarlError(onThisPlatform(unprivilegedAccount));
    }
    // Declared before the connections, which are given its path, so it is destroyed after them.
    const WorkspaceRemoval workspace{privateDirectory(runner.paths().userTemporaryDirectory)};

    const Connection administrator(creation, client, workspace.path, true, runner);
    const Connection login(creation, client, workspace.path, false, runner);
    const Connection wrongPassword = Connection::withWrongPassword(creation, client, workspace.path, runner);

    // Lives outside the try block so that the handler can still read what was made.
    Run run{output, {}};
    run.say("Checking the " + title(creation.link.engine) + " connection and database name.");
    try {
        if (creation.link.engine == DatabaseEngine::postgresql) {
            // `scramVerifier` is private, so this member passes its address to the free function,
            // which could not name it.
            const std::string verifier = checkPostgreSQL(creation, administrator, &DatabaseProvisioner::scramVerifier);
            createOnPostgreSQL(creation, administrator, login, wrongPassword, verifier, run);
        } else {
            createOnMySQL(creation, administrator, login, wrongPassword, run);
        }
    } catch (const std::exception& error) {
        // The bare throw keeps the type of the original exception. Once something was made, a new
        // error carries the list, for example "Created role shop_user and database shop." after
        // the original sentence.
        if (run.created.empty()) {
            throw;
        }
        throw FenmarlError(std::string(error.what()) + " Created " + joined(run.created, " and ") +
                           ". Review those resources before retrying.");
    }
    return creation.link;
}

} // namespace fenmarl
