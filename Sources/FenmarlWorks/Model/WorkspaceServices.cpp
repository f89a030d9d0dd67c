#include "FenmarlWorks/Model/WorkspaceServices.hpp"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Homebrew/HomebrewProvider.hpp"
#include "FenmarlCore/Stack/Stack.hpp"
#include "FenmarlWorks/Model/LaunchOptions.hpp"
#include "FenmarlWorks/Model/StackFacade.hpp"

namespace fenmarl {
namespace {

// The account's home folder from the user database; HOME only when the account has no entry.
std::string homeDirectory(uid_t user) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "/";
}

} // namespace

WorkspaceServices WorkspaceServices::live(const std::vector<std::string>& arguments, const PlatformPaths& paths) {
    const uid_t user = ::getuid();
    const std::string home = homeDirectory(user);
    // A process whose effective user is root runs as root, whatever its real user.
    const uid_t runsAs = ::geteuid() == 0 ? 0 : user;
    StateStore store(LaunchOptions::stateDirectory(arguments, paths.applicationSupport(home)));
    HomebrewProvider provider(CommandRunner(home, paths), LaunchOptions::brewCache(arguments));
    WorkspaceServices services{
        .facade = std::make_shared<StackFacade>(Stack(std::move(provider), store)),
        .store = store,
        .userID = runsAs,
    };
    return services;
}

} // namespace fenmarl
