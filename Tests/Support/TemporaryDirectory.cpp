/*
 * Gives tests scratch folders and whole-file reads and writes. A folder lives exactly as long as
 * its object, and its removal ignores errors because a destructor must not throw. The file helpers
 * report failure by throwing, apart from the one that turns it into an empty string.
 */
#include "Support/TemporaryDirectory.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fenmarl::testing {

TemporaryDirectory::TemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/kestrow-test-XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs a writable buffer that ends in a null
    // character.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    // Canonical, so tests may compare it with resolved paths.
    path_ = std::filesystem::canonical(buffer.data()).string();
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // Make everything removable first: tests drop permissions on purpose.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator enters a folder only on the next increment, so the permissions added here
        // already apply when it is opened. Links are left out because the change would reach their
        // target, which may lie outside this folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

std::string writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A missing file and an empty one look the same to the caller, which suits polling a file until
// some text appears.
std::string readFileOrEmpty(const std::string& path) {
    try {
        return readFile(path);
    } catch (const std::exception&) {
        return "";
    }
}

} // namespace fenmarl::testing
