// The managed block inside a profile's text, the profile each account shell reads, and every
// refusal that comes before a profile is written or a shell is started.

#include "FenmarlCore/CLISelection/CLISelection.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::messageOf;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

const std::string damaged = "The shell profile contains an incomplete or duplicate Kestrow PATH block.";
const std::string unsafeFolder = "This tool\u2019s bin path cannot be represented safely in PATH.";
const std::string unsupported =
    "Shell PATH editing supports zsh and Bash. The inspector shows the explicit executable paths.";
const std::string notNative = "CLI defaults require an installed native Homebrew formula with a verified opt path.";

// Ends in a line feed like the end marker below. Cases about a block at the very end of a file cut
// that last byte off again.
const std::string start = "# >>> Fenmarl Works PATH >>>\n";
const std::string end = "# <<< Fenmarl Works PATH <<<\n";
// Inserts the folders as given, without escaping. A case with a single quote must pass the escaped
// form itself.
std::string block(const std::string& folders) {
    return start + "export PATH='" + folders + "':\"$PATH\"\n" + end;
}

// An empty list of paths asks for removal. The expected text is the entire document, so a changed
// byte outside the block fails too.
struct DocumentCase {
    const char* title;
    std::string text;
    std::vector<std::string> paths;
    std::string expected;
};

TEST(CLISelectionDocument, SetsReplacesOrRemovesOnlyTheManagedLines) {
    const std::string php = "/opt/homebrew/opt/php/bin";
    const std::string mysql = "/opt/homebrew/opt/mysql/bin";
    // Names another PHP folder than the one being set, so a block left unreplaced would show.
    const std::string old = block("/opt/homebrew/opt/php@8.1/bin");
    const std::string before = "export EDITOR=vi\n\n# mine\n";
    // A CR LF, a tab and a missing final line feed are in here to show that the surrounding text
    // is not normalised.
    const std::string after = "alias ll='ls -l'\r\n\tumask 022";
    // A block is appended on a line of its own: "x=1" first gains a line feed, "x=1\n" does not. A
    // block that ended the file without a line feed is replaced by one that also lacks it, which
    // is why both sides of that case drop one byte.
    const DocumentCase cases[] = {
        {"empty profile", "", {php}, block(php)},
        {"both groups, PHP first", "", {php, mysql}, block(php + ":" + mysql)},
        {"appended after a final line feed", "x=1\n", {php}, "x=1\n" + block(php)},
        {"a line feed added first", "x=1", {php}, "x=1\n" + block(php)},
        {"replaced in the middle, no final line feed kept", before + old + after, {php}, before + block(php) + after},
        {"replaced in the middle, final line feed kept", before + old + "x\n", {php}, before + block(php) + "x\n"},
        {"replaced at the very end without a line feed",
         before + old.substr(0, old.size() - 1),
         {mysql},
         before + block(mysql).substr(0, block(mysql).size() - 1)},
        {"removed", before + old + after, {}, before + after},
        // Every byte outside the block stays, the line feed that ends the line above it included.
        {"removed at the very end without a line feed",
         "export EDITOR=vi\n" + old.substr(0, old.size() - 1),
         {},
         "export EDITOR=vi\n"},
        {"removed at the very end after a CR LF", "a\r\n" + old.substr(0, old.size() - 1), {}, "a\r\n"},
        {"removed when it is the whole text without a line feed", old.substr(0, old.size() - 1), {}, ""},
        {"nothing to remove", before + after, {}, before + after},
        {"a marker with a trailing space is text",
         "# >>> Fenmarl Works PATH >>> \n",
         {},
         "# >>> Fenmarl Works PATH >>> \n"},
        {"single quotes escaped", "", {"/Users/o'neil/bin"}, block("/Users/o'\\''neil/bin")},
    };
    for (const DocumentCase& item : cases) {
        EXPECT_EQ(CLISelection::document(item.text, item.paths), item.expected) << item.title;
    }
}

