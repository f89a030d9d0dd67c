#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "FenmarlCore/Command/FenmarlError.hpp"

namespace fenmarl {

// A snapshot of one small regular file: its bytes and its identity. It doubles as the token for
// replacing that file later: a write goes through only while the file on disk still matches it.
// An absent file is no image at all, never an image with empty data.
struct FileImage {
    // Files larger than this are never read.
    static constexpr std::size_t sizeLimit = 2'000'000;

    std::string data;
    // Permission bits only (mode & 0777): set-user-ID, set-group-ID and sticky are not kept.
    std::uint16_t mode = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileImage&) const = default;

    // The image of the file at `path`, or none when it does not exist. Never follows a symbolic link
    // in the last component (fails with the "Open" sentence), never blocks on a FIFO, and refuses
    // anything but a regular file with one link and at most `sizeLimit` bytes.
    static std::optional<FileImage> read(const std::string& path);

    // Returns when the file still matches `image` exactly (both absent, or all five fields equal);
    // otherwise throws "The file changed outside Kestrow. Review it again at <path>.".
    static void assertUnchanged(const std::string& path, const std::optional<FileImage>& image);

    // Replaces `target` with `data` atomically: stages a new file beside it, gives it the image's
    // owner, group and mode (or `newMode` when `image` is none, whatever the umask), syncs it, checks
    // that the target still matches `image` (none: the target must still be absent) and renames the
    // stage over it. After any failure the target is unchanged and no stage remains. `stageFolder`, on the
    // target's file system, takes the stage instead of the target's folder: a folder of many files whose
    // listing a sweep for left stages should not need.
    static void write(const std::string& data, const std::string& target, const std::optional<FileImage>& image,
                      std::uint16_t newMode, const std::optional<std::string>& stageFolder = std::nullopt);

    // Creates `target`, which must not exist yet, holding `data` with `mode` whatever the umask. Not
    // synced: for stages that are read at once and removed again, which no crash needs to find whole. A
    // file left half-written by a failure is removed. Throws the "Stage" sentence when the target exists
    // or cannot be created, otherwise the "Write" or "Preserve permissions" sentence.
    static void create(const std::string& data, const std::string& target, std::uint16_t mode);

    // "<operation> failed for <path>. <strerror(errno)>". Reads errno before anything else, so call
    // it right after the failing system call. Returns the error; does not throw it.
    static FenmarlError failure(const std::string& operation, const std::string& path);
};

} // namespace fenmarl
