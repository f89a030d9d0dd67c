/*
 * Runs SQL on a local server by starting mysql or psql once for each text. The public constructor
 * and withWrongPassword both end in the private constructor, which writes the credentials file and
 * fixes the arguments and environment. After that, sql and rejected hand their text to run, which
 * adds the database to a copy of the arguments and feeds the text as standard input. A bad result
 * goes through failure, which picks one of a set of fixed sentences. The credentials file has to
 * stay in the directory for as long as the object runs statements, since each client process reads
 * it again.
 */
#include "FenmarlCore/DatabaseProvisioning/Connection.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Models/Uuid.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace fenmarl {

namespace {

constexpr std::uint16_t privateMode = 0600;

// The MySQL client's error line ("ERROR 1045 (28000): …") and psql's under VERBOSITY=sqlstate
// ("ERROR:  28P01"). Connection failures carry no code and are named by their phrases.
constexpr std::string_view mysqlCodePattern = R"((?im)^error\s+([0-9]{4})\b)";
// The colon keeps the two formats apart, so "error 1045 (28000)" matches only the first pattern
// and "error:  28p01" only this one. An ordinary five-letter word can match too: "error: could not
// connect" yields "could", which has no row in knownCodes, so the phrase checks in failure still
// decide.
constexpr std::string_view sqlstatePattern = R"((?im)^error:\s+([0-9a-z]{5})\b)";

// Connection::rejected recognises a refused login by comparing against this sentence, so each code
// or phrase that means a refusal must return this same constant.
constexpr const char* rejectedLogin = "The server rejected the login credentials.";
constexpr const char* unreachable = "The local server could not be reached at that address.";

struct KnownCode {
    std::string_view code; // lower case, as the codes are compared
    const char* reason;
};

// MySQL numbers have four characters and SQLSTATEs five, so both fit in one table without
// clashing. Keep the array size equal to the number of rows: too small does not compile, too large
// leaves a row with a null reason.
constexpr std::array<KnownCode, 14> knownCodes{{
    {"1045", rejectedLogin},
    {"1698", rejectedLogin},
    {"28p01", rejectedLogin},
    {"1007", "A database with that name already exists."},
    {"42p04", "A database with that name already exists."},
    {"1396", "That account may already exist, or the administrator lacks permission to create it."},
    {"42710", "That account may already exist, or the administrator lacks permission to create it."},
    {"1044", "The login lacks the required server privileges."},
    {"1142", "The login lacks the required server privileges."},
    {"1227", "The login lacks the required server privileges."},
    {"42501", "The login lacks the required server privileges."},
    {"1819", "The new password did not meet the server\u2019s password policy."},
    {"2002", unreachable},
    {"2003", unreachable},
}};

std::string asciiLowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte; });
    return text;
}

// Works from left to right and does not search inserted text again, so doubling a backslash ends
// after one pass. The search text must not be empty, because an empty match would never move the
// start forward.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    std::string result;
    std::size_t start = 0;
    for (std::size_t found = text.find(from); found != std::string::npos; found = text.find(from, start)) {
        result.append(text, start, found - start);
        result += to;
        start = found + from.size();
    }
    result.append(text, start);
    return result;
}

// A field of psql's password file: backslashes doubled first, then every colon escaped.
std::string passwordFileField(const std::string& value) {
    // The value a:b\c becomes a:b\\c and then a\:b\\c. In the opposite order the backslash that
    // escapes the colon would itself be doubled, and the colon would end the field.
    return replaced(replaced(value, "\\", "\\\\"), ":", "\\:");
}

// A value of the mysql option file: quoted, backslashes doubled first, then double quotes escaped.
std::string optionFileValue(const std::string& value) {
    // With the quotes escaped first, a" would end up as "a\\"", where the quote closes the value
    // early. The outer quotes keep edge spaces and a # inside the value.
    return "\"" + replaced(replaced(value, "\\", "\\\\"), "\"", "\\\"") + "\"";
}

} // namespace

