// Selections written into a temporary home and checked by the real zsh and Bash, started as
// interactive login shells on that home, against tools in a Homebrew-style keg layout.

#include "FenmarlCore/CLISelection/CLISelection.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FenmarlCore/Homebrew/ExistingBinary.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// Both markers carry their own line feed, so pieces joined around them remain whole lines.
const std::string start = "# >>> Fenmarl Works PATH >>>\n";
const std::string end = "# <<< Fenmarl Works PATH <<<\n";
// Builds the exact bytes expected in a profile. Single quotes keep the shell from expanding the
// folders, while "$PATH" is expanded at login. The folders stand before the old PATH, so their
// tools are found first.
std::string block(const std::string& folders) {
    return start + "export PATH='" + folders + "':\"$PATH\"\n" + end;
}

// The path is what CLISelection receives as the account shell, and the profile is the file name,
// relative to the home, that this shell should use in a Workbench.
struct Shell {
    const char* title;
    std::string path;
    const char* profile;
};

// The platform's own zsh and Bash, skipped when one is not installed.
std::vector<Shell> shells() {
    const PlatformPaths paths = PlatformPaths::linux("");
    std::vector<Shell> found;
    for (const std::string& path : paths.loginShells) {
        if (!isExecutableFile(path)) {
            continue;
        }
        // Whatever is not named zsh is treated as Bash. Its .bash_profile is the right expectation
        // because a new Workbench home holds no Bash profile, and that name is the default then.
        const bool zsh = fs::path(path).filename() == "zsh";
        found.push_back({zsh ? "zsh" : "bash", path, zsh ? ".zprofile" : ".bash_profile"});
    }
    return found;
}

// lstat reports on a link itself, not its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits, so the result compares directly with values such as 0600.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A folder that doesn't exist counts as empty, which is the state before the first backup. The
// iterator promises no order, so callers should take a particular element only when there is just
// one.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (fs::exists(folder)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().string());
        }
    }
    return names;
}

// A home (with an empty .zshrc, so zsh skips its first-run menu), a state folder, and a native
// Homebrew prefix with PHP and MySQL kegs reached through their opt links.
struct Workbench {
    // Must stay the first member: home and prefix are initialised from it, and members are
    // initialised in the order they are declared.
    TemporaryDirectory folder;
    std::string home = folder / "home";
    std::string prefix = folder / "opt/homebrew";

    // The constructor leaves the login profiles absent, so each test decides whether one exists
    // before the selection runs.
    Workbench() {
        fs::create_directories(home);
        writeFile(home + "/.zshrc", "");
    }

    // A keg "Cellar/<formula>/<version>" with the given tools, linked as "opt/<formula>".
    Installation keg(const std::string& formula, const std::vector<std::string>& tools) const {
        // The list of tools must not be empty, and its first name becomes the installation's
        // executable. For php that is php, with php-config and phpize beside it.
        const std::string cellar = prefix + "/Cellar/" + formula + "/1.0";
        fs::create_directories(cellar + "/bin");
        for (const std::string& tool : tools) {
            testing::writeScript(cellar + "/bin/" + tool, "echo " + tool);
        }
        fs::create_directories(prefix + "/opt");
        // The relative target is resolved from the opt folder, so opt/php leads to Cellar/php/1.0
        // under the same prefix. A second call for the same formula on one bench throws, because
        // the link already exists.
        fs::create_symlink("../Cellar/" + formula + "/1.0", prefix + "/opt/" + formula);
        Installation installation;
        installation.formula = formula;
        installation.providerID = prefix;
        installation.providerName = "Homebrew";
        // The opt path is used in place of the versioned Cellar path, and the expected PATH lines
        // and reports are built from it.
        installation.stableRoot = prefix + "/opt/" + formula;
        installation.executable = installation.stableRoot + "/bin/" + tools.front();
        // No brew file is created at this path. The prefix and the arm64 architecture are there so
        // that the installation passes as a native formula.
        installation.brew = Brew{prefix + "/bin/brew", prefix, "arm64"};
        return installation;
    }
    Installation php() const { return keg("php", {"php", "php-config", "phpize"}); }
    Installation mysql() const { return keg("mysql", {"mysql", "mysqldump"}); }

    // Each call builds a new object on the same home and state folder, so what one selection
    // leaves for the next is what it wrote to disk.
    CLISelection selection(const std::string& shell) const {
        return CLISelection(CommandRunner(home, PlatformPaths::linux(folder.path())), StateStore(folder / "state"),
                            shell);
    }
    std::vector<std::string> backups() const { return filesIn(folder / "state/Backups"); }
};

// The expected location is the opt path, so a report that resolved the link into the Cellar would
// not match.
std::string verifiedLine(const std::string& tool, const Installation& installation) {
    return tool + " \u00b7 Verified at " + installation.stableRoot + "/bin/" + tool;
}

