#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// The application's two command-line options, "--state-directory" and "--brew-cache", each followed
// by an absolute folder.
struct LaunchOptions {
    // The value of option `name` in `arguments` (the program path included): only its first
    // occurrence counts, and only when the next element begins with "/". A relative value, a missing
    // one, or a later repetition yields none; there is no "--name=value" form.
    static std::optional<std::string> override(const std::vector<std::string>& arguments, std::string_view name);

    // The option's value, else "Fenmarl Works" in the user's application data folder.
    static std::string stateDirectory(const std::vector<std::string>& arguments, const std::string& applicationSupport);

    // Homebrew's download cache, when the command line names one.
    static std::optional<std::string> brewCache(const std::vector<std::string>& arguments);
};

} // namespace fenmarl