// The last argument is true only for an administrator with an empty password and no socket path in
// the target. A socket path given in the target is used as it stands.
Connection::Connection(const DatabaseCreation& creation, std::string client, std::string directory, bool administrator,
                       CommandRunner runner)
    : Connection(creation, std::move(client), std::move(directory), std::move(runner),
                 administrator ? creation.administrator : creation.username,
                 administrator ? creation.administratorPassword : creation.password,
                 administrator ? "/administrator" : "/site-login",
                 administrator && creation.administratorPassword.empty() && !creation.target.socket) {}

// The prefix makes the text four characters longer than the real password, so the two can never be
// equal: "abc" is tried as "not-abc".
Connection Connection::withWrongPassword(const DatabaseCreation& creation, std::string client, std::string directory,
                                         CommandRunner runner) {
    return Connection(creation, std::move(client), std::move(directory), std::move(runner), creation.username,
                      "not-" + creation.password, "/wrong-password", false);
}

Connection::Connection(const DatabaseCreation& creation, std::string client, std::string directory,
                       CommandRunner runner, const std::string& user, const std::string& password,
                       const std::string& credentialsName, bool throughSocket)
    : engine(creation.link.engine), client(std::move(client)), directory(std::move(directory)),
      runner(std::move(runner)), throughSocket(throughSocket) {
    // The parameter of the same name has been moved from by now, so the path must come from the
    // member.
    const std::string credentials = this->directory + credentialsName;
    const DatabaseTarget& target = creation.target;
    const std::string port = std::to_string(target.port);

    if (engine == DatabaseEngine::postgresql) {
        // The fields are host, port, database, user and password. The wildcards let one line serve
        // TCP and socket connections and whichever database run names, as in
        // "*:5432:*:app:secret".
        FileImage::write("*:" + port + ":*:" + passwordFileField(user) + ":" + passwordFileField(password) + "\n",
                         credentials, std::nullopt, privateMode);
        // ON_ERROR_STOP makes psql exit with a non-zero status when a statement fails; without it,
        // sql would take a failed script for a success. The sqlstate verbosity prints the codes
        // that failure looks up, and --no-password makes psql fail instead of prompting.
        arguments = {"--no-psqlrc",           "--no-password",           "--quiet", "--tuples-only", "--no-align",
                     "--set=ON_ERROR_STOP=1", "--set=VERBOSITY=sqlstate"};
        // Without a host the client takes its server's socket folder; the port names the socket file.
        if (!throughSocket) {
            // psql takes a host that starts with a slash as a socket folder, so this option covers
            // both kinds of target.
            arguments.push_back("--host=" + target.host);
        }
        arguments.push_back("--port=" + port);
        environment = {{"PGPASSFILE", credentials}, {"PGCONNECT_TIMEOUT", "5"}, {"PGUSER", user}};
        return;
    }

    FileImage::write("[client]\nuser=" + optionFileValue(user) + "\npassword=" + optionFileValue(password) + "\n",
                     credentials, std::nullopt, privateMode);
    // The mysql client accepts --defaults-file only as its first option, so anything new goes
    // after it. The batch, raw and silent options leave bare values on standard output, and
    // --skip-reconnect stops a lost session from being silently replaced by a new one.
    arguments = {"--defaults-file=" + credentials,
                 "--batch",
                 "--binary-mode",
                 "--silent",
                 "--raw",
                 "--skip-column-names",
                 "--default-character-set=utf8mb4",
                 "--connect-timeout=5",
                 "--skip-reconnect"};
    // Each branch names the protocol, so the client does not choose a transport by its own rules.
    if (target.socket) {
        arguments.insert(arguments.end(), {"--protocol=SOCKET", "--socket=" + *target.socket});
    } else if (throughSocket) {
        // The client's default socket is its own server's.
        arguments.push_back("--protocol=SOCKET");
    } else {
        arguments.insert(arguments.end(), {"--protocol=TCP", "--host=" + target.host, "--port=" + port});
    }
    // A path that never exists keeps the client from reading a login-path file of the user's own.
    environment = {{"MYSQL_TEST_LOGIN_FILE", this->directory + "/unused-login-path"}};
}