// Runs the whole path from no profile at all: select writes the block, starts the shell and
// returns its findings. A second run then shows that repeating a choice leaves the file alone.
TEST(CLISelectionIntegration, AnAbsentProfileIsCreatedPrivateAndBothGroupsVerify) {
    for (const Shell& shell : shells()) {
        const Workbench bench;
        const Installation php = bench.php();
        const Installation mysql = bench.mysql();
        const CLISelection selection = bench.selection(shell.path);

        const CLIDiagnostic diagnostic = selection.select(php, mysql);

        const std::string profile = bench.home + "/" + shell.profile;
        // PHP's folder comes before MySQL's, and the new file holds nothing besides the block.
        EXPECT_EQ(readFile(profile), block(php.stableRoot + "/bin:" + mysql.stableRoot + "/bin")) << shell.title;
        EXPECT_EQ(modeOf(profile), 0600u) << shell.title;
        // There was no earlier file to keep, so creating a profile takes no backup.
        EXPECT_TRUE(bench.backups().empty()) << shell.title;
        // The whole report is compared, which fixes the order of the lines, PHP tools before MySQL
        // tools, and rules out extra ones.
        EXPECT_EQ(diagnostic.report(), "Checked a fresh interactive login shell (" + shell.path + ").\n" +
                                           verifiedLine("php", php) + "\n" + verifiedLine("php-config", php) + "\n" +
                                           verifiedLine("phpize", php) + "\n" + verifiedLine("mysql", mysql) + "\n" +
                                           verifiedLine("mysqldump", mysql))
            << shell.title;
        EXPECT_TRUE(diagnostic.verified()) << shell.title;
        EXPECT_EQ(diagnostic.resolvedCommands().at("phpize"), php.stableRoot + "/bin/phpize") << shell.title;
        // Three PHP tools and two MySQL tools make five entries, keyed by tool name.
        EXPECT_EQ(diagnostic.resolvedCommands().size(), 5u) << shell.title;

        // The same choice again changes nothing: same file, no backup.
        struct stat before {};
        ASSERT_EQ(::stat(profile.c_str(), &before), 0);
        EXPECT_TRUE(selection.select(php, mysql).verified()) << shell.title;
        struct stat after {};
        ASSERT_EQ(::stat(profile.c_str(), &after), 0);
        // Equal bytes would not reveal a rewrite. A new file renamed over the old one would have
        // another inode number, so an equal number shows that the file was not replaced.
        EXPECT_EQ(after.st_ino, before.st_ino) << shell.title;
        EXPECT_TRUE(bench.backups().empty()) << shell.title;
    }
}

// Two edits follow each other on one profile: the first swaps the old block for a new one, the
// second takes it out. Text on both sides and the file mode must survive both.
TEST(CLISelectionIntegration, ABlockInTheMiddleIsReplacedThenRemovedKeepingEveryOtherByte) {
    for (const Shell& shell : shells()) {
        const Workbench bench;
        const Installation php = bench.php();
        const std::string before = "# my settings\nexport EDITOR=vi\n\n";
        const std::string after = "umask 022\n# no final line feed";
        const std::string original = before + block("/old/php/bin") + after;
        const std::string profile = writeFile(bench.home + "/" + shell.profile, original);
        // 0640 differs from the 0600 given to a new profile, so the later mode checks can tell a
        // kept mode from a default one.
        ASSERT_EQ(::chmod(profile.c_str(), 0640), 0);

        const CLIDiagnostic chosen = bench.selection(shell.path).select(php, std::nullopt);

        EXPECT_EQ(readFile(profile), before + block(php.stableRoot + "/bin") + after) << shell.title;
        EXPECT_EQ(modeOf(profile), 0640u) << shell.title;
        // This has to stop the test on failure, since the lines below call front(), which is
        // undefined on an empty list.
        ASSERT_EQ(bench.backups().size(), 1u) << shell.title;
        EXPECT_TRUE(bench.backups().front().ends_with(std::string("-") + shell.profile)) << bench.backups().front();
        // The backup holds the text from before the edit, old PHP block included.
        EXPECT_EQ(readFile(bench.backups().front()), original) << shell.title;
        // Only PHP was chosen: its tools verify and the MySQL family's lines are plain findings.
        EXPECT_TRUE(chosen.verified()) << chosen.report();
        // This bench has no MySQL keg, and the machine may or may not have its own mysql. The
        // search therefore ends after the tool name and its separator, leaving the rest of the
        // line open.
        EXPECT_NE(chosen.report().find(verifiedLine("phpize", php) + "\nmysql \u00b7 "), std::string::npos)
            << chosen.report();

        // Choosing nothing for both groups is how the block is removed.
        const CLIDiagnostic removed = bench.selection(shell.path).select(std::nullopt, std::nullopt);

        EXPECT_EQ(readFile(profile), before + after) << shell.title;
        EXPECT_EQ(modeOf(profile), 0640u) << shell.title;
        // Removal is an edit too, so it adds a second backup beside the first.
        EXPECT_EQ(bench.backups().size(), 2u) << shell.title;
        // With nothing selected there is nothing to verify, and the result is false even though
        // the shell ran.
        EXPECT_FALSE(removed.verified()) << removed.report();
        EXPECT_EQ(removed.report().find("Verified"), std::string::npos) << removed.report();
    }
}

