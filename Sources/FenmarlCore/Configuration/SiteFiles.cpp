/*
 * Finds a site's Nginx file through the main configuration's one servers include and records the
 * main file, the site's file and its neighbours, so that a later check can compare them with the
 * disk. The snapshot is built step by step: main file, include line, servers directory, site file,
 * neighbours, each step using the path the one before it established. The check reads the same
 * things again and throws at the first difference. It takes the expected site file as a separate
 * argument, so one snapshot can be checked against the old contents or newly written ones.
 */
#include "FenmarlCore/Configuration/SiteFiles.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

namespace fenmarl {

namespace {

constexpr const char* outsideProvider =
    "The active Nginx configuration is outside the provider configuration directory or is not a regular file.";
constexpr const char* redirectedServers =
    "The Nginx servers include directory must be native and may not redirect through a symbolic link.";
constexpr const char* foreignTarget = "The target already exists without the project’s ownership marker.";
constexpr const char* pathChanged = "The native configuration path changed. Review the site again.";
constexpr const char* neighborsChanged = "Another Nginx server include changed. Review the site again.";

// One include directive alone on a line of the main file, optionally followed by a comment. Lines,
// not blocks: an include inside an included file is never followed, and a commented-out include or a
// line holding a second directive does not match.
constexpr const char* includeLine = R"((?m)^[ \t]*include[ \t]+([^;\s]+);[ \t]*(?:#[^\n]*)?$)";

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test comes first: for a suffix longer than the text the subtraction would wrap
    // around and substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The path is the folder itself or lies inside it.
bool inside(const std::string& path, const std::string& folder) {
    if (path == folder) {
        return true;
    }
    // The separator takes part in the comparison: with the folder "/etc/nginx",
    // "/etc/nginx/a.conf" is inside and "/etc/nginx2/a.conf" is not.
    const std::string prefix = endsWith(folder, "/") ? folder : folder + "/";
    return path.starts_with(prefix);
}

bool validUTF8(std::string_view bytes) {
    // Anything the decoder had to alter makes the result differ from the input, and that
    // difference is the whole test.
    return text::decodeUTF8(bytes) == bytes;
}

// Everything before the last "/" ("" for a bare name, "/" for a name at the root).
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joined(const std::string& folder, const std::string& name) {
    return endsWith(folder, "/") ? folder + name : folder + "/" + name;
}

std::string ownershipMarker(const Project& project) {
    // The line feed belongs to the marker, so a first line that continues after the id does not
    // count as the project's.
    return "# Fenmarl Works project " + project.id.text() + "\n";
}

// The names of a directory's entries, in listing order. The directory itself is opened without
// following a final link, so a servers directory swapped for a link between checks is not listed.
std::vector<std::string> entryNames(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw FileImage::failure("List directory", directory);
    }
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        // The error is built before the clean-up, because close may overwrite errno. The
        // descriptor is still ours to close here; once fdopendir succeeds, closedir closes it with
        // the stream.
        const FenmarlError error = FileImage::failure("List directory", directory);
        ::close(fd);
        throw error;
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end,
        // so clearing it before each call tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            if (errno != 0) {
                const FenmarlError error = FileImage::failure("List directory", directory);
                ::closedir(stream);
                throw error;
            }
            break;
        }
        names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    return names;
}

} // namespace

std::string siteFileName(const Project& project) {
    return "fenmarl-works-" + project.id.lowercaseText() + ".conf";
}

