/*
 * Matches the account's shell path exactly against the platform's list, then takes the kind from
 * the file name; no match, or another name such as fish, gives nullopt.
 */
#include "FenmarlCore/CLISelection/LoginShell.hpp"

#include <filesystem>

namespace fenmarl {

std::optional<LoginShell> loginShell(const std::string& accountShell, const PlatformPaths& paths) {
    for (const std::string& shell : paths.loginShells) {
        if (shell != accountShell) {
            continue;
        }
        const std::string name = std::filesystem::path(shell).filename().string();
        if (name == "zsh") {
            return LoginShell::zsh;
        }
        if (name == "bash") {
            return LoginShell::bash;
        }
    }
    return std::nullopt;
}

} // namespace fenmarl
