#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fenmarl {

// Where the current release is fetched from. The release host serves "/latest.tar.gz"; a download
// is accepted only when it finally came from one of these two hosts, compared exactly.
struct WordPressHosts {
    std::string release = "wordpress.org";
    std::string download = "downloads.wordpress.org";

    bool operator==(const WordPressHosts&) const = default;
};

// Builds the public folder of a new WordPress site inside a starter's staging folder: checks the
// selected PHP, downloads the current release over HTTPS only, lists the archive twice and checks every
// entry before anything is extracted, extracts it and checks its setup files and PHP requirement.
// Keeps nothing between calls; removes nothing (the caller removes the whole staging folder).
struct WordPressStarter {
    static constexpr std::size_t maximumEntries = 15'000;
    static constexpr std::size_t maximumPathBytes = 512;
    static constexpr long long maximumArchiveBytes = 67'108'864; // 64 MiB
    // What the listed entries may unpack to together: a small archive can hold a huge entry.
    static constexpr unsigned long long maximumUnpackedBytes = 536'870'912; // 512 MiB

    // Prints PHP_VERSION; without mysqli it writes the requirement and a newline to standard error
    // and exits with status 1.
    static const std::string& phpProbe();

    CommandRunner runner;
    WordPressHosts hosts = {};

    // "https://<release host>/latest.tar.gz".
    std::string releaseAddress() const;

    // Fills "<project>/public" (creating it and any missing folder above it) with the release, using
    // "<staging>/wordpress.tar.gz" for the download. `php` is the selected PHP command-line program;
    // `output`, when set, receives the two progress texts on the calling thread. Throws FenmarlError:
    // the labelled forms of `CommandResult::require` for the five program runs, the sentences of the
    // final-host, archive-entry, setup-file and PHP-version checks, and the reader's and folder
    // creation's own errors. Nothing is extracted unless both listings passed every entry rule.
    void install(const std::string& project, const std::string& staging, const std::string& php,
                 const LineSink& output) const;

    // Checks the output of `tar -tf` (`paths`) and `tar -tvf --numeric-owner` (`metadata`) of one archive:
    // 1 to 15,000 entries listed alike by both, only regular files and folders, at most 512 MiB of listed
    // sizes together, every path inside "wordpress/", and "wordpress/index.php" among them. Throws on the
    // first rule that fails: "The WordPress download holds more than 15,000 archive entries.", "The
    // WordPress download unpacks to more than 512 MiB." or "The WordPress download contains unexpected
    // archive entries.".
    static void validateArchive(std::string_view paths, std::string_view metadata);

    // True when an archive path may be extracted: no backslash, at most 512 bytes, first piece exactly
    // "wordpress", no "." or ".." piece, no empty piece but after a final "/" (what tar leaves after
    // dropping the first piece is then a plain relative path), no control or format character.
    static bool acceptsPath(std::string_view path);

    // The host of an absolute address when it is "https://…" with a well-formed authority; else none.
    static std::optional<std::string> httpsHost(std::string_view address);
};

} // namespace fenmarl
