/*
 * Wraps POSIX calls and std::filesystem for the rest of the tool. Text writes, including copies,
 * meet in writeWithFlags, which opens, writes and then sets the mode, while a Descriptor closes
 * the file on every way out. Reading and changing files throws on failure, whereas the queries
 * answer false or empty.
 */
#include "Files.hpp"

#include "ToolError.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl::brewtool {

namespace {

// Reads errno, so it has to be called straight after the failing call. In the throws below the
// message is built before a Descriptor's close can change errno.
std::string failure(const std::string& step, const std::string& path) {
    return step + " failed for " + path + ": " + std::strerror(errno);
}

class Descriptor {
public:
    // Accepts the -1 of a failed open, so callers wrap first and test get() afterwards.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same number twice, and by then it could belong to another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// One write may take only part of the data: if 4 of 10 bytes go out, the next round sends 6 from
// offset 4. A call interrupted by a signal is repeated.
void writeAll(int fd, const std::string& contents, const std::string& path) {
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t written = ::write(fd, contents.data() + done, contents.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw ToolError(failure("Write", path));
        }
        done += static_cast<std::size_t>(written);
    }
}

// Returns false only when O_EXCL finds something at the path; other failures throw.
bool writeWithFlags(const std::string& path, const std::string& contents, unsigned mode, int flags) {
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode));
    if (fd.get() < 0) {
        if (errno == EEXIST && (flags & O_EXCL) != 0) {
            return false;
        }
        throw ToolError(failure("Open", path));
    }
    writeAll(fd.get(), contents, path);
    // The mode must not depend on the caller's umask: wrappers must stay executable.
    if (::fchmod(fd.get(), mode) != 0) {
        throw ToolError(failure("Change mode", path));
    }
    return true;
}

} // namespace

std::string readTextFile(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw ToolError(failure("Open", path));
    }
    std::string contents;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw ToolError(failure("Read", path));
        }
        // Zero bytes means end of file, so an empty file gives an empty string and not an error.
        if (got == 0) {
            return contents;
        }
        contents.append(buffer, static_cast<std::size_t>(got));
    }
}

void writeTextFile(const std::string& path, const std::string& contents, unsigned mode) {
    writeWithFlags(path, contents, mode, O_TRUNC);
}

bool writeTextFileIfAbsent(const std::string& path, const std::string& contents, unsigned mode) {
    if (entryExists(path)) {
        return false;
    }
    // O_EXCL decides again at the open itself, so a file that appears after the check above is
    // left alone and the answer is still false.
    return writeWithFlags(path, contents, mode, O_EXCL);
}

// Holds the whole file in memory; the copy gets the mode passed in, not the source's.
void copyFile(const std::string& from, const std::string& to, unsigned mode) {
    writeTextFile(to, readTextFile(from), mode);
}

void makeDirectories(const std::string& path) {
    std::error_code error;
    // A folder that is already there is not an error.
    std::filesystem::create_directories(path, error);
    if (error) {
        throw ToolError("Create folder failed for " + path + ": " + error.message());
    }
}

void replaceSymlink(const std::string& target, const std::string& path) {
    // symlink refuses an existing path, so the old entry goes first; ENOENT only means there was
    // none. A folder at the path makes unlink fail and throws.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw ToolError(failure("Remove", path));
    }
    if (::symlink(target.c_str(), path.c_str()) != 0) {
        throw ToolError(failure("Link", path));
    }
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool entryExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Folders carry execute bits too, hence the test for a regular file.
bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string readLink(const std::string& path) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(path, error);
    return error ? std::string() : target.string();
}

std::vector<std::string> listDirectory(const std::string& path) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    // The system lists entries in no fixed order; sorting makes results repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// "/a/b" gives "/a", "/a" gives "/", and "a" gives ".".
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string relativePath(const std::string& to, const std::string& fromDirectory) {
    // From "/p/bin", "/p/Cellar/x/1/bin/x" becomes "../Cellar/x/1/bin/x"; the disk is not
    // consulted.
    return std::filesystem::path(to).lexically_relative(fromDirectory).string();
}

} // namespace fenmarl::brewtool