// A Bash login shell reads the first of .bash_profile, .bash_login and .profile that it finds.
// Creating a .bash_profile here would make it stop reading the user's .profile, so the block must
// go into the existing file.
TEST(CLISelectionIntegration, BashWithOnlyADotProfileGetsTheBlockThere) {
    const Shell bash{"bash", "/bin/bash", ".profile"};
    if (!isExecutableFile(bash.path)) {
        GTEST_SKIP() << "Bash is not installed.";
    }
    const Workbench bench;
    const Installation php = bench.php();
    writeFile(bench.home + "/.profile", "x=1\n");

    EXPECT_TRUE(bench.selection(bash.path).select(php, std::nullopt).verified());
    EXPECT_EQ(readFile(bench.home + "/.profile"), "x=1\n" + block(php.stableRoot + "/bin"));
    EXPECT_FALSE(fs::exists(bench.home + "/.bash_profile"));
}

// An alias and a function named like selected tools win over PATH in the shell, so the tools do
// not verify even though `which` finds the right files.
TEST(CLISelectionIntegration, AnAliasOrFunctionOfASelectedToolIsReported) {
    for (const Shell& shell : shells()) {
        const Workbench bench;
        const Installation php = bench.php();
        const Installation mysql = bench.mysql();
        // One tool of each group is shadowed, php by an alias and mysqldump by a function. They
        // are also the first and last tools reported, which the two report checks below rely on.
        const std::string ownLines = "alias php='echo not-php'\nmysqldump() { echo dump; }\n";
        writeFile(bench.home + "/" + shell.profile,
                  block(php.stableRoot + "/bin:" + mysql.stableRoot + "/bin") + ownLines);

        // The block was written by hand above, so diagnose is called directly and no selection
        // edits the profile first.
        const CLIDiagnostic diagnostic = bench.selection(shell.path).diagnose(php, mysql);

        const std::string aliased = " The shell resolves an alias, function, or missing command.";
        // Expected and found are the same path, because the file lookup is right. The added
        // sentence is what explains the failure.
        EXPECT_NE(diagnostic.report().find("\nphp \u00b7 Expected " + php.stableRoot + "/bin/php. Found " +
                                           php.stableRoot + "/bin/php." + aliased + "\n"),
                  std::string::npos)
            << diagnostic.report();
        EXPECT_TRUE(diagnostic.report().ends_with("\nmysqldump \u00b7 Expected " + mysql.stableRoot +
                                                  "/bin/mysqldump. Found " + mysql.stableRoot + "/bin/mysqldump." +
                                                  aliased))
            << diagnostic.report();
        EXPECT_NE(diagnostic.report().find(verifiedLine("phpize", php)), std::string::npos) << diagnostic.report();
        // The map gives this text in place of a path, so a shadowed tool does not appear as
        // resolved to a file.
        EXPECT_EQ(diagnostic.resolvedCommands().at("php"), "Shell alias or function") << shell.title;
        EXPECT_EQ(diagnostic.resolvedCommands().at("mysqldump"), "Shell alias or function") << shell.title;
        // phpize still verifies, but the overall result needs every selected tool to do so.
        EXPECT_FALSE(diagnostic.verified()) << shell.title;
    }
}

TEST(CLISelectionIntegration, MissingExecutablesAndNoisyStartupFilesAreReadRight) {
    for (const Shell& shell : shells()) {
        const Workbench bench;
        const Installation php = bench.php();
        const Installation mysql = bench.keg("mysql", {"mysql"}); // no mysqldump in this distribution
        // The user's own startup output imitates the script's lines; only the script's last ones count.
        writeFile(bench.home + "/" + shell.profile, "printf '__FM_FOUND__php\\n/nowhere/php\\n/nowhere/php\\n'\n" +
                                                        block(php.stableRoot + "/bin:" + mysql.stableRoot + "/bin"));

        const CLIDiagnostic diagnostic = bench.selection(shell.path).diagnose(php, mysql);

        EXPECT_NE(diagnostic.report().find(verifiedLine("php", php)), std::string::npos) << diagnostic.report();
        // The keg lacks mysqldump, so the line says so and gives no expected or found path.
        EXPECT_TRUE(diagnostic.report().ends_with(
            "\nmysqldump \u00b7 The selected distribution does not provide this executable."))
            << diagnostic.report();
        // A tool missing from the selected keg counts against the result just as a wrong path
        // does.
        EXPECT_FALSE(diagnostic.verified()) << shell.title;
    }
}

TEST(CLISelectionIntegration, AShellThatFailsGivesNoFindings) {
    for (const Shell& shell : shells()) {
        const Workbench bench;
        const Installation php = bench.php();
        // The profile ends the shell with status 3 before the diagnostic can finish, so the
        // expected result is one general message with no line per tool.
        writeFile(bench.home + "/" + shell.profile, "exit 3\n");

        EXPECT_EQ(bench.selection(shell.path).diagnose(php, std::nullopt),
                  CLIDiagnostic("The account\u2019s interactive login shell did not complete the diagnostic.", false))
            << shell.title;
    }
}

} // namespace
} // namespace fenmarl
