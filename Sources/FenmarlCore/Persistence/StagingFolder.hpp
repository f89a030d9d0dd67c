#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace fenmarl {

// A private folder where something is built before it is published: removed with everything in it
// on every way out, ignoring any error; after a publish by rename only what stayed behind is left.
class StagingFolder {
public:
    explicit StagingFolder(std::string path) : path_(std::move(path)) {}
    ~StagingFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace fenmarl
