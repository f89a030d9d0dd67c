/*
 * Builds a new site in a private staging folder and gives it its final name as the very last step.
 * create checks the record, the port and the path, then either hands the work to WordPressStarter
 * or runs Composer with the site's PHP and lets configureStarter write the environment file. Both
 * branches meet again in the same checks of the staged project before the rename. destination
 * holds the rules for the path, and create applies it once more so that they hold at build time.
 */
#include "FenmarlCore/SiteStarterInstaller/SiteStarterInstaller.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/LocalHTTPPort.hpp"
#include "FenmarlCore/Models/Uuid.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Persistence/StagingFolder.hpp"
#include "FenmarlCore/SiteStarterInstaller/StarterEnvironment.hpp"
#include "FenmarlCore/Unicode/Regex.hpp"
#include "FenmarlCore/Unicode/Text.hpp"
#include "FenmarlCore/WordPressStarter/WordPressStarter.hpp"

#include <cerrno>
#include <cstdio> // renameat2
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace fenmarl {

namespace {

constexpr const char* nameMessage =
    "Choose an existing parent folder and a new folder name using letters, numbers, ., _, or -.";
constexpr const char* parentMessage = "Choose an existing parent folder for the new project.";
constexpr const char* unavailablePath = "The new project path or public document root is unavailable.";
constexpr const char* composerUnavailable = "The Composer executable is unavailable.";
constexpr const char* composerIncomplete = "Composer did not produce the autoloader and dependency lock file.";
constexpr const char* unexpectedDirectory =
    "The framework installation did not produce the expected project directory.";
constexpr const char* templateMissing = "The starter environment template is missing.";
constexpr const char* incompleteProject =
    "The download did not produce a complete project with a public PHP entry point.";

// The leading dot also keeps these names apart from site names, since destination refuses a folder
// that starts with one.
constexpr const char* stagingPrefix = ".fenmarl-works-starter-";
constexpr mode_t stagingMode = 0700;
// Owner only, because the Laravel text carries the application key.
constexpr std::uint16_t environmentMode = 0600;

// A path without the slashes that close it ("/" stays itself).
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// stat follows links, so a link to a directory counts as one. A path that cannot be examined
// counts as no directory.
bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The Composer version constraint of a Composer starter: one argument, blanks and bars included.
const char* versionConstraint(SiteStarter starter) {
    // Anything but Laravel gets the CodeIgniter constraint. That is enough because create calls
    // this only in its Composer branch, which WordPress does not enter.
    return starter == SiteStarter::laravel ? "^12.0 || ^13.0" : "^4.7";
}

} // namespace

std::string SiteStarterInstaller::destination(const std::string& parent, const std::string& folder) {
    if (!parent.starts_with('/')) {
        throw FenmarlError(nameMessage);
    }
    if (folder == "." || folder == ".." || folder.starts_with('.')) {
        throw FenmarlError(nameMessage);
    }
    // One first character and up to 79 more give the limit of 80. The end is \z rather than $,
    // because in Perl-style expressions $ also matches before a final line feed and would let such
    // a name through.
    if (!regexMatches(R"(^[A-Za-z0-9][A-Za-z0-9._-]{0,79}\z)", folder)) {
        throw FenmarlError(nameMessage);
    }
    const std::string resolved = canonical(parent);
    // Judged on the text as typed: a control or format character can hide what a path really names.
    if (text::containsControl(parent)) {
        throw FenmarlError(parentMessage);
    }
    if (!isDirectory(resolved)) {
        throw FenmarlError(parentMessage);
    }
    // For the parent "/" and the folder "shop" this gives "/shop". A doubled slash would make the
    // text differ from the recorded directory that create compares it with.
    const std::string result = (resolved == "/" ? "" : resolved) + "/" + folder;
    // This is an early answer only: another process can still take the name afterwards, and the
    // exclusive rename in create settles that case.
    requireNewFolder(result);
    return result;
}

void SiteStarterInstaller::requireNewFolder(const std::string& path) {
    struct stat info {};
    // Only ENOENT proves that the name is free. Any other error, such as a parent that may not be
    // searched, is treated like a path in use.
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
        return;
    }
    throw FenmarlError("Choose a new folder. This path is already in use or unavailable: " + path);
}

