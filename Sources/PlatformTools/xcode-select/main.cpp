// xcode-select: answers "xcode-select -p" (or --print-path) of the target platform, whose success
// tells that the build tools Homebrew needs are installed. Here those are a C compiler (cc) and make
// on the search path: with both it prints the developer folder and exits 0, as the real tool does
// with its Command Line Tools; without either it prints the real tool's error and exits 2. Any
// other use prints the usage and exits 64.

#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr int usageStatus = 64;
constexpr int missingStatus = 2;
constexpr const char* developerFolder = "/Library/Developer/CommandLineTools";

bool executableFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Whether `name` is an executable file in one of the folders of PATH.
bool onSearchPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path == nullptr ? std::string_view() : std::string_view(path);
    while (!folders.empty()) {
        const std::size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        if (!folder.empty() && executableFile(std::string(folder) + "/" + std::string(name))) {
            return true;
        }
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view option = argc == 2 ? std::string_view(argv[1]) : std::string_view();
    if (option != "-p" && option != "--print-path") {
        std::cerr << "Usage: xcode-select -p\n";
        return usageStatus;
    }
    if (!onSearchPath("cc") || !onSearchPath("make")) {
        std::cerr << "xcode-select: error: unable to get active developer directory. Install a C compiler and make.\n";
        return missingStatus;
    }
    std::cout << developerFolder << "\n";
    return 0;
}
