/*
 * Mounts throwaway file systems for tests through the system's mount tools. Both makers take the
 * same path: check that the mount namespace is private, make a fresh folder, hand it to a
 * ScratchVolume, mount, and only then set mounted_. Since the object owns the folder before the
 * tools run, a failure in one of them still removes the folder, and mounted_ tells the destructor
 * whether there is anything to unmount.
 */
#include "Support/ScratchVolume.hpp"

#include "Support/SystemTool.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fenmarl::testing {

namespace {

std::string freshFolder() {
    const char* base = std::getenv("TMPDIR");
    // TMPDIR counts only when it is an absolute path; unset, empty or relative values fall back to
    // /tmp.
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/kestrow-volume-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with a terminating
    // null.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    // Resolves symbolic links, so the mount point is spelled as the kernel lists it.
    return std::filesystem::canonical(buffer.data()).string();
}

void requirePrivateMountNamespace() {
    if (!ScratchVolume::privateMountNamespace()) {
        throw std::runtime_error("refusing to mount outside a private mount namespace");
    }
}

} // namespace

bool ScratchVolume::privateMountNamespace() {
    std::error_code error;
    // The link's text identifies the namespace, so equal texts mean a shared one. A link that
    // cannot be read counts as not private, and then nothing is mounted.
    const auto own = std::filesystem::read_symlink("/proc/self/ns/mnt", error);
    if (error) {
        return false;
    }
    const auto parent = std::filesystem::read_symlink("/proc/" + std::to_string(::getppid()) + "/ns/mnt", error);
    return !error && own != parent;
}

ScratchVolume::ScratchVolume(std::string folder, std::string mountPoint)
    : folder_(std::move(folder)), mountPoint_(std::move(mountPoint)) {
    std::filesystem::create_directory(mountPoint_);
}

// Unmounting has to come first: remove_all would otherwise empty the mounted file system and then
// fail on the busy mount point. No failure may leave a destructor, hence the catch and the
// error_code overload.
ScratchVolume::~ScratchVolume() {
    if (mounted_) {
        try {
            runTool("/usr/bin/umount", {"--", mountPoint_});
        } catch (const std::exception&) {
            // The namespace ends with the test; its mounts go with it.
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::unique_ptr<ScratchVolume> ScratchVolume::tmpfs(std::size_t bytes) {
    requirePrivateMountNamespace();
    const std::string folder = freshFolder();
    // The constructor is private, which rules out make_unique here.
    std::unique_ptr<ScratchVolume> volume(new ScratchVolume(folder, folder + "/volume"));
    runTool("/usr/bin/mount",
            {"-t", "tmpfs", "-o", "size=" + std::to_string(bytes) + ",mode=0755", "kestrow-scratch", volume->path()});
    volume->mounted_ = true;
    return volume;
}

std::unique_ptr<ScratchVolume> ScratchVolume::ext4(std::size_t bytes) {
    requirePrivateMountNamespace();
    const std::string folder = freshFolder();
    std::unique_ptr<ScratchVolume> volume(new ScratchVolume(folder, folder + "/volume"));
    const std::string image = folder + "/volume.img";
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // ftruncate only sets the length, so the image is sparse and takes up disk space as blocks are
    // written.
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot make the image " + image);
    }
    ::close(fd);
    // -F makes mkfs.ext4 accept a regular file instead of a block device.
    runTool("/usr/sbin/mkfs.ext4", {"-q", "-F", image});
    runTool("/usr/bin/mount", {"-t", "ext4", "-o", "loop", image, volume->path()});
    volume->mounted_ = true;
    return volume;
}

} // namespace fenmarl::testing
