/*
 * Checks a request for a new database and login and brings it into one normal form. The public
 * constructor sends the raw text through checked, which throws the sentence of the first broken
 * rule or returns the parts that the private constructor moves into the members. DatabaseTarget
 * turns the typed address into the host, port and optional socket that clients use, and into the
 * link text stored in the site's SiteDatabase. Its readiness check passes that same host and port
 * to a separate program and reads the exit status.
 */
#include "FenmarlCore/DatabaseProvisioning/DatabaseCreation.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Unicode/Regex.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace fenmarl {

namespace {

constexpr const char* engineMessage = "Database creation is available for MySQL and PostgreSQL.";
constexpr const char* nameMessage =
    "Use 1 to 63 letters, digits, or underscores for the database name. Start with a letter or underscore.";
constexpr const char* credentialsMessage =
    "Check the administrator login and password. Credentials must fit on one line.";
constexpr const char* passwordMessage = "Enter a nonempty password for the new login, with no control characters.";
constexpr const char* asciiMessage =
    "Use printable ASCII for a new PostgreSQL password so Kestrow can create its SCRAM verifier.";
constexpr const char* addressMessage = "Choose a local server at 127.0.0.1, [::1], or an absolute Unix socket path.";

// Length is left to identifier. The \z matches only at the very end, so a name followed by a line
// feed is refused.
constexpr std::string_view identifierPattern = R"(^[A-Za-z_][A-Za-z0-9_]*\z)";
constexpr std::string_view socketFilePattern = R"(/\.s\.PGSQL\.([0-9]+)\z)";
// Group 1 is the address and group 2 the port, which is unset when none was typed. Five digits can
// still be too large: "localhost:99999" matches here and is refused by portNumber.
constexpr std::string_view loopbackPattern = R"(^(localhost|127\.0\.0\.1|\[::1\])(?::([0-9]{1,5}))?\z)";

// PostgreSQL keeps at most 63 bytes of a name and MySQL allows 64 characters, so one limit suits
// both.
constexpr std::size_t nameLimit = 63;
constexpr std::size_t administratorLimit = 128;
// Counted in bytes, so a character outside ASCII uses up more than one.
constexpr std::size_t credentialLimit = 1024;

std::string loginMessage(std::size_t limit) {
    return "Use 1 to " + std::to_string(limit) +
           " letters, digits, or underscores for the new login. Start with a letter or underscore.";
}

// A port from 1 to 65535 written in decimal digits (leading zeros allowed), or none.
std::optional<int> portNumber(std::string_view digits) {
    int value = 0;
    // from_chars stops at the first character that is not a digit, so the end has to be compared
    // as well: "54a" reads 54 but is refused. A number too large for an int comes back as an
    // error, and "05432" gives 5432.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || value < 1 || value > 65535) {
        return std::nullopt;
    }
    return value;
}

// No scalar outside ASCII lower-cases to a letter of the three loopback names, so lower-casing ASCII
// alone decides the match exactly as a full Unicode mapping would.
std::string asciiLowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte; });
    return text;
}

// The folder that holds a socket file: the path without its last component.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // A file directly under the root has its only slash at position 0, where the substring would
    // be empty, so "/" is returned instead.
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

} // namespace

DatabaseTarget::DatabaseTarget(DatabaseEngine engine, std::string_view endpoint) {
    std::string text = text::trimBlanks(endpoint);
    // A blank address takes the same route as a typed one and gets the engine's default port.
    if (text.empty()) {
        text = "127.0.0.1";
    }

    // A path that fails the endpoint check goes on to the loopback pattern, which cannot match a
    // leading slash, so it ends in the address error.
    if (text.starts_with('/') && SiteDatabase::validServerEndpoint(text)) {
        host = text;
        // For a MySQL socket the port is only a filled-in value; Connection passes the socket path
        // and leaves the port out.
        port = engine == DatabaseEngine::postgresql ? 5432 : 3306;
        if (engine == DatabaseEngine::postgresql) {
            // PostgreSQL clients build the socket's file name from a folder and a port, so
            // "/tmp/.s.PGSQL.5433" is split into host "/tmp" and port 5433. A path without that
            // ending, such as the folder "/tmp" itself, or one with a port out of range, stays
            // whole as the host with port 5432.
            const std::optional<std::string> digits = firstMatch(socketFilePattern, text);
            if (const std::optional<int> number = digits ? portNumber(*digits) : std::nullopt) {
                host = folderOf(text);
                port = *number;
            }
        }
        socket = text;
        linkEndpoint = text;
        return;
    }

    // Compiled once, on first use. If compiling failed, each address that is not a socket path
    // would be refused.
    static const std::optional<Regex> loopback = Regex::compile(loopbackPattern);
    const std::optional<Regex::Match> match = loopback ? loopback->firstMatch(asciiLowercase(text)) : std::nullopt;
    if (!match) {
        throw FenmarlError(addressMessage);
    }
    const std::optional<std::string>& digits = match->groups.at(2);
    if (digits && !digits->empty()) {
        // A port that was typed but is out of range is an error and is not replaced by the
        // default, so "localhost:0" throws.
        const std::optional<int> number = portNumber(*digits);
        if (!number) {
            throw FenmarlError(addressMessage);
        }
        port = *number;
    } else {
        port = defaultPort(engine);
    }
    // Client options take the bare address, while the link text needs the brackets to keep the
    // port's colon apart from the address's own: "[::1]:5433" gives host "::1" and link
    // "[::1]:5433".
    if (*match->groups.at(1) == "[::1]") {
        host = "::1";
        linkEndpoint = "[::1]:" + std::to_string(port);
    } else {
        host = "127.0.0.1";
        linkEndpoint = "127.0.0.1:" + std::to_string(port);
    }
}

