#include "FenmarlCore/NginxInstallDefaults.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Models/Uuid.hpp"
#include "FenmarlCore/NginxSyntax/NginxSyntax.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Unicode/Regex.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace fenmarl {

namespace {

constexpr const char* portSentence = "Enter an HTTP port from 1 to 65535.";
constexpr const char* serverBlockSentence =
    "Review the installed Nginx server block in Config before changing its listeners.";
constexpr const char* listenSentence =
    "Review Nginx\u2019s installed listen directive in Config before changing its address.";
// A default listen line: the value alone after the directive's name, then only the semicolon, blanks
// and a comment up to the end of the line.
constexpr const char* listenLinePattern =
    R"((?m)^[ \t]*listen[ \t]+((?:127\.0\.0\.1:)?8080)[ \t]*;[ \t]*(?:#[^\r\n]*)?\r?$)";
constexpr const char* stagedPrefix = ".fenmarl-works-nginx-";
constexpr const char* backupLabel = "nginx.conf";
constexpr std::uint16_t stagedMode = 0600;
constexpr std::uint16_t newFileMode = 0644;

using Statement = NginxSyntax::Statement;
using Words = std::vector<std::string>;

void require(bool condition, const char* sentence) {
    if (!condition) {
        throw FenmarlError(sentence);
    }
}

// The one statement for which `select` holds, or none when there are none or several.
template <typename Select> std::optional<std::size_t> single(const std::vector<Statement>& statements, Select select) {
    std::optional<std::size_t> found;
    for (std::size_t index = 0; index < statements.size(); ++index) {
        if (select(statements[index])) {
            if (found) {
                return std::nullopt;
            }
            found = index;
        }
    }
    return found;
}

// Whether the statement at `index` sits directly inside the block opened at `server`: after it, one level
// deeper, and before the first later statement at the server's own depth or above.
bool directlyInside(const std::vector<Statement>& statements, std::size_t server, std::size_t index) {
    if (index <= server || statements[index].depth != statements[server].depth + 1) {
        return false;
    }
    for (std::size_t between = server + 1; between < index; ++between) {
        if (statements[between].depth <= statements[server].depth) {
            return false;
        }
    }
    return true;
}

std::size_t listenLines(const Regex& pattern, std::string_view text) {
    return pattern.allMatches(text).size();
}

std::string unverifiedPath(const std::string& path) {
    return "The fresh Nginx configuration path could not be verified at " + path + ".";
}

void requireVerifiedPath(const std::string& path, const NginxContext& context) {
    const std::string root = canonical(context.writableRoot);
    const bool inside = path == root || path.starts_with(root + "/");
    if (path != context.configuration || canonical(path) != path || !inside) {
        throw FenmarlError(unverifiedPath(path));
    }
}

void removeIgnoringErrors(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

} // namespace

std::optional<std::string> NginxInstallDefaults::freshConfiguration(const Brew& brew) {
    const std::string path = brew.prefix + "/etc/nginx/nginx.conf";
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) {
        return path;
    }
    return std::nullopt;
}

std::string NginxInstallDefaults::localCandidate(std::string_view text, int port) {
    require(LocalHTTPPort::isValid(port), portSentence);
    const std::string target = "127.0.0.1:" + std::to_string(port);

    const std::vector<Statement> statements = NginxSyntax::statements(text);
    const auto server = single(statements, [](const Statement& s) { return s.block && s.words == Words{"server"}; });
    const auto listen = single(statements, [](const Statement& s) { return s.words.front() == "listen"; });
    const auto name = single(statements, [](const Statement& s) { return s.words.front() == "server_name"; });
    // A depth alone would also admit a listen in a sibling block (types, for one) at the same level,
    // which would leave the server without a listener of its own.
    require(server && listen && name && directlyInside(statements, *server, *listen) &&
                directlyInside(statements, *server, *name) &&
                statements[*name].words == Words{"server_name", "localhost"},
            serverBlockSentence);

    const Statement& directive = statements[*listen];
    if (directive.words == Words{"listen", target}) {
        return std::string(text);
    }
    require(directive.words.size() == 2 && (directive.words[1] == "8080" || directive.words[1] == "127.0.0.1:8080"),
            listenSentence);
    const NginxSyntax::Range value = directive.wordRanges[1];
    const std::size_t length = value.upperBound - value.lowerBound;
    require(text.substr(value.lowerBound, length) == directive.words[1], listenSentence);

    // The pattern's one match must be the directive's own line, not a line of the same shape inside a
    // quoted value: with the directive's value taken out, no line may match any more.
    const std::optional<Regex> pattern = Regex::compile(listenLinePattern);
    std::string withoutValue(text);
    withoutValue.erase(value.lowerBound, length);
    require(pattern && listenLines(*pattern, text) == 1 && listenLines(*pattern, withoutValue) == 0, listenSentence);

    std::string candidate(text);
    candidate.replace(value.lowerBound, length, target);
    return candidate;
}

std::optional<std::string> NginxInstallDefaults::apply(const std::string& configuration, const NginxContext& context,
                                                       int port) const {
    LocalHTTPPort::requireUnprivilegedAccess(port);
    requireVerifiedPath(configuration, context);

    const std::optional<FileImage> image = FileImage::read(configuration);
    if (!image || text::decodeUTF8(image->data) != image->data) {
        throw FenmarlError(unverifiedPath(configuration));
    }
    const std::string candidate = localCandidate(image->data, port);
    if (candidate == image->data) {
        context.verifyLocalListeners(runner, std::nullopt);
        return std::nullopt;
    }

    // Beside the main file, so that its relative includes resolve as they do for the installed one.
    const std::string staged =
        std::filesystem::path(configuration).parent_path().string() + "/" + stagedPrefix + Uuid::random().text();
    FileImage::write(candidate, staged, std::nullopt, stagedMode);
    try {
        context.verifyLocalListeners(runner, staged);
        FileImage::assertUnchanged(configuration, image);
        const std::string backup = store.backup(image->data, backupLabel);
        FileImage::write(candidate, configuration, image, newFileMode);
        removeIgnoringErrors(staged);
        return backup;
    } catch (...) {
        removeIgnoringErrors(staged);
        throw;
    }
}

} // namespace fenmarl
