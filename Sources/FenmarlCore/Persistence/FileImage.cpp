#include "FenmarlCore/Persistence/FileImage.hpp"

#include <cerrno>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FenmarlCore/Command/OwnedDescriptor.hpp"
#include "FenmarlCore/Command/SystemErrorText.hpp"
#include "FenmarlCore/Models/Uuid.hpp"

namespace fenmarl {

namespace {

constexpr const char* stagePrefix = ".fenmarl-works-";

// The stage of one write: closed, then removed, on every exit unless it was renamed over the target.
class Stage {
public:
    Stage(int fd, std::string path) : descriptor_(fd), path_(std::move(path)) {}
    ~Stage() {
        descriptor_.reset();
        if (!published_) {
            ::unlink(path_.c_str());
        }
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    const std::string& path() const { return path_; }
    void published() { published_ = true; }

private:
    OwnedDescriptor descriptor_;
    std::string path_;
    bool published_ = false;
};

std::string stagePath(const std::string& target, const std::optional<std::string>& stageFolder) {
    const std::filesystem::path directory =
        stageFolder ? std::filesystem::path(*stageFolder) : std::filesystem::path(target).parent_path();
    const std::string name = stagePrefix + Uuid::random().text();
    return directory.empty() ? name : (directory / name).string();
}

FenmarlError notSmallRegularFile(const std::string& path) {
    return FenmarlError("Expected a regular, single-link file under 2 MB at " + path + ".");
}

// Reads until end of file or until more than `limit` bytes came back, whatever fstat said: a file
// can grow while it is read, and /proc-like files report size 0 whatever they hold. Always asks
// for whole buffers (files such as /proc/self/pagemap refuse odd read sizes), so it may read up
// to one buffer past `limit`.
std::string readPast(int fd, std::size_t limit, const std::string& path) {
    std::string data;
    char buffer[64 * 1024];
    while (data.size() <= limit) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileImage::failure("Read", path);
        }
        if (count == 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(count));
    }
    return data;
}

void writeAll(int fd, const std::string& data, const std::string& path) {
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t count = ::write(fd, data.data() + written, data.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileImage::failure("Write", path);
        }
        written += static_cast<std::size_t>(count);
    }
}

} // namespace

FenmarlError FileImage::failure(const std::string& operation, const std::string& path) {
    const int error = errno;
    return FenmarlError(operation + " failed for " + path + ". " + systemErrorText(error));
}

std::optional<FileImage> FileImage::read(const std::string& path) {
    // O_NONBLOCK keeps a FIFO from blocking the open; fstat below refuses it anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw failure("Open", path);
    }
    const OwnedDescriptor descriptor(fd); // closed on every exit; a close error is of no use here

    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_size < 0 ||
        static_cast<std::uintmax_t>(info.st_size) > sizeLimit) {
        throw notSmallRegularFile(path);
    }

    std::string data = readPast(fd, sizeLimit, path);
    if (data.size() > sizeLimit) {
        throw FenmarlError("File exceeds the size limit at " + path + ".");
    }
    return FileImage{std::move(data), static_cast<std::uint16_t>(info.st_mode & 0777),
                     static_cast<std::uint32_t>(info.st_uid), static_cast<std::uint32_t>(info.st_gid),
                     static_cast<std::uint64_t>(info.st_ino)};
}

void FileImage::assertUnchanged(const std::string& path, const std::optional<FileImage>& image) {
    if (read(path) != image) {
        throw FenmarlError("The file changed outside Kestrow. Review it again at " + path + ".");
    }
}

void FileImage::write(const std::string& data, const std::string& target, const std::optional<FileImage>& image,
                      std::uint16_t newMode, const std::optional<std::string>& stageFolder) {
    const std::string stagePathText = stagePath(target, stageFolder);
    const int fd = ::open(stagePathText.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw failure("Stage", stagePathText);
    }
    Stage stage(fd, stagePathText);

    writeAll(fd, data, target);

    mode_t mode = newMode;
    if (image) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            throw failure("Inspect staged file", stage.path());
        }
        // Only when they differ, so an unprivileged process can still replace its own files.
        if ((info.st_uid != image->owner || info.st_gid != image->group) &&
            ::fchown(fd, image->owner, image->group) != 0) {
            throw failure("Preserve owner and group", target);
        }
        mode = image->mode;
    }
    // Explicit, so the umask has no say in the result.
    if (::fchmod(fd, mode) != 0) {
        throw failure("Preserve permissions", target);
    }
    if (::fsync(fd) != 0) {
        throw failure("Sync", target);
    }

    assertUnchanged(target, image);

    if (!image) {
        // A new file is published only where nothing is yet, so a file created after the check
        // above is refused instead of being replaced.
        if (::renameat2(AT_FDCWD, stage.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) {
                throw FenmarlError("The file changed outside Kestrow. Review it again at " + target + ".");
            }
            throw failure("Replace", target);
        }
    } else if (::rename(stage.path().c_str(), target.c_str()) != 0) {
        throw failure("Replace", target);
    }
    stage.published();
}

void FileImage::create(const std::string& data, const std::string& target, std::uint16_t mode) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw failure("Stage", target);
    }
    const OwnedDescriptor descriptor(fd);
    try {
        writeAll(fd, data, target);
        if (::fchmod(fd, mode) != 0) {
            throw failure("Preserve permissions", target);
        }
    } catch (...) {
        ::unlink(target.c_str());
        throw;
    }
}

} // namespace fenmarl