// Checks both refusals and their order: the markers already in the text are examined before the
// new folders.
TEST(CLISelectionDocument, RefusesDamagedMarkersBeforeUnsafeFolders) {
    const std::string good = "/opt/homebrew/opt/php/bin";
    // The trailing space makes this ordinary text, so in the case that uses it the end marker
    // stands alone.
    const std::string spacedStart = "# >>> Fenmarl Works PATH >>> \n";
    // A block is accepted when exactly one start marker is followed by one end marker. Two
    // complete blocks are refused as well, and so are doubled markers when the request is a
    // removal.
    const std::vector<std::pair<std::string, std::vector<std::string>>> refusedAsDamaged = {
        {end, {good}},
        {start, {good}},
        {spacedStart + "x\n" + end, {good}},
        {start + start + end + end, {}},
        {block(good) + block(good), {good}},
        {end + "x\n" + start, {good}},
        {end + start, {"relative/bin"}}, // the damaged block wins over the bad folder
    };
    for (const auto& [text, paths] : refusedAsDamaged) {
        EXPECT_EQ(messageOf([&] { CLISelection::document(text, paths); }), damaged) << text;
    }
    // PATH separates folders with colons, so "/opt/a:b/bin" would be read as "/opt/a" and "b/bin".
    // An empty entry stands for the current folder, and a line feed would split the export line.
    for (const std::string& folder :
         {std::string("relative/bin"), std::string(""), std::string("/opt/a:b/bin"), std::string("/opt/a\nb/bin")}) {
        // A good folder comes first, so the check has to look beyond the first entry.
        EXPECT_EQ(messageOf([&] { CLISelection::document("x\n", {good, folder}); }), unsafeFolder) << folder;
    }
}

// A runner whose home is a temporary folder and whose every run is counted.
struct Account {
    // Declared before home, whose initial value is built from it.
    TemporaryDirectory folder;
    std::string home = folder / "home";
    // Shared with the observers, which keep their own pointer. The counter therefore outlives any
    // one selection, and a const method can still add to it.
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);

    // Creates an empty home. Tests add the profiles they need, so a file found there later came
    // from the test or from the selection.
    explicit Account(PlatformPaths paths = PlatformPaths::linux("")) {
        fs::create_directory(home);
        paths_ = std::move(paths);
    }

    // The observer captures a copy of the pointer and not the Account itself, so selections made
    // from one Account add to the same count.
    CLISelection selection(const std::string& shell) const {
        const CommandRunner runner =
            CommandRunner(home, paths_).withObserver([runs = runs](const CommandCall&) { ++*runs; });
        return CLISelection(runner, StateStore(folder / "state"), shell);
    }

    // An empty folder does not count, so creating the folder without storing a backup in it still
    // gives false.
    bool backupsTaken() const {
        const std::string backups = folder / "state/Backups";
        return fs::exists(backups) && !fs::is_empty(backups);
    }

private:
    PlatformPaths paths_;
};

// For Bash the first existing name of .bash_profile, .bash_login and .profile wins, and with none
// present it is .bash_profile. The zsh answer stays .zprofile whatever Bash files exist.
TEST(CLISelectionProfile, FollowsTheAccountShellTable) {
    struct Row {
        std::vector<const char*> existing;
        const char* expected;
    };
    const Row bashRows[] = {
        {{}, ".bash_profile"},
        {{".profile"}, ".profile"},
        {{".bash_login", ".profile"}, ".bash_login"},
        {{".bash_profile", ".bash_login", ".profile"}, ".bash_profile"},
    };
    // The exact paths of each platform's shells; the same shell anywhere else is not accepted.
    for (const PlatformPaths& paths : {PlatformPaths::macOS(), PlatformPaths::linux("")}) {
        // Relies on the order of loginShells, zsh first and Bash second. The shells need not be
        // installed, because asking for the profile starts nothing, so the macOS paths can be
        // checked on Linux.
        const std::string zsh = paths.loginShells.at(0);
        const std::string bash = paths.loginShells.at(1);
        for (const Row& row : bashRows) {
            // A new home for each row keeps files of an earlier row from deciding a later one.
            const Account account(paths);
            for (const char* name : row.existing) {
                writeFile(account.home + "/" + name, "");
            }
            EXPECT_EQ(account.selection(bash).profile(), account.home + "/" + row.expected) << row.expected;
            EXPECT_EQ(account.selection(zsh).profile(), account.home + "/.zprofile");
        }
        const Account account(paths);
        // The whole string must match: a trailing space, a bare name or another folder is enough
        // for a refusal.
        for (const std::string& other : {std::string(""), std::string("/bin/sh"), std::string("/usr/local/bin/zsh"),
                                         std::string("/opt/homebrew/bin/bash"), zsh + " ", std::string("zsh")}) {
            EXPECT_EQ(messageOf([&] { account.selection(other).profile(); }), unsupported) << other;
        }
    }
}

