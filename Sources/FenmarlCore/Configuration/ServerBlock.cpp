/*
 * Writes a site's Nginx server block as text and reads the PHP endpoint back out of such a block.
 * Paths and the endpoint pass through one quoting step, which refuses characters that quoting
 * cannot neutralise and escapes the rest. Reading back goes through the syntax parser and accepts
 * an endpoint only in its normal form.
 */
#include "FenmarlCore/Configuration/ServerBlock.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Configuration/FPMContext.hpp"
#include "FenmarlCore/NginxSyntax/NginxSyntax.hpp"

namespace fenmarl {

namespace {

constexpr const char* unsupportedCharacters = "A configuration path contains unsupported characters.";
constexpr const char* unverifiedEndpoint = "The site’s configured PHP-FPM endpoint could not be verified.";

// True when the UTF-8 text holds "$", NUL or a line break: LF, VT, FF, CR (U+000A to U+000D), NEL
// (U+0085, C2 85), LS (U+2028, E2 80 A8) or PS (U+2029, E2 80 A9). Nginx would take "$" for a
// variable; the others would end the line or the word. Byte sequences are matched as they stand, so
// ill-formed text cannot hide one.
bool holdsUnsupported(std::string_view text) {
    for (std::size_t index = 0; index < text.size(); ++index) {
        // Where char is signed, byte C2 would read as -62 and never match the constants below,
        // hence the cast.
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte == '$' || byte == 0 || (byte >= 0x0A && byte <= 0x0D)) {
            return true;
        }
        if (byte == 0xC2 && index + 1 < text.size() && static_cast<unsigned char>(text[index + 1]) == 0x85) {
            return true;
        }
        if (byte == 0xE2 && index + 2 < text.size() && static_cast<unsigned char>(text[index + 1]) == 0x80) {
            const auto last = static_cast<unsigned char>(text[index + 2]);
            if (last == 0xA8 || last == 0xA9) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Refuses unsupported text before building anything, then escapes backslashes and double quotes:
// a"b becomes "a\"b" with its outer quotes. Throws FenmarlError rather than dropping a character.
std::string nginxQuoted(std::string_view text) {
    if (holdsUnsupported(text)) {
        throw FenmarlError(unsupportedCharacters);
    }
    std::string word = "\"";
    word.reserve(text.size() + 2);
    for (const char character : text) {
        if (character == '\\' || character == '"') {
            word += '\\';
        }
        word += character;
    }
    word += '"';
    return word;
}

// Nginx treats an include as a glob pattern only when it holds "*", "?" or "[", so other paths
// need quoting alone. Otherwise two layers of escaping apply, glob first: /a[1] becomes /a\[1\],
// and quoting then doubles each backslash to give "/a\\[1\\]". Nginx undoes the quoting and the
// glob matcher undoes the rest, in that order.
std::string nginxIncludedFile(std::string_view path) {
    if (path.find_first_of("*?[") == std::string_view::npos) {
        return nginxQuoted(path);
    }
    std::string pattern;
    pattern.reserve(path.size() + 8);
    for (const char character : path) {
        if (character == '*' || character == '?' || character == '[' || character == ']' || character == '\\') {
            pattern += '\\';
        }
        pattern += character;
    }
    return nginxQuoted(pattern);
}

std::string siteServerBlock(const Project& project, std::string_view endpoint) {
    const std::string root = nginxQuoted(canonical(project.documentRoot));
    const std::string target = nginxQuoted(endpoint);
    const std::string id = project.id.text();

    // The hostname must stay first: Nginx uses the first name as $server_name, which is handed to
    // PHP as SERVER_NAME below.
    std::string names = project.hostname;
    for (const std::string& alias : project.aliases) {
        names += ' ';
        names += alias;
    }

    std::string block;
    block += "# Fenmarl Works project " + id + "\n";
    block += "server {\n";
    block += "    listen 127.0.0.1:" + std::to_string(project.httpPort) + ";\n";
    block += "    server_name " + names + ";\n";
    block += "    root " + root + ";\n";
    block += "    index index.php index.html;\n";
    block += "\n";
    // An exact location wins over the prefix and regex ones, so this address answers without
    // touching the document root or PHP. The header carries the project ID, which tells this site
    // from another one answering on the same port.
    block += "    location = /__fenmarl_works_health_" + project.id.lowercaseText() + " {\n";
    block += "        add_header X-Fenmarl-Works-Site " + id + " always;\n";
    block += "        return 204;\n";
    block += "    }\n";
    block += "\n";
    block += "    location / {\n";
    // An existing file or directory is served first; anything else goes to index.php with its
    // query string kept.
    block += "        try_files $uri $uri/ /index.php?$query_string;\n";
    block += "    }\n";
    block += "\n";
    // Nginx takes the first matching regex location in written order, so this must stay above the
    // PHP one: /.hidden/a.php is denied instead of being run.
    block += "    location ~ /\\. {\n";
    block += "        deny all;\n";
    block += "    }\n";
    block += "\n";
    block += "    location ~ \\.php$ {\n";
    // A script that does not exist ends here with 404 and is not passed to PHP-FPM.
    block += "        try_files $uri =404;\n";
    block += "        fastcgi_pass " + target + ";\n";
    block += "        fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;\n";
    block += "        fastcgi_param REQUEST_METHOD $request_method;\n";
    block += "        fastcgi_param CONTENT_TYPE $content_type;\n";
    block += "        fastcgi_param CONTENT_LENGTH $content_length;\n";
    block += "        fastcgi_param QUERY_STRING $query_string;\n";
    block += "        fastcgi_param REQUEST_URI $request_uri;\n";
    block += "        fastcgi_param DOCUMENT_ROOT $document_root;\n";
    block += "        fastcgi_param SCRIPT_NAME $fastcgi_script_name;\n";
    block += "        fastcgi_param SERVER_PROTOCOL $server_protocol;\n";
    block += "        fastcgi_param SERVER_NAME $server_name;\n";
    block += "        fastcgi_param SERVER_ADDR $server_addr;\n";
    block += "        fastcgi_param SERVER_PORT $server_port;\n";
    block += "        fastcgi_param REMOTE_ADDR $remote_addr;\n";
    block += "        fastcgi_param REDIRECT_STATUS 200;\n";
    // Nginx passes request headers on as HTTP_ parameters, so a client's Proxy header would
    // otherwise reach PHP as HTTP_PROXY, which some HTTP libraries read as their proxy setting.
    block += "        fastcgi_param HTTP_PROXY \"\";\n";
    block += "    }\n";
    block += "}\n";
    return block;
}

// The first two-word fastcgi_pass statement decides: it is returned or the call throws, and later
// ones are not consulted. A block with none throws the same error.
std::string configuredFastCGIEndpoint(std::string_view block) {
    for (const NginxSyntax::Statement& statement : NginxSyntax::statements(block)) {
        if (statement.words.size() != 2 || statement.words[0] != "fastcgi_pass") {
            continue;
        }
        const std::string& word = statement.words[1];
        constexpr std::string_view unixPrefix = "unix:";
        const std::string_view value =
            word.starts_with(unixPrefix) ? std::string_view(word).substr(unixPrefix.size()) : std::string_view(word);
        const std::optional<std::string> normal = localFastCGI(value);
        // The prefix is stripped only for the check; the normal form must equal the whole word as
        // written, so another spelling of the same endpoint is refused, not rewritten.
        if (normal && *normal == word) {
            return word;
        }
        throw FenmarlError(unverifiedEndpoint);
    }
    throw FenmarlError(unverifiedEndpoint);
}

} // namespace fenmarl
