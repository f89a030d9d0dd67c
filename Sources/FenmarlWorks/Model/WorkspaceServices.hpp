#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "FenmarlCore/Persistence/StateStore.hpp"
#include "FenmarlWorks/Model/WorkspaceFacade.hpp"
#include "Platform/PlatformPaths.hpp"

namespace fenmarl {

// Everything the model takes from outside, in one place: tests hand it a scripted facade, a state
// store on a temporary folder, a fixed clock or user id.
struct WorkspaceServices {
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // True when the desktop accepted the address.
    using URLOpener = std::function<bool(const std::string&)>;

    // Shared with the model's workers, which may still be inside a call while the model goes away.
    std::shared_ptr<WorkspaceFacade> facade;
    StateStore store;
    Clock now = [] { return std::chrono::system_clock::now(); };
    // The account the process runs as; 0 (root) blocks every changing operation.
    uid_t userID = 0;
    // Hands an address to the desktop's browser (the site use cases open sites with it); the views
    // set it, and without one every address is refused.
    URLOpener openURL;
    // Hands a file or folder path to the desktop: `revealPath` shows it selected in the file viewer,
    // `openPath` opens it with its default application (a folder in the file viewer). The views reach
    // them through the model; without one the request does nothing.
    using PathHandler = std::function<void(const std::string&)>;
    PathHandler revealPath;
    PathHandler openPath;
    // Opens the platform's page where helpers wait for an administrator's approval; true when it
    // opened. Without one the request opens nothing.
    std::function<bool()> openLoginItems;

    // The services of the running application: the state directory and Homebrew cache from the
    // command line (`arguments` with the program path first), the `Stack` over a Homebrew client
    // whose runner works in the account's home folder, the real clock and the process's user id.
    static WorkspaceServices live(const std::vector<std::string>& arguments, const PlatformPaths& paths);
};

} // namespace fenmarl