SiteConfigurationFiles siteConfigurationFiles(const Project& project, const NginxContext& nginx) {
    SiteConfigurationFiles files;
    files.base = nginx.configuration;
    const std::string canonicalBase = canonical(files.base);
    // The path must already be in canonical form, not merely lead to a file inside the root. The
    // root is canonicalised as well, so that both sides of the comparison are spelled alike.
    if (!inside(canonicalBase, canonical(nginx.writableRoot)) || canonicalBase != files.base) {
        throw FenmarlError(outsideProvider);
    }
    std::optional<FileImage> root = FileImage::read(files.base);
    if (!root || !validUTF8(root->data)) {
        throw FenmarlError(outsideProvider);
    }
    files.root = std::move(*root);

    std::vector<std::vector<std::string>> includes;
    for (std::vector<std::string>& match : captureGroups(includeLine, files.root.data)) {
        if (match.size() == 2 && (endsWith(match[1], "servers/*") || endsWith(match[1], "servers/*.conf"))) {
            includes.push_back(std::move(match));
        }
    }
    if (includes.size() != 1) {
        throw FenmarlError(notOneServersInclude);
    }
    files.include = includes.front()[0];
    const std::string& target = includes.front()[1];
    const std::string baseFolder = parentOf(files.base);
    const std::string includePath = target.starts_with("/") ? target : joined(baseFolder, target);
    files.mask = lastComponent(includePath);

    const std::string servers = parentOf(includePath);
    if (servers != joined(baseFolder, "servers") || canonical(servers) != servers) {
        throw FenmarlError(redirectedServers);
    }
    files.destination = joined(servers, siteFileName(project));
    files.original = FileImage::read(files.destination);
    if (files.original &&
        (!validUTF8(files.original->data) || !files.original->data.starts_with(ownershipMarker(project)))) {
        throw FenmarlError(foreignTarget);
    }
    // The site's own file is left out because it is held in `original`; otherwise writing it would
    // look like a changed neighbour.
    files.neighbors = includedServerFiles(servers, files.mask, files.destination);
    return files;
}

std::map<std::string, FileImage> includedServerFiles(const std::string& directory, const std::string& mask,
                                                     const std::string& excluding) {
    std::map<std::string, FileImage> images;
    for (const std::string& name : entryNames(directory)) {
        // With no flags fnmatch lets "*" match a leading dot, so dot names are dropped by hand.
        // That also removes "." and "..", which are folders and would make the read below fail.
        if (name.starts_with(".") || ::fnmatch(mask.c_str(), name.c_str(), 0) != 0) {
            continue;
        }
        const std::string path = joined(directory, name);
        if (path == excluding) {
            continue;
        }
        if (std::optional<FileImage> image = FileImage::read(path)) {
            images.emplace(path, std::move(*image));
        }
    }
    return images;
}

void assertSiteFilesCurrent(const SiteConfigurationFiles& files, const NginxContext& nginx,
                            const std::optional<FileImage>& target) {
    const std::string servers = parentOf(files.destination);
    // The paths are checked before any contents, so the comparisons below read from the same
    // places as the snapshot did.
    if (nginx.configuration != files.base || canonical(servers) != servers || canonical(files.base) != files.base ||
        !inside(files.base, canonical(nginx.writableRoot))) {
        throw FenmarlError(pathChanged);
    }
    FileImage::assertUnchanged(files.base, files.root);
    FileImage::assertUnchanged(files.destination, target);
    // Comparing the maps covers the paths as well as the images, so an added, removed or renamed
    // neighbour counts as a change even when the other files are untouched.
    if (includedServerFiles(servers, files.mask, files.destination) != files.neighbors) {
        throw FenmarlError(neighborsChanged);
    }
}

SiteConfigurationFiles ProjectConfiguration::configurationFiles(const Project& project,
                                                                const NginxContext& nginx) const {
    return siteConfigurationFiles(project, nginx);
}

std::map<std::string, FileImage> ProjectConfiguration::includedFiles(const std::string& directory,
                                                                     const std::string& mask,
                                                                     const std::string& excluding) {
    return includedServerFiles(directory, mask, excluding);
}

void ProjectConfiguration::assertCurrent(const SiteConfigurationFiles& files, const NginxContext& nginx,
                                         const std::optional<FileImage>& target) {
    assertSiteFilesCurrent(files, nginx, target);
}

} // namespace fenmarl