DatabaseTarget::PostgreSQLReadiness DatabaseTarget::postgreSQLReadiness(const std::string& program,
                                                                        const CommandRunner& runner) const {
    // The options and exit statuses are those of pg_isready, which needs no valid login to tell
    // whether a server accepts connections. The host may also be a socket folder.
    const CommandResult result = runner.run(
        program, {"--quiet", "--timeout=1", "--host=" + host, "--port=" + std::to_string(port), "--dbname=postgres"},
        {}, std::nullopt, readinessTimeout, readinessOutputLimit, nullptr, std::nullopt);
    // Handled before the switch, because the exit status of a run that was stopped or cut off says
    // nothing about the server.
    if (result.timedOut || result.truncated) {
        result.require("Check PostgreSQL readiness");
    }
    // Status 3, with which pg_isready reports that it made no attempt, falls to the default along
    // with any other value, so it is not mistaken for a silent server.
    switch (result.code) {
    case 0:
        return PostgreSQLReadiness::accepting;
    case 1:
        return PostgreSQLReadiness::rejecting;
    case 2:
        return PostgreSQLReadiness::noResponse;
    default:
        throw FenmarlError("Could not check PostgreSQL at " + linkEndpoint + ".");
    }
}

// The checked parts of a request, built in the order of its rules.
struct DatabaseCreation::Checked {
    SiteDatabase link;
    std::string administrator;
    std::string administratorPassword;
    std::string username;
    std::string password;
    DatabaseTarget target;
};

// Delegating through checked means that the rules run before any member is initialised, so a
// request that breaks one never becomes an object.
DatabaseCreation::DatabaseCreation(DatabaseEngine engine, std::string_view name, std::string_view endpoint,
                                   std::string_view administrator, std::string_view administratorPassword,
                                   std::string_view username, std::string_view password)
    : DatabaseCreation(checked(engine, name, endpoint, administrator, administratorPassword, username, password)) {}

DatabaseCreation::DatabaseCreation(Checked checked)
    : link(std::move(checked.link)), administrator(std::move(checked.administrator)),
      administratorPassword(std::move(checked.administratorPassword)), username(std::move(checked.username)),
      password(std::move(checked.password)), target(std::move(checked.target)) {}

DatabaseCreation::Checked DatabaseCreation::checked(DatabaseEngine engine, std::string_view name,
                                                    std::string_view endpoint, std::string_view administrator,
                                                    std::string_view administratorPassword, std::string_view username,
                                                    std::string_view password) {
    // The engine comes first because the login limit and the password rule depend on it. When
    // several fields are wrong, the order of these checks decides which sentence is shown.
    if (!supportsCreation(engine)) {
        throw FenmarlError(engineMessage);
    }
    // Names lose their surrounding blanks, but both passwords are kept exactly as typed, since a
    // space at the edge can be part of a password.
    const std::string trimmedName = text::trimBlanks(name);
    std::string trimmedLogin = text::trimBlanks(username);
    const std::string trimmedAdministrator = text::trimBlanks(administrator);

    if (!identifier(trimmedName, nameLimit)) {
        throw FenmarlError(nameMessage);
    }
    // These are the longest account names that MySQL and PostgreSQL accept.
    const std::size_t loginLimit = engine == DatabaseEngine::mysql ? 32 : 63;
    if (!identifier(trimmedLogin, loginLimit)) {
        throw FenmarlError(loginMessage(loginLimit));
    }
    // An empty administrator password passes; for a target without a socket path, Connection then
    // signs in through the server's own socket. The administrator's name need not be an
    // identifier, because it belongs to an existing account.
    if (trimmedAdministrator.empty() || trimmedAdministrator.size() > administratorLimit ||
        !possibleCredential(trimmedAdministrator) || !possibleCredential(administratorPassword)) {
        throw FenmarlError(credentialsMessage);
    }
    if (password.empty() || !possibleCredential(password)) {
        throw FenmarlError(passwordMessage);
    }
    // A space (32) passes, while "é" is refused because both of its UTF-8 bytes lie above 126.
    // SCRAM prepares passwords with SASLprep, which leaves printable ASCII unchanged.
    if (engine == DatabaseEngine::postgresql && !std::all_of(password.begin(), password.end(), [](char byte) {
            const auto value = static_cast<unsigned char>(byte);
            return value >= 32 && value <= 126;
        })) {
        throw FenmarlError(asciiMessage);
    }

    DatabaseTarget target(engine, endpoint);
    // Built from the normalised endpoint, and before the next statement moves the login away.
    SiteDatabase link = SiteDatabase::make(engine, trimmedName, target.linkEndpoint, trimmedLogin);
    return Checked{std::move(link),         trimmedAdministrator,  std::string(administratorPassword),
                   std::move(trimmedLogin), std::string(password), std::move(target)};
}

bool DatabaseCreation::identifier(std::string_view text, std::size_t limit) {
    // The pattern demands a first character, so empty text fails without a test of its own.
    return text.size() <= limit && regexMatches(identifierPattern, text);
}

bool DatabaseCreation::possibleCredential(std::string_view text) {
    // Empty text passes, so callers that need a value test for that themselves. A line feed inside
    // a value would start a new line in the credentials file that Connection writes.
    return text.size() <= credentialLimit && !text::containsControl(text);
}

} // namespace fenmarl
