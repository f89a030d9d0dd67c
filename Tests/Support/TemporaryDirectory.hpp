#pragma once

#include <string>

namespace fenmarl::testing {

// A fresh folder under the system's temporary directory, removed with everything in it on destruction.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return path_; }
    // `path()` joined with a relative name.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes a whole file (creating or truncating it) and returns its path; throws on failure.
std::string writeFile(const std::string& path, const std::string& contents);
// Reads a whole file; throws on failure.
std::string readFile(const std::string& path);
// Reads a whole file, or gives "" when it cannot be read (a log a program has not written yet).
std::string readFileOrEmpty(const std::string& path);

} // namespace fenmarl::testing