void SiteStarterInstaller::create(SiteStarter starter, const Project& project, const std::string& php,
                                  const std::optional<std::string>& composer, const std::string& providerPrefix,
                                  const LineSink& output) const {
    ProjectConfiguration::validateIdentity(project);
    // Only the check matters: a root Nginx could not quote must not be built.
    static_cast<void>(ProjectConfiguration::quoted(project.documentRoot));
    LocalHTTPPort::requireUnprivilegedAccess(project.httpPort);

    // The path is split as text so that it can be compared exactly. "/srv/www/shop/" becomes the
    // target "/srv/www/shop" with parent "/srv/www" and folder "shop"; "/shop" gets the parent
    // "/"; a text without a slash gets an empty parent, which destination refuses.
    const std::string target = withoutTrailingSlashes(project.directory);
    const std::size_t slash = target.rfind('/');
    const std::string parent =
        slash == std::string::npos ? std::string() : (slash == 0 ? std::string("/") : target.substr(0, slash));
    const std::string folder = slash == std::string::npos ? target : target.substr(slash + 1);
    // A parent reached through a symbolic link resolves elsewhere: the site would not live where the
    // record says it does.
    if (destination(parent, folder) != target) {
        throw FenmarlError(unavailablePath);
    }
    // The comparison uses the trimmed target, so a closing slash is tolerated on the directory but
    // not on the document root.
    if (project.documentRoot != target + "/public") {
        throw FenmarlError(unavailablePath);
    }
    // The site's address is fixed by the record, before anything runs.
    const std::optional<std::string> url = project.url();

    // Staging lies in the target's own parent so that the final rename stays within one file
    // system. From a folder on another one, rename would fail instead of moving the project.
    const std::string stagingPath = parent + (parent == "/" ? "" : "/") + stagingPrefix + Uuid::random().text();
    if (::mkdir(stagingPath.c_str(), stagingMode) != 0) {
        throw FileImage::failure("Create directory", stagingPath);
    }
    // Declared right after mkdir so that a failing chmod already cleans up. After the rename the
    // project has left this folder, and only leftovers such as the Composer home go with it.
    const StagingFolder staging(stagingPath);
    // mkdir's mode passes through the umask; the folder must be exactly private.
    if (::chmod(stagingPath.c_str(), stagingMode) != 0) {
        throw FileImage::failure("Set permissions", stagingPath);
    }
    // A child of the staging folder, so that Composer gets a path that does not exist yet and its
    // home can lie beside the project without being published.
    const std::string built = staging / "project";
    const std::string publicFolder = built + "/public";

    if (starter == SiteStarter::wordPress) {
        WordPressStarter{runner}.install(built, staging.path(), php, output);
    } else {
        if (!composer || !composer->starts_with('/') || ::access(composer->c_str(), R_OK) != 0) {
            throw FenmarlError(composerUnavailable);
        }
        // This folder leads PATH, so a php that Composer starts by name is the site's own version.
        // COMPOSER_HOME points into staging to keep the user's global Composer settings out of the
        // build. COMPOSER_PROCESS_TIMEOUT bounds one process that Composer starts, while
        // composerTimeout bounds the whole run.
        const std::string phpFolder = std::filesystem::path(php).parent_path().string();
        const std::string label = "Install " + title(starter) + " with Composer";
        // Composer runs as a script of the site's PHP, so its file only has to be readable. Without
        // plugins and scripts nothing from the downloaded packages runs here.
        runner
            .run(php,
                 {*composer, "create-project", "--no-interaction", "--no-ansi", "--no-progress", "--no-plugins",
                  "--no-scripts", "--prefer-dist", *composerPackage(starter), built, versionConstraint(starter)},
                 {
                     {"PATH", phpFolder + ":" + providerPrefix + "/bin:" + CommandRunner::basePath},
                     {"COMPOSER_HOME", staging / "composer-home"},
                     {"COMPOSER_PROCESS_TIMEOUT", "120"},
                     {"COMPOSER_NO_INTERACTION", "1"},
                     {"COMPOSER_FUND", "0"},
                 },
                 staging.path(), composerTimeout, outputLimit, output, std::nullopt)
            .require(label);
        // This has to follow Composer, because the template it reads is part of the downloaded
        // project.
        configureStarter(starter, built, url);
        // A successful exit is not taken as proof. Without the autoloader the site could not load
        // its dependencies, and without the lock file their exact versions would not be recorded.
        if (!FileImage::read(built + "/vendor/autoload.php") || !FileImage::read(built + "/composer.lock")) {
            throw FenmarlError(composerIncomplete);
        }
    }

    // The files still lie at their staging paths, so a copy of the record carries those for
    // validation while the caller's project keeps the final ones.
    Project staged = project;
    staged.directory = built;
    staged.documentRoot = publicFolder;
    ProjectConfiguration::validate(staged);
    // The parent was already shown to be free of links, so a difference here comes from what the
    // build put in place. A public folder that is a link could point outside the project or back
    // into staging, which disappears.
    if (canonical(built) != built || canonical(publicFolder) != publicFolder) {
        throw FenmarlError(incompleteProject);
    }
    if (!FileImage::read(publicFolder + "/index.php")) {
        throw FenmarlError(incompleteProject);
    }

    // Exclusive, with no fallback to a plain rename: a folder someone made meanwhile stays as it is.
    if (::renameat2(AT_FDCWD, built.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        throw FileImage::failure("Publish the new site folder without replacing existing files", target);
    }
}

void SiteStarterInstaller::configureStarter(SiteStarter starter, const std::string& project,
                                            const std::optional<std::string>& url) const {
    // Both environment texts need the address, so an absent one ends here too; this is what makes
    // the later uses of *url valid.
    if (canonical(project) != project || !url) {
        throw FenmarlError(unexpectedDirectory);
    }
    std::string templateText;
    if (starter != SiteStarter::wordPress) {
        // Laravel ships its template as .env.example, CodeIgniter as a file named env without a
        // dot.
        const std::optional<FileImage> image =
            FileImage::read(project + (starter == SiteStarter::laravel ? "/.env.example" : "/env"));
        // The template must come through decoding unchanged, so bytes that decoding would alter
        // stop the build instead of ending up in the new file.
        if (!image || text::decodeUTF8(image->data) != image->data) {
            throw FenmarlError(templateMissing);
        }
        templateText = image->data;
    }
    std::string environment;
    switch (starter) {
    case SiteStarter::laravel:
        environment = StarterEnvironment::laravel(templateText, StarterEnvironment::applicationKey(), *url);
        break;
    case SiteStarter::codeIgniter:
        environment = StarterEnvironment::codeIgniter(templateText, *url);
        break;
    case SiteStarter::wordPress:
        throw FenmarlError("WordPress uses its browser-based configuration.");
    }
    FileImage::write(environment, project + "/.env", std::nullopt, environmentMode);
}

} // namespace fenmarl
