/*
 * Puts the current WordPress release into a project's public folder by running PHP, curl and tar.
 * The selected PHP is probed first, then the archive is downloaded to the staging folder, its
 * final host checked and its listing validated, and only then is the public folder made and
 * filled. The required PHP version stands in the unpacked files, so it is compared with the
 * probe's answer last. Each step throws on failure and so stops the later ones; files already
 * written stay where they are.
 */
#include "FenmarlCore/WordPressStarter/WordPressStarter.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Homebrew/CellarInventory.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Unicode/Regex.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace fenmarl {

namespace {

constexpr std::size_t outputLimit = 2'000'000;
// Every entry's line in the long listing is far longer than its path alone.
constexpr std::size_t typeListingLimit = 4'000'000;

constexpr double probeTimeout = 10;
// curl's own limit is 150 s; the runner's is the backstop.
constexpr double downloadTimeout = 155;
constexpr double listingTimeout = 60;
constexpr double extractionTimeout = 90;

constexpr const char* foreignHost = "The WordPress download redirected outside the official WordPress download hosts.";
constexpr const char* missingSetupFiles = "The WordPress archive is missing its setup files.";
constexpr const char* undeclaredRequirement = "The WordPress release did not declare its PHP requirements.";

// Creates `path` and any missing folder above it, each with the umask's default mode.
void createDirectories(const std::filesystem::path& path) {
    // Creating first and asking afterwards means that a folder another process makes in the
    // meantime is simply accepted below.
    if (::mkdir(path.c_str(), 0777) == 0) {
        return;
    }
    // A parent is missing: it is made first, then this folder is tried again. Comparing the path
    // with its parent ends the recursion at the root, which is its own parent.
    if (errno == ENOENT && path.has_parent_path() && path.parent_path() != path) {
        createDirectories(path.parent_path());
        createDirectories(path);
        return;
    }
    if (errno == EEXIST) {
        // stat follows links, so a link to a folder passes, while a plain file of that name fails.
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return;
        }
        // stat may have overwritten errno, so mkdir's error is put back before the failure is
        // built.
        errno = EEXIST;
    }
    throw FileImage::failure("Create directory", path.string());
}

