#pragma once

#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"

#include <map>
#include <optional>
#include <string>

namespace fenmarl {

// The files one change of a site's server block depends on, as they were when the change was
// reviewed. Every later step that is about to write compares the disk with this record and refuses
// when anything moved underneath it. Built and read by the configuration service only.
struct SiteConfigurationFiles {
    std::string base;                           // the running Nginx's main configuration file
    std::string destination;                    // the site's own file in the servers directory
    FileImage root;                             // the main file as it was
    std::optional<FileImage> original;          // the site's file as it was; none when it did not exist
    std::string include;                        // the one servers include line, as matched, without its line feed
    std::string mask;                           // the include's file-name pattern: "*" or "*.conf"
    std::map<std::string, FileImage> neighbors; // every other file the include takes in, by path

    bool operator==(const SiteConfigurationFiles&) const = default;
};

// A reviewable draft of a site's server block: what the site's file holds now, the block that would
// replace it, and the snapshot of every file the change depends on. Made by
// `ProjectConfiguration::draft` (and by the HTTPS and port changes from the same parts); valid only
// while the snapshot still matches the disk.
struct ConfigurationDraft {
    Project project;                     // the site as registered when the draft was made
    std::optional<std::string> previous; // the site file's text; none when the site has no file yet
    std::string generated;               // the candidate block, with the TLS lines when the site has HTTPS
    std::string fastCGIEndpoint;         // the `fastcgi_pass` target, in the normal form of `localFastCGI`
    SiteConfigurationFiles files;        // for the configuration service only
    std::optional<LocalTLSMaterial> tls; // the site's certificate directory; none without HTTPS

    // The site's file, shown as the target of the review.
    const std::string& path() const { return files.destination; }
    // The main configuration file that includes it.
    const std::string& basePath() const { return files.base; }
    // "Create a project-owned server block." without a previous file, else "Replace the project-owned
    // server block.".
    std::string summary() const;
};

} // namespace fenmarl