std::string Connection::sql(const std::string& text, const std::optional<std::string>& database,
                            const std::string& step, bool mutating) const {
    const CommandResult result = run(text, database, mutating);
    // The exit status alone is not enough: output that was cut off is incomplete even when the
    // client reports 0.
    if (result.code != 0 || result.timedOut || result.truncated) {
        throw FenmarlError(step + ". " + failure(result, mutating));
    }
    return result.stdout;
}

bool Connection::rejected(const std::string& database, const std::string& step) const {
    // The statement needs no table or privilege of its own, so a failure points to the connection
    // or the login.
    const CommandResult result = run("SELECT 1;", database, false);
    if (result.code == 0 && !result.timedOut && !result.truncated) {
        return false;
    }
    const std::string reason = failure(result, false);
    // Only a refusal counts as an answer. A stopped server or a missing privilege, such as MySQL's
    // 1044, throws, so neither can pass for a rejected password.
    if (reason != rejectedLogin) {
        throw FenmarlError(step + ". " + reason);
    }
    return true;
}

CommandResult Connection::run(const std::string& text, const std::optional<std::string>& database,
                              bool mutating) const {
    const std::string path = directory + "/" + Uuid::random().text();
    FileImage::write(text + "\n", path, std::nullopt, privateMode);

    const int input = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (input < 0) {
        // The error is built before ::unlink, which can overwrite errno.
        const FenmarlError error = FileImage::failure("Open", path);
        ::unlink(path.c_str());
        throw error;
    }
    // An open descriptor keeps the contents readable after the name is gone. If the name cannot be
    // removed, the client is not started.
    if (::unlink(path.c_str()) != 0) {
        const FenmarlError error = FileImage::failure("Remove", path);
        ::close(input);
        throw error;
    }

    // Works on a copy, so a database named in one run does not carry over into the next.
    std::vector<std::string> runArguments = arguments;
    if (engine == DatabaseEngine::postgresql) {
        // Left to itself, psql would connect to a database named after the user, which need not
        // exist.
        runArguments.push_back("--dbname=" + database.value_or("postgres"));
    } else if (database) {
        runArguments.push_back("--database=" + *database);
    }

    CommandResult result;
    // This method owns the descriptor and closes it on both paths, whether the runner returns or
    // throws.
    try {
        // A changing statement gets no time limit, because stopping the client midway would leave
        // it unknown whether the server had applied the change.
        result = runner.run(client, runArguments, environment, std::nullopt,
                            mutating ? std::nullopt : std::optional<double>(checkTimeout), outputLimit, nullptr, input);
    } catch (...) {
        ::close(input);
        throw;
    }
    ::close(input);
    return result;
}

std::string Connection::failure(const CommandResult& result, bool mutating) {
    if (result.timedOut) {
        return "The connection or query timed out.";
    }
    // Lower-casing lets one comparison serve the table's keys and the phrases below, so "28P01"
    // finds the row "28p01".
    const std::string error = asciiLowercase(result.stderr);
    std::optional<std::string> code = firstMatch(mysqlCodePattern, error);
    if (!code) {
        code = firstMatch(sqlstatePattern, error);
    }
    // A code without a row, such as 1064, is not an error here; it falls through to the phrases
    // and then to the general sentence.
    if (code) {
        for (const KnownCode& known : knownCodes) {
            if (known.code == *code) {
                return known.reason;
            }
        }
    }
    if (error.find("password authentication failed") != std::string::npos ||
        error.find("no password supplied") != std::string::npos) {
        return rejectedLogin;
    }
    if (error.find("connection refused") != std::string::npos || error.find("could not connect") != std::string::npos) {
        return unreachable;
    }
    // After a changing statement the wording leaves open whether the change took place, since the
    // client's failure does not prove that it did not.
    return mutating ? "The server did not confirm this step. Check the database and account before retrying."
                    : "The client could not complete the check. Check the server and connection details.";
}

} // namespace fenmarl
