/*
 * Assembles a root-owned application folder in a temporary directory from what the build produced.
 * The constructor creates and opens the folders first, then copies in the helpers, their property
 * lists, the main program and the resources. Programs and property lists go through one install
 * routine that fixes owner and mode, and a later replacement of a helper uses the same routine.
 * Changing owners needs root, and a failure to do so throws.
 */
#include "Support/HelperBundle.hpp"

#include "Support/BundledApplication.hpp"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl::testing {

namespace fs = std::filesystem;

namespace {

// Ties a helper's file name inside the bundle to the name the build gives it and to its property
// list.
struct BundledHelper {
    const char* executable;
    const char* build;
    const char* plist;
};

constexpr BundledHelper helpers[] = {
    {"FenmarlHostnameHelper", "hostname-helper", "fenmarl.workspace.manager.hostnames.plist"},
    {"FenmarlHTTPHelper", "http-helper", "fenmarl.workspace.manager.http.plist"},
    {"FenmarlHTTPSHelper", "https-helper", "fenmarl.workspace.manager.https.plist"},
};

// Overwrites an existing target, which replaceHelper relies on. The mode is set explicitly, so it
// depends neither on the source file nor on the umask.
void install(const std::string& from, const std::string& to, mode_t mode) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    if (::chown(to.c_str(), 0, 0) != 0 || ::chmod(to.c_str(), mode) != 0) {
        throw std::runtime_error("Cannot make " + to + " root's");
    }
}

} // namespace

void ensureForwarderAccount() {
    // Looking the account up first makes repeated calls harmless, since useradd fails for a name
    // that exists.
    if (::getpwnam("_www") != nullptr) {
        return;
    }
    if (std::system("useradd --system --no-create-home --shell /usr/sbin/nologin _www") != 0) {
        throw std::runtime_error("Cannot add the account _www to the private /etc");
    }
}

HelperBundle::HelperBundle() : path_(folder_ / "Kestrow.app") {
    const std::string builtBundle = std::string(FENMARL_BUILD_DIR) + "/Kestrow.app";
    for (const char* folder : {"", "/Contents", "/Contents/MacOS", "/Contents/Library",
                                     "/Contents/Library/LaunchDaemons"}) {
        fs::create_directories(path_ + folder);
    }
    // Every folder on the way must be open to the helpers' accounts.
    for (const std::string& folder : {folder_.path(), path_, path_ + "/Contents", path_ + "/Contents/MacOS",
                                     path_ + "/Contents/Library", path_ + "/Contents/Library/LaunchDaemons"}) {
        // create_directories leaves the mode to the umask, so it is set here.
        if (::chown(folder.c_str(), 0, 0) != 0 || ::chmod(folder.c_str(), 0755) != 0) {
            throw std::runtime_error("Cannot open " + folder + " to the helpers");
        }
    }
    for (const auto& helper : helpers) {
        const std::string build = std::string(FENMARL_TEST_CHILDREN) + "/" + helper.build;
        // A helper or property list that was not built is left out without an error. The main
        // program below has no such check, so its absence throws.
        if (fs::exists(build)) {
            install(build, path_ + "/Contents/MacOS/" + helper.executable, 0755);
        }
        const std::string plist = builtBundle + "/Contents/Library/LaunchDaemons/" + helper.plist;
        if (fs::exists(plist)) {
            install(plist, path_ + "/Contents/Library/LaunchDaemons/" + helper.plist, 0644);
        }
    }
    // The main program, whose team the helpers must share: the registry built as the application.
    install(std::string(FENMARL_TEST_CHILDREN) + "/helper-registry", path_ + "/Contents/MacOS/Kestrow", 0755);
    // The brand marks and the menu-bar picture, root's like the rest of the copy.
    copyBundleResources(path_);
    // The iterator yields what lies inside the folder but not the folder itself, which is why that
    // gets its own chown afterwards.
    for (const auto& entry : fs::recursive_directory_iterator(path_ + "/Contents/Resources")) {
        if (::chown(entry.path().c_str(), 0, 0) != 0) {
            throw std::runtime_error("Cannot make " + entry.path().string() + " root's");
        }
    }
    if (::chown((path_ + "/Contents/Resources").c_str(), 0, 0) != 0) {
        throw std::runtime_error("Cannot make the bundle's resources root's");
    }
}

void HelperBundle::replaceHelper(const std::string& executable, const std::string& build) const {
    // The name is not checked against the table of helpers: an unknown one adds a file instead of
    // replacing one.
    install(std::string(FENMARL_TEST_CHILDREN) + "/" + build, path_ + "/Contents/MacOS/" + executable, 0755);
}

} // namespace fenmarl::testing
