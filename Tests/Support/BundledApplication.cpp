/*
 * Lays out a copy of the build's application bundle in a test's folder with a driver as its main
 * executable, or refreshes only the resources of a bundle.
 */
#include "Support/BundledApplication.hpp"

#include <filesystem>

namespace fenmarl::testing {

namespace fs = std::filesystem;

namespace {

const std::string builtBundle = std::string(FENMARL_BUILD_DIR) + "/Kestrow.app";

} // namespace

std::string bundledApplication(const std::string& program, const std::string& folder) {
    const std::string bundle = folder + "/Kestrow.app";
    fs::create_directories(bundle);
    fs::copy(builtBundle, bundle, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const std::string application = bundle + "/Contents/MacOS/Kestrow";
    fs::create_directories(bundle + "/Contents/MacOS");
    // Has to follow the copy of the bundle, which overwrites existing files and would put the
    // build's own executable back over the driver.
    fs::copy_file(program, application, fs::copy_options::overwrite_existing);
    return application;
}

void copyBundleResources(const std::string& bundle) {
    fs::create_directories(bundle + "/Contents/Resources");
    fs::copy(builtBundle + "/Contents/Resources", bundle + "/Contents/Resources",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

} // namespace fenmarl::testing
