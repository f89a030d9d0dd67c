/*
 * Turns a choice of PHP and MySQL installations into an edit of the login profile, then reports
 * what a fresh shell finds. Control runs through select: it fixes the profile path, derives one
 * bin folder per chosen installation, reads the file, has document compute the new text, then
 * backs up and writes. The checks on shell, installation, owner, encoding and markers precede the
 * backup, so a refusal by one of them leaves the disk untouched.
 */
#include "FenmarlCore/CLISelection/CLISelection.hpp"

#include <filesystem>
#include <utility>

#include <pwd.h>
#include <unistd.h>

#include "FenmarlCore/CLISelection/LoginShell.hpp"
#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Homebrew/ExistingBinary.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Unicode/Text.hpp"
#include "Platform/PlatformWords.hpp"

namespace fenmarl {

namespace {

constexpr const char* unsupportedShell =
    "Shell PATH editing supports macOS zsh and Bash. The inspector shows the explicit executable paths.";
constexpr const char* unverifiedInstallation =
    "CLI defaults require an installed native Homebrew formula with a verified opt path.";
constexpr const char* notUTF8 = "The login profile is not UTF-8.";

constexpr std::uint16_t newProfileMode = 0600;

std::string accountLoginShell() {
    std::vector<char> buffer(16 * 1024);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
        result->pw_shell == nullptr) {
        return {};
    }
    // The field points into buffer, so it is copied into the returned string before buffer is
    // freed.
    return result->pw_shell;
}

// The folder of the installation's executable, once the installation is known to be a native
// Homebrew formula reached through its opt link.
std::string binFolder(const Installation& installation) {
    const std::optional<Brew>& brew = installation.brew;
    // With the prefix /opt/homebrew, a stable root of /opt/homebrew/opt/php passes, while one
    // under /opt/homebrew/Cellar is refused.
    if (!brew || !brew->native() || !installation.executable ||
        !installation.stableRoot.starts_with(brew->prefix + "/opt/")) {
        throw FenmarlError(unverifiedInstallation);
    }
    return std::filesystem::path(*installation.executable).parent_path().string();
}

} // namespace

CLISelection::CLISelection(CommandRunner runner, StateStore store, std::optional<std::string> shell)
    : runner(std::move(runner)), store(std::move(store)),
      accountShell(shell ? std::move(*shell) : accountLoginShell()) {}

std::string CLISelection::profile() const {
    const std::optional<LoginShell> shell = loginShell(accountShell, runner.paths());
    if (!shell) {
        throw FenmarlError(onThisPlatform(unsupportedShell));
    }
    const std::string home = runner.home();
    if (*shell == LoginShell::zsh) {
        return home + "/.zprofile";
    }
    // Bash reads the first of these that exists and ignores the others.
    for (const char* name : {".bash_profile", ".bash_login", ".profile"}) {
        const std::string candidate = home + "/" + name;
        // An existing lower-ranked file must win over creating .bash_profile: once that exists,
        // Bash would stop reading the user's .profile.
        if (existsOnDisk(candidate)) {
            return candidate;
        }
    }
    return home + "/.bash_profile";
}

CLIDiagnostic CLISelection::select(const std::optional<Installation>& php,
                                   const std::optional<Installation>& mysql) const {
    const std::string path = profile();

    std::vector<std::string> folders;
    // PHP comes first because document keeps this order in PATH, where the earlier folder wins.
    // With neither chosen, folders stays empty and document removes the block.
    for (const std::optional<Installation>* installation : {&php, &mysql}) {
        if (*installation) {
            folders.push_back(binFolder(**installation));
        }
    }

    const std::optional<FileImage> image = FileImage::read(path);
    // The profile runs in every login shell of the account: another account's file is not ours to
    // rewrite, and for root it would mean handing that account's shell our text.
    if (image && image->owner != ::geteuid()) {
        throw FenmarlError("The login profile belongs to another user. Review its owner at " + path + ".");
    }
    const std::string old = image ? image->data : std::string();
    // Text that decoding alters was malformed, and rewriting it could damage bytes outside the
    // block.
    if (text::decodeUTF8(old) != old) {
        throw FenmarlError(notUTF8);
    }

    const std::string updated = document(old, folders);
    if (updated != old) {
        // The backup comes first, so an exception from it leaves the profile unwritten. A profile
        // that did not exist has nothing to back up.
        if (image) {
            store.backup(image->data, std::filesystem::path(path).filename().string());
        }
        FileImage::write(updated, path, image, newProfileMode);
    }
    return diagnose(php, mysql);
}

} // namespace fenmarl