// An empty sink is allowed; the progress line is then dropped.
void tell(const LineSink& output, const std::string& line) {
    if (output) {
        output(line);
    }
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// On success the program prints the bare version and nothing else, because install compares its
// whole trimmed output with the release's requirement. Without mysqli it exits with 1 and gives
// the reason on stderr.
const std::string& WordPressStarter::phpProbe() {
    static const std::string program =
        "if (!extension_loaded('mysqli')) {\n"
        "    fwrite(STDERR, \"WordPress requires the mysqli extension in the selected PHP.\n"
        "\");\n"
        "    exit(1);\n"
        "}\n"
        "echo PHP_VERSION;";
    return program;
}

std::string WordPressStarter::releaseAddress() const {
    return "https://" + hosts.release + "/latest.tar.gz";
}

// The host of an https address without user information, port or brackets, or none when the
// address is not in the expected form. The scheme must be in lower case, and the host comes back
// in the case it was written in. An authority of "u@h:443" gives "h".
std::optional<std::string> WordPressStarter::httpsHost(std::string_view address) {
    constexpr std::string_view scheme = "https://";
    if (!address.starts_with(scheme)) {
        return std::nullopt;
    }
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        // Refuses spaces, control characters, DEL and every byte outside ASCII, anywhere in the
        // address.
        if (byte <= 0x20 || byte >= 0x7f) {
            return std::nullopt;
        }
    }
    std::string_view authority = address.substr(scheme.size());
    // The authority is cut off before "@" is looked for, so an "@" in the path or query cannot be
    // taken for the end of user information.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host;
    std::string_view rest;
    // An IPv6 literal holds colons itself, so its host ends at the bracket and not at the first
    // colon: "[::1]:80" gives "::1" and leaves ":80".
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (!rest.empty()) {
        // Only a port may follow the host. A lone ":" passes, since there are no digits to fail
        // the test; "[::1]x" does not.
        if (rest.front() != ':' || !std::all_of(rest.begin() + 1, rest.end(), isDigit)) {
            return std::nullopt;
        }
    }
    // An IPv6 literal keeps its colons; no other host may hold one.
    const bool literal = authority.starts_with('[');
    if (host.empty() || host.find_first_of(literal ? "[]@" : "[]@:") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(host);
}

// The staging folder must already exist, since nothing here creates it before curl writes the
// archive there.
void WordPressStarter::install(const std::string& project, const std::string& staging, const std::string& php,
                               const LineSink& output) const {
    const CommandResult probe =
        runner.run(php, {"-r", phpProbe()}, {}, std::nullopt, probeTimeout, outputLimit, nullptr, std::nullopt);
    probe.require("Check WordPress PHP requirements");

    tell(output, "Downloading the current WordPress release from " + hosts.release + ".");
    const std::string archive = staging + "/wordpress.tar.gz";
    // -q has to come first for curl to skip the user's configuration file. --fail makes an HTTP
    // error a failed run instead of an error page saved as the archive. The body goes to the file,
    // so stdout holds only the address reached after redirects, which is checked below.
    const CommandResult download = runner.run(runner.paths().curl,
                                              {"-q",
                                               "--fail",
                                               "--silent",
                                               "--show-error",
                                               "--location",
                                               "--max-redirs",
                                               "5",
                                               "--proto",
                                               "=https",
                                               "--proto-redir",
                                               "=https",
                                               "--connect-timeout",
                                               "15",
                                               "--max-time",
                                               "150",
                                               "--max-filesize",
                                               std::to_string(maximumArchiveBytes),
                                               "--output",
                                               archive,
                                               "--write-out",
                                               "%{url_effective}",
                                               releaseAddress()},
                                              {}, staging, downloadTimeout, outputLimit, nullptr, std::nullopt);
    download.require("Download WordPress");
    // TLS and the final host are all the archive's integrity rests on: no digest is published
    // alongside the release address that could be checked here.
    const std::optional<std::string> finalHost = httpsHost(text::trimBlanksAndNewlines(download.stdout));
    // The host must equal one of the two exactly; a subdomain of either is refused.
    if (!finalHost || (*finalHost != hosts.release && *finalHost != hosts.download)) {
        throw FenmarlError(foreignHost);
    }

    // The short listing gives bare paths, the long one types and sizes. validateArchive refuses
    // them unless both have the same number of lines.
    const CommandResult paths = runner.run(runner.paths().tar, {"-tf", archive}, {}, std::nullopt, listingTimeout,
                                           outputLimit, nullptr, std::nullopt);
    paths.require("Read WordPress archive paths");
    const CommandResult types = runner.run(runner.paths().tar, {"-tvf", archive, "--numeric-owner"}, {}, std::nullopt, listingTimeout,
                                           typeListingLimit, nullptr, std::nullopt);
    types.require("Read WordPress archive entry types");
    validateArchive(paths.stdout, types.stdout);

    const std::string publicFolder = project + "/public";
    createDirectories(publicFolder);
    tell(output, "Extracting WordPress into the new site\u2019s public folder.");
    // Stripping one component drops the leading "wordpress" that validation has required of every
    // path, so wordpress/index.php lands as public/index.php.
    runner
        .run(
            runner.paths().tar,
            {"-xf", archive, "-C", publicFolder, "--strip-components", "1", "--no-same-owner", "--no-same-permissions"},
            {}, std::nullopt, extractionTimeout, outputLimit, nullptr, std::nullopt)
        .require("Extract WordPress");

    std::optional<FileImage> version;
    // version.php must stay last: the variable keeps the file read last, and the requirement is
    // searched for in it.
    for (const char* name : {"wp-admin/setup-config.php", "wp-config-sample.php", "wp-includes/version.php"}) {
        version = FileImage::read(publicFolder + "/" + name);
        if (!version) {
            throw FenmarlError(missingSetupFiles);
        }
    }
    // Compiled once, on the first call to get here. Group 1 is the text between the quotes:
    // $required_php_version = '7.4' gives 7.4.
    static const std::optional<Regex> requirement = Regex::compile(R"(\$required_php_version\s*=\s*['"]([0-9.]+)['"])");
    const std::optional<Regex::Match> match =
        requirement ? requirement->firstMatch(text::decodeUTF8(version->data)) : std::nullopt;
    if (!match || match->groups.size() < 2 || !match->groups[1]) {
        throw FenmarlError(undeclaredRequirement);
    }
    const std::string& required = *match->groups[1];
    // A negative result means that the selected PHP is older than required; an equal version
    // passes.
    if (compareVersions(text::trimBlanksAndNewlines(probe.stdout), required) < 0) {
        throw FenmarlError("This WordPress release requires PHP " + required +
                           " or later. Select a newer PHP runtime.");
    }
}

} // namespace fenmarl