// The link counts once its target exists. The first call falls through to .profile, and after the
// target is written the same link is chosen. The returned path is that of the link, not of its
// target.
TEST(CLISelectionProfile, BashFindsALinkedProfileButNotADanglingLink) {
    const Account account;
    fs::create_symlink(account.home + "/elsewhere", account.home + "/.bash_profile");
    writeFile(account.home + "/.profile", "");
    EXPECT_EQ(account.selection("/bin/bash").profile(), account.home + "/.profile");
    writeFile(account.home + "/elsewhere", "");
    EXPECT_EQ(account.selection("/bin/bash").profile(), account.home + "/.bash_profile");
}

// Describes an installation without creating any file. That is enough here because these tests
// expect a refusal before a tool would be looked up or run.
Installation nativeFormula(const std::string& prefix, const std::string& formula, const std::string& tool) {
    Installation installation;
    installation.formula = formula;
    installation.providerID = prefix;
    installation.stableRoot = prefix + "/opt/" + formula;
    installation.executable = installation.stableRoot + "/bin/" + tool;
    installation.brew = Brew{prefix + "/bin/brew", prefix, "arm64"};
    return installation;
}

TEST(CLISelectionSelect, RefusesInstallationsThatAreNotNativeOptRootedFormulae) {
    const Account account;
    const std::string prefix = "/opt/homebrew";
    const Installation good = nativeFormula(prefix, "php", "php");
    // Six copies of a valid installation each get one fault below, so every refusal can be traced
    // to a single field.
    std::vector<Installation> bad(6, good);
    bad[0].brew.reset();
    bad[1].brew->architecture = "x86_64";
    bad[2].executable.reset();
    bad[3].stableRoot = prefix + "/Cellar/php/8.3.1";
    // "/opt/homebrew/optional/php" begins with the same characters as "/opt/homebrew/opt", so the
    // check has to compare up to the slash after opt.
    bad[4].stableRoot = prefix + "/optional/php";
    // A well-formed opt path, but under another prefix than the one its brew reports.
    bad[5].stableRoot = "/usr/local/opt/php";
    for (const Installation& installation : bad) {
        // The bad installation is tried as the second choice beside a good PHP, then as the first
        // choice alone. One good half must not let the other through or get a profile written.
        EXPECT_EQ(messageOf([&] { account.selection("/bin/bash").select(good, installation); }), notNative);
        EXPECT_EQ(messageOf([&] { account.selection("/bin/bash").select(installation, std::nullopt); }), notNative);
    }
    EXPECT_FALSE(fs::exists(account.home + "/.bash_profile"));
    EXPECT_EQ(*account.runs, 0);
}

