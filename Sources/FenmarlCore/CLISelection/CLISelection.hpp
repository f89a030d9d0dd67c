#pragma once

#include <optional>
#include <string>
#include <vector>

#include "FenmarlCore/CLISelection/CLIDiagnostic.hpp"
#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"

namespace fenmarl {

// Puts the chosen Homebrew PHP and MySQL-family installations first on the terminal's PATH by
// owning one three-line block in the login profile of the account's shell (zsh or Bash), and checks
// the outcome in a fresh interactive login shell. Nothing else in the profile is ever changed; the
// old profile is backed up before it is replaced, nothing is written when the text would not
// change, and a profile whose block is damaged is refused rather than repaired by guesswork.
// Built afresh for each operation; holds nothing but its three fields.
struct CLISelection {
    static constexpr const char* startMarker = "# >>> Fenmarl Works PATH >>>";
    static constexpr const char* endMarker = "# <<< Fenmarl Works PATH <<<";

    // Runs the diagnostic shell; its home is where the profile lives.
    CommandRunner runner;
    // Keeps the backup of a profile before it is replaced.
    StateStore store;
    // Absolute path of the account's login shell; empty when it could not be read. Only the exact
    // login-shell paths of the runner's platform (`PlatformPaths::loginShells`) are supported.
    std::string accountShell;

    // Without `shell`, the login shell of the real user from the user database (empty when the
    // account or its shell field is missing). A given shell is kept as it is.
    CLISelection(CommandRunner runner, StateStore store, std::optional<std::string> shell = std::nullopt);

    // The profile that `select` edits and the login shell reads: "<home>/.zprofile" for zsh; for
    // Bash the first of ".bash_profile", ".bash_login", ".profile" that exists (links followed),
    // ".bash_profile" when none does. Throws "Shell PATH editing supports macOS zsh and Bash. The
    // inspector shows the explicit executable paths." for any other shell, an empty one included.
    std::string profile() const;

    // The profile text with the managed block set to `paths` (PHP's folder first), or removed when
    // `paths` is empty. An existing block is replaced where it stands, a new one goes at the end, and
    // every byte outside the block is kept. Refuses "The shell profile contains an incomplete or
    // duplicate Kestrow PATH block." when the markers are unbalanced, repeated or out of order, then
    // "This tool’s bin path cannot be represented safely in PATH." for a folder that is not absolute
    // or holds ":" or a line feed. Pure: touches no file.
    static std::string document(const std::string& text, const std::vector<std::string>& paths);

    // Writes, replaces or removes the managed block for the given installations (absent: no choice
    // for that group), then returns `diagnose` for the same two. Each installation must be a native
    // Homebrew one with an executable and an opt-rooted stable root ("CLI defaults require an
    // installed native Homebrew formula with a verified opt path."). The profile must be a regular,
    // single-link file of the running user (a link is not followed; another owner's file is refused
    // with "The login profile belongs to another user. Review its owner at <path>.") and UTF-8 ("The
    // login profile is not UTF-8."). When the text changes, an existing profile goes to the backups
    // first (labelled with its file name) and keeps its owner, group and mode; a new one gets mode
    // 0600. The replacement is refused when the profile changed after it was read. On any failure
    // the profile is unchanged.
    CLIDiagnostic select(const std::optional<Installation>& php, const std::optional<Installation>& mysql) const;

    // Runs "<accountShell> -ilc <script>" in the home folder with ZDOTDIR set to it (8 seconds,
    // 2,000,000 bytes) and compares what `command -v` and `/usr/bin/which` find for php, php-config,
    // phpize, mysql and mysqldump with "<stableRoot>/bin/<tool>" of the selected installations.
    // Never throws: an unsupported shell (no process is started) or a shell that fails, times out or
    // floods its output is a diagnostic that is not verified.
    CLIDiagnostic diagnose(const std::optional<Installation>& php, const std::optional<Installation>& mysql) const;
};

} // namespace fenmarl
