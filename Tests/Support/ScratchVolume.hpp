#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace fenmarl::testing {

// A small file system mounted on a fresh folder of the test's own, for what the usual temporary
// folder cannot show: a file system that fills up, or one that keeps file flags. Root only, and only
// inside a private mount namespace (the root stage of the tests), so the mount never reaches the
// machine. Unmounted, and its folder removed, on destruction.
class ScratchVolume {
public:
    // A tmpfs of `bytes` (rounded up to whole pages by the kernel).
    static std::unique_ptr<ScratchVolume> tmpfs(std::size_t bytes);
    // An ext4 file system made by mkfs.ext4 in an image file of `bytes` and loop-mounted.
    // Both throw std::runtime_error with the tool's message when the volume cannot be made.
    static std::unique_ptr<ScratchVolume> ext4(std::size_t bytes);

    // True when this process has a mount namespace other than its parent's (the root stage's
    // wrapper made one just for it), so a mount made now stays private. Both makers refuse to mount
    // anything otherwise.
    static bool privateMountNamespace();

    ~ScratchVolume();
    ScratchVolume(const ScratchVolume&) = delete;
    ScratchVolume& operator=(const ScratchVolume&) = delete;

    // The mount point.
    const std::string& path() const { return mountPoint_; }

private:
    ScratchVolume(std::string folder, std::string mountPoint);

    std::string folder_; // holds the mount point and the image
    std::string mountPoint_;
    bool mounted_ = false;
};

} // namespace fenmarl::testing