// Every refusal leaves the profile's bytes as they were, takes no backup and starts no shell.
TEST(CLISelectionSelect, RefusedProfilesStayUntouched) {
    const Installation php = nativeFormula("/opt/homebrew", "php", "php");
    const std::string text = "x=1\n" + block("/old/bin");
    struct Row {
        const char* title;
        std::string contents;
        std::string expected;
    };
    // The first three rows break the block rules, and the last holds bytes that cannot occur in
    // UTF-8 text.
    const Row rows[] = {
        {"only an end marker", "x=1\n" + end, damaged},
        {"two blocks", text + text, damaged},
        {"end above start", end + start, damaged},
        {"not UTF-8", "x=\xff\xfe\n", "The login profile is not UTF-8."},
    };
    for (const Row& row : rows) {
        // A new account for each row makes the backup check and the run count belong to that row
        // alone.
        const Account account;
        const std::string profile = writeFile(account.home + "/.zprofile", row.contents);
        // zsh need not be installed at this path, because the refusal comes before a shell would
        // be started.
        EXPECT_EQ(messageOf([&] { account.selection("/usr/bin/zsh").select(php, std::nullopt); }), row.expected)
            << row.title;
        EXPECT_EQ(readFile(profile), row.contents) << row.title;
        EXPECT_FALSE(account.backupsTaken()) << row.title;
        EXPECT_EQ(*account.runs, 0) << row.title;
    }
}

// Finding a profile accepts a link, but opening it for an edit does not follow one. The file
// behind the link must keep its text.
TEST(CLISelectionSelect, DoesNotFollowALinkedProfile) {
    const Installation php = nativeFormula("/opt/homebrew", "php", "php");
    const Account account;
    const std::string dotfile = writeFile(account.folder / "dotfiles-zprofile", "x=1\n");
    fs::create_symlink(dotfile, account.home + "/.zprofile");
    const std::string message = messageOf([&] { account.selection("/usr/bin/zsh").select(php, std::nullopt); });
    // rfind from position 0 tests for a prefix. The rest of the message is left out of the
    // comparison.
    EXPECT_EQ(message.rfind("Open failed for " + account.home + "/.zprofile. ", 0), 0u) << message;
    EXPECT_EQ(readFile(dotfile), "x=1\n");
    // Writing a new file over this name would turn the link into a regular file, so the link
    // itself is checked as well as its target.
    EXPECT_TRUE(fs::is_symlink(account.home + "/.zprofile"));
    EXPECT_FALSE(account.backupsTaken());
    EXPECT_EQ(*account.runs, 0);
}

// The two calls differ on purpose: select throws for an unsupported shell, while diagnose returns
// an unverified result with a message.
TEST(CLISelectionSelect, AnUnsupportedShellIsRefusedAndItsDiagnosisStartsNothing) {
    const Installation php = nativeFormula("/opt/homebrew", "php", "php");
    const Account account;
    for (const std::string& shell : {std::string(""), std::string("/usr/local/bin/bash"), std::string("/bin/sh")}) {
        const CLISelection selection = account.selection(shell);
        EXPECT_EQ(messageOf([&] { selection.select(php, std::nullopt); }), unsupported) << shell;
        EXPECT_EQ(selection.diagnose(php, std::nullopt),
                  CLIDiagnostic("The account shell is unsupported for login diagnostics.", false))
            << shell;
    }
    // The home began empty, so this shows that no profile was created under any name.
    EXPECT_TRUE(fs::is_empty(account.home));
    EXPECT_EQ(*account.runs, 0);
}

TEST(CLISelectionInit, ReadsTheRealUsersShellOnlyWhenNoneIsGiven) {
    const Account account;
    const CommandRunner runner(account.home, PlatformPaths::linux(""));
    // The constructor keeps a given shell as it is, even one that is not in the platform's list.
    EXPECT_EQ(CLISelection(runner, StateStore(account.folder / "state"), "/opt/x/zsh").accountShell, "/opt/x/zsh");
    const std::string own = CLISelection(runner, StateStore(account.folder / "state")).accountShell;
    // The answer depends on the account running the test, so it may be empty or an absolute path,
    // and no particular shell is expected.
    EXPECT_TRUE(own.empty() || own.front() == '/') << own;
}

} // namespace
} // namespace fenmarl
