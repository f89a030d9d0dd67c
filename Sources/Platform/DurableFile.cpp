/*
 * Writes the new content to a temporary file, flushes it with fsync and only then renames it over
 * the target; the first step that fails skips the later ones.
 */
#include "Platform/DurableFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fenmarl {

int replaceFileDurably(const std::string& stageTemplate, const std::string& path, const std::string& bytes,
                       mode_t mode) {
    // mkostemp writes the name it picks into its argument, so it needs a writable copy that ends
    // in NUL.
    std::vector<char> name(stageTemplate.begin(), stageTemplate.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const std::string staged = name.data();
    std::size_t written = 0;
    bool ok = ::fchmod(fd, mode) == 0;
    while (ok && written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        ok = count > 0;
        written += ok ? static_cast<std::size_t>(count) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    // Saved at once, because close may overwrite errno before the cause is chosen below.
    const int error = errno;
    ::close(fd);
    if (!ok || ::rename(staged.c_str(), path.c_str()) != 0) {
        const int cause = ok ? errno : error;
        ::unlink(staged.c_str());
        return cause;
    }
    return 0;
}

} // namespace fenmarl
