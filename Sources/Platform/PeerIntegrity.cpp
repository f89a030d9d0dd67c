#include "Platform/PeerIntegrity.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace fenmarl {
namespace {

constexpr long fuseMagic = 0x65735546;
// A maps line is a few numbers and a path of at most PATH_MAX bytes, some of them escaped.
constexpr std::size_t maximumMapsLine = 16384;

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Feeds the file `name` of `folder` to `consume` a chunk at a time; false when it cannot be read to
// its end or `consume` says stop.
bool readEach(int folder, const char* name, const std::function<bool(std::string_view)>& consume) {
    const Descriptor file{::openat(folder, name, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        return false;
    }
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!consume(std::string_view(buffer, static_cast<std::size_t>(got)))) {
            return false;
        }
    }
}

bool untraced(int procFolder) {
    std::string status;
    const bool read = readEach(procFolder, "status", [&](std::string_view chunk) {
        status.append(chunk);
        return status.size() <= 65536;
    });
    constexpr std::string_view field = "\nTracerPid:\t";
    const auto at = status.find(field);
    if (!read || at == std::string::npos) {
        return false;
    }
    const auto end = status.find('\n', at + field.size());
    return status.substr(at + field.size(), end - at - field.size()) == "0";
}

// Whether the dynamic loader (or the C library on its behalf) acts on the variable an environment
// entry starts with; `head` is the entry up to and including its '=', or its first 32 bytes.
bool loaderVariable(std::string_view head) {
    return head.starts_with("LD_") || head == "GLIBC_TUNABLES=" || head == "GCONV_PATH=";
}

bool cleanEnvironment(int procFolder) {
    constexpr std::size_t headSize = 32;
    std::string head;
    bool judged = false;
    bool clean = true;
    const bool read = readEach(procFolder, "environ", [&](std::string_view chunk) {
        for (const char c : chunk) {
            if (c == '\0') {
                clean = clean && (judged || !loaderVariable(head));
                head.clear();
                judged = false;
                continue;
            }
            if (judged) {
                continue;
            }
            head.push_back(c);
            if (c == '=' || head.size() == headSize) {
                clean = clean && !loaderVariable(head);
                judged = true;
            }
        }
        return clean;
    });
    return read && clean && (judged || !loaderVariable(head));
}

bool rootOnlyFolder(const struct stat& status) {
    return S_ISDIR(status.st_mode) && status.st_uid == 0 &&
           ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (status.st_mode & S_ISVTX) != 0);
}

// Whether the absolute `path` leads to the file `mapped` through folders only root can change. Each
// step is opened without following links: the kernel names mapped files by their real path.
bool inRootOnlyFolders(const std::string& path, const struct stat& mapped) {
    if (!path.starts_with('/')) {
        return false;
    }
    Descriptor folder{::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    std::size_t start = 1;
    while (true) {
        struct stat status {};
        if (folder.fd < 0 || ::fstat(folder.fd, &status) != 0 || !rootOnlyFolder(status)) {
            return false;
        }
        const auto slash = path.find('/', start);
        const std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (name.empty() || name == "." || name == "..") {
            return false;
        }
        if (slash == std::string::npos) {
            const Descriptor file{::openat(folder.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
            return file.fd >= 0 && ::fstat(file.fd, &status) == 0 && status.st_dev == mapped.st_dev &&
                   status.st_ino == mapped.st_ino;
        }
        Descriptor next{::openat(folder.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        std::swap(folder.fd, next.fd);
        start = slash + 1;
    }
}

// Whether the file behind one executable mapping is root's alone, and so are the folders it lies in.
bool trustedMapping(int procFolder, const MappedRegion& region) {
    // Anonymous memory and the kernel's own pages ("[vdso]", "[anon:name]") come from no file.
    if (region.inode == 0 && (region.path.empty() || region.path.starts_with('['))) {
        return true;
    }
    // The mapped file itself, whatever has become of its name since (root only).
    char name[64];
    std::snprintf(name, sizeof name, "map_files/%llx-%llx", static_cast<unsigned long long>(region.start),
                  static_cast<unsigned long long>(region.end));
    const Descriptor mapped{::openat(procFolder, name, O_PATH | O_CLOEXEC)};
    struct stat status {};
    struct statfs fileSystem {};
    if (mapped.fd < 0 || ::fstat(mapped.fd, &status) != 0 || ::fstatfs(mapped.fd, &fileSystem) != 0 ||
        !S_ISREG(status.st_mode) || status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        static_cast<long>(fileSystem.f_type) == fuseMagic) {
        return false;
    }
    // Unlinked (a replaced library, a memory file): no folder left to judge.
    if (status.st_nlink == 0) {
        return true;
    }
    // A backslash starts the kernel's escape of a newline, which would make the name ambiguous.
    return region.path.find('\\') == std::string::npos && inRootOnlyFolders(region.path, status);
}

bool onlyTrustedCodeMapped(int procFolder) {
    std::string line;
    bool trusted = true;
    const auto judge = [&] {
        const auto region = parseMappedRegion(line);
        trusted = trusted && region && (!region->executable || trustedMapping(procFolder, *region));
        line.clear();
    };
    const bool read = readEach(procFolder, "maps", [&](std::string_view chunk) {
        while (trusted && !chunk.empty()) {
            const auto newline = chunk.find('\n');
            line.append(chunk.substr(0, newline));
            if (line.size() > maximumMapsLine) {
                return false;
            }
            if (newline == std::string_view::npos) {
                break;
            }
            judge();
            chunk.remove_prefix(newline + 1);
        }
        return trusted;
    });
    if (read && trusted && !line.empty()) {
        judge();
    }
    return read && trusted;
}

// The next space-separated field of `text`, removed from it.
std::string_view nextField(std::string_view& text) {
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    const auto end = text.find(' ');
    const std::string_view field = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return field;
}

bool parseNumber(std::string_view text, std::uint64_t& value, int base) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::optional<MappedRegion> parseMappedRegion(std::string_view line) {
    std::string_view rest = line;
    const std::string_view range = nextField(rest);
    const std::string_view permissions = nextField(rest);
    const std::string_view offset = nextField(rest);
    const std::string_view device = nextField(rest);
    const std::string_view inode = nextField(rest);
    MappedRegion region;
    const auto dash = range.find('-');
    std::uint64_t ignored = 0;
    if (dash == std::string_view::npos || !parseNumber(range.substr(0, dash), region.start, 16) ||
        !parseNumber(range.substr(dash + 1), region.end, 16) || permissions.size() != 4 ||
        !parseNumber(offset, ignored, 16) || device.find(':') == std::string_view::npos ||
        !parseNumber(inode, region.inode, 10)) {
        return std::nullopt;
    }
    region.executable = permissions[2] == 'x';
    // The path starts after the padding that follows the inode and runs to the end of the line.
    const auto pathStart = rest.find_first_not_of(' ');
    if (pathStart != std::string_view::npos) {
        region.path = std::string(rest.substr(pathStart));
    }
    return region;
}

bool runsOnlyTrustedCode(int procFolder) {
    return untraced(procFolder) && cleanEnvironment(procFolder) && onlyTrustedCodeMapped(procFolder);
}

} // namespace fenmarl
