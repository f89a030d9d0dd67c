/*
 * Checks discovery on stacks built from small shell scripts under a temporary root, so that
 * versions and architectures depend on the fixture alone. Each fixture test lays out files first,
 * then builds a subject, and asks it either for candidates, the places it would look, or for an
 * inventory, what it found there. Progress items and observed commands are gathered under a mutex
 * because probes run at the same time, and are read once the inventory has returned. The tests
 * without the fixture cover the fixed list of locations and the rules that turn tool output into
 * versions, distributions and architectures.
 */
#include "FenmarlCore/External/ExternalDiscovery.hpp"

#include "FenmarlCore/Command/Patterns.hpp"

#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>

namespace fenmarl {
namespace {

using testing::TemporaryDirectory;
namespace fs = std::filesystem;

// Creates the parent folders first, so a test can name a deep path in an empty root. The returned
// path can be used directly as a program, as `paths.file` does.
std::string script(const std::string& path, const std::string& body) {
    fs::create_directories(fs::path(path).parent_path());
    return testing::writeScript(path, body);
}

// Unlike `script`, this leaves the file without execute permission, so it serves both for
// configuration files and for a program that must not count as installed.
void touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    testing::writeFile(path, "# configuration\n");
}

// Progress items in arrival order, collected from whatever thread reports them.
struct ProgressLog {
    std::mutex mutex;
    std::vector<DiscoveryActivity> items;

    // The callback holds a pointer to this log, so the log must outlive each inventory that
    // reports to it.
    DiscoveryProgress callback() {
        return [this](const DiscoveryActivity& item) {
            std::lock_guard lock(mutex);
            items.push_back(item);
        };
    }
};

// A platform root holding only what a test lays out. The system's own Python and Perl are moved under
// the root too, so the result depends on the fixture alone; a scripted `file` answers by target name.
class ExternalDiscoveryTest : public ::testing::Test {
protected:
    TemporaryDirectory root;
    // Built from `root`, so it must stay declared after it: members are initialised in declaration
    // order.
    PlatformPaths paths = PlatformPaths::linux(root.path());

    void SetUp() override {
        paths.systemPython = root / "usr/bin/python3";
        paths.systemPerl = root / "usr/bin/perl";
        // The first argument must be -b, or the script exits with 64 and describes nothing. The
        // patterns match the end of the target path, so *php8.3.1 answers only if the link
        // opt/local/bin/php was resolved beforehand. Targets not listed count as shell scripts,
        // which have no architecture word.
        paths.file = script(root / "tools/file", R"([ "$1" = "-b" ] || exit 64
case "$2" in
  *php8.3.1) echo 'Mach-O universal binary with 2 architectures: [x86_64:Mach-O 64-bit executable x86_64] [arm64]' ;;
  *sbin/nginx) echo 'ELF 64-bit LSB pie executable, ARM aarch64, version 1 (SYSV), dynamically linked' ;;
  *xamppfiles/bin/mysql) echo 'ELF 64-bit LSB pie executable, x86-64, version 1 (SYSV), interpreter /lib64/ld-linux-x86-64.so.2' ;;
  *) echo 'POSIX shell script, ASCII text executable' ;;
esac
)");
    }

    // Builds a new runner from the fixture's current paths on each call. Without an observer the
    // runner is used as it is; with one, the test sees the command calls as they are made.
    ExternalDiscovery discovery(CommandObserver observer = nullptr) const {
        CommandRunner runner(root.path(), paths);
        return ExternalDiscovery(observer ? runner.withObserver(std::move(observer)) : runner);
    }

    // Answers the version flag `flag` with `answer` (a shell command list) and refuses any other.
    std::string tool(const std::string& relative, const std::string& flag, const std::string& answer) {
        // A wrong flag produces no version text, so it would surface in the expectations as
        // `Unknown` or as the version in the folder's name. `answer` is pasted in as shell code
        // and needs its own quoting.
        return script(root / relative, "[ \"$1\" = \"" + flag + "\" ] || exit 64\n" + answer + "\n");
    }

    void layOutStacks() {
        const std::string mamp = "Applications/MAMP/";
        tool(mamp + "bin/php/php7.4.33/bin/php", "--version", "echo 'PHP 7.4.33 (cli) (built: Nov  2 2022)'");
        touch(root / (mamp + "bin/php/php7.4.33/conf/php.ini"));
        // Executable, but its interpreter does not exist: it cannot start.
        script(root / (mamp + "bin/php/php8.2.0/bin/php"), "");
        // The order matters: the call above gives the file its execute permission, and this write
        // then replaces the contents.
        testing::writeFile(root / (mamp + "bin/php/php8.2.0/bin/php"), "#!/nonexistent/interpreter\n");
        // Works when run, but the folder name php8 lacks a full version, so it must not appear in
        // the results. The plain `mysql` folder below is the same kind of decoy.
        tool(mamp + "bin/php/php8/bin/php", "--version", "echo 'PHP 8.0.0'");
        tool(mamp + "Library/bin/mysql57/bin/mysql", "--version",
             "echo 'mysql  Ver 14.14 Distrib 5.7.44, for osx10.12 (x86_64) using  EditLine wrapper'");
        tool(mamp + "Library/bin/mysql/bin/mysql", "--version", "echo 'mysql  Ver 8.0.0'");
        // nginx answers -v on standard error; its configuration is absent.
        tool(mamp + "Library/sbin/nginx", "-v", "echo 'nginx version: nginx/1.25.3' >&2");

        const std::string xampp = "Applications/XAMPP/xamppfiles/";
        // The text holds a good version but the exit status is 1, so the expected version is
        // `Unknown`: output of a failed probe is not used.
        tool(xampp + "bin/httpd", "-v", "echo 'Server version: Apache/2.4.58 (Unix)'; exit 1");
        touch(root / (xampp + "etc/httpd.conf"));
        // The opposite case: the probe succeeds but its text has no version, which also gives
        // `Unknown`.
        tool(xampp + "bin/php", "--version", "echo 'no number here'");
        // Found through a MySQL candidate but reported as MariaDB, with the version taken after
        // Distrib (10.4.28) and not the client's own 15.1.
        tool(xampp + "bin/mysql", "--version",
             "echo 'mysql  Ver 15.1 Distrib 10.4.28-MariaDB, for osx10.10 (x86_64) using readline 5.1'");

        tool("usr/local/mysql/bin/mysql", "--version",
             "echo 'mysql  Ver 8.0.36 for macos14 on arm64 (MySQL Community Server - GPL)'");

        tool("opt/local/bin/php8.3.1", "--version", "echo \"PHP 8.3.1 (cli) run as $0\"");
        // The target is relative to the link's folder. The version probe runs the link, while
        // `file` is given the resolved path, whose name the scripted `file` recognises.
        fs::create_symlink("php8.3.1", root / "opt/local/bin/php");
        tool("opt/local/bin/mysql", "--version",
             "echo 'mysql  Ver 8.0.35-27 for Linux on x86_64 (Percona Server (GPL))'");
        // Not executable: not an installation.
        touch(root / "opt/local/bin/nginx");
    }
};

// One row of the expected inventory. `stableRoot` and `configuration` are relative to the root
// too, and an absent configuration stands for an empty list in the result.
struct Expected {
    std::string executable; // relative to the root
    Component component;
    std::string version;
    std::string provider;
    std::string stableRoot;
    std::optional<std::string> architecture;
    std::optional<std::string> configuration;
};

TEST_F(ExternalDiscoveryTest, FindsEveryStackInCandidateOrderWithVersionsComponentsAndArchitectures) {
    layOutStacks();
    const std::string mampPHP = "Applications/MAMP/bin/php/";
    // Rows follow candidate order: version folders, then fixed locations, then standalone ones.
    // php8.2.0 cannot start, so its version comes from the folder name; the name mysql57 gives
    // none, so 5.7.44 comes from the probe. The decoy folders and the non-executable nginx have no
    // row.
    const std::vector<Expected> expected = {
        {mampPHP + "php7.4.33/bin/php", Component::php, "7.4.33", "MAMP", mampPHP + "php7.4.33", std::nullopt,
         mampPHP + "php7.4.33/conf/php.ini"},
        {mampPHP + "php8.2.0/bin/php", Component::php, "8.2.0", "MAMP", mampPHP + "php8.2.0", std::nullopt,
         std::nullopt},
        {"Applications/MAMP/Library/bin/mysql57/bin/mysql", Component::mysql, "5.7.44", "MAMP",
         "Applications/MAMP/Library/bin/mysql57", std::nullopt, std::nullopt},
        {"Applications/MAMP/Library/sbin/nginx", Component::nginx, "1.25.3", "MAMP", "Applications/MAMP", "arm64",
         std::nullopt},
        {"Applications/XAMPP/xamppfiles/bin/httpd", Component::apache, "Unknown", "XAMPP",
         "Applications/XAMPP/xamppfiles", std::nullopt, "Applications/XAMPP/xamppfiles/etc/httpd.conf"},
        {"Applications/XAMPP/xamppfiles/bin/php", Component::php, "Unknown", "XAMPP", "Applications/XAMPP/xamppfiles",
         std::nullopt, std::nullopt},
        {"Applications/XAMPP/xamppfiles/bin/mysql", Component::mariadb, "10.4.28", "XAMPP",
         "Applications/XAMPP/xamppfiles", "x86_64", std::nullopt},
        {"usr/local/mysql/bin/mysql", Component::mysql, "8.0.36", "Oracle MySQL", "usr/local/mysql", std::nullopt,
         std::nullopt},
        {"opt/local/bin/php", Component::php, "8.3.1", "MacPorts or standalone", "opt/local", "Universal",
         std::nullopt},
        {"opt/local/bin/mysql", Component::percona, "8.0.35", "MacPorts or standalone", "opt/local", std::nullopt,
         std::nullopt},
    };

    const std::vector<Installation> found = discovery().inventory(nullptr);

    // Must stop the test on a mismatch, because the loop indexes both lists by the same number.
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const Expected& want = expected[index];
        const Installation& got = found[index];
        SCOPED_TRACE(want.executable);
        const std::string executable = root / want.executable;
        EXPECT_EQ(got.component, want.component);
        EXPECT_EQ(got.formula, rawValue(want.component));
        EXPECT_EQ(got.providerID, executable);
        // The id uses the detected component, not the candidate's: the XAMPP client's id ends in
        // the raw value of mariadb although it was looked for as mysql.
        EXPECT_EQ(got.id(), executable + ":" + rawValue(want.component));
        EXPECT_EQ(got.providerName, want.provider);
        EXPECT_EQ(got.architecture, want.architecture);
        EXPECT_EQ(got.version, want.version);
        // `Unknown` is only a display value for the single version; the list of versions stays
        // empty then.
        EXPECT_EQ(got.versions,
                  want.version == "Unknown" ? std::vector<std::string>{} : std::vector<std::string>{want.version});
        EXPECT_EQ(got.executable, executable);
        EXPECT_EQ(got.serviceExecutable, std::nullopt);
        EXPECT_EQ(got.stableRoot, root / want.stableRoot);
        EXPECT_EQ(got.brew, std::nullopt);
        // A candidate's configuration path is reported only if the file is there. XAMPP's
        // httpd.conf was laid out and is listed, while MAMP's nginx.conf was not, so that list is
        // empty.
        EXPECT_EQ(got.configuration, want.configuration ? std::vector<std::string>{root / *want.configuration}
                                                        : std::vector<std::string>{});
        EXPECT_TRUE(got.logPaths.empty());
        EXPECT_EQ(got.dataDirectory, std::nullopt);
        EXPECT_EQ(got.endpoint, std::nullopt);
        EXPECT_EQ(got.service, std::nullopt);
    }
}

TEST_F(ExternalDiscoveryTest, VersionFoldersAreListedInPlainTextOrderAndMustMatchWhole) {
    for (const char* folder : {"php8.2.0", "php10.0.0", "php7.4.33", "php8", "php8.2", "php8.2.0.1", "xphp8.2.0"}) {
        fs::create_directories(root / ("Applications/MAMP/bin/php/" + std::string(folder)));
    }
    // For MySQL only digits may follow the name, so `mysql` and `mysql5.7` are both passed over.
    for (const char* folder : {"mysql80", "mysql", "mysql5.7", "mysql57"}) {
        fs::create_directories(root / ("Applications/MAMP/Library/bin/" + std::string(folder)));
    }
    // Folders are found from their names alone; they need not hold anything yet.
    std::vector<std::pair<std::string, std::optional<std::string>>> versionFolders;
    for (const ExternalCandidate& candidate : discovery().candidates(nullptr)) {
        // MAMP's fixed nginx and Apache candidates have the MAMP folder itself as their root.
        // Leaving those out keeps just the ones found by scanning.
        if (candidate.label == "MAMP" && candidate.root != root / "Applications/MAMP") {
            versionFolders.emplace_back(fs::path(candidate.root).filename().string(), candidate.version);
        }
    }
    // Text order compares character by character, so php10.0.0 precedes php7.4.33 because 1 sorts
    // before 7. PHP folders come before MySQL ones, and a MySQL folder carries no version because
    // its digits are not read as one.
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {{"php10.0.0", "10.0.0"},
                                                                                      {"php7.4.33", "7.4.33"},
                                                                                      {"php8.2.0", "8.2.0"},
                                                                                      {"mysql57", std::nullopt},
                                                                                      {"mysql80", std::nullopt}};
    EXPECT_EQ(versionFolders, expected);
}

TEST_F(ExternalDiscoveryTest, EveryTargetIsCheckingThenCheckedAndTheFoldersComeFirst) {
    layOutStacks();
    ProgressLog log;
    const ExternalDiscovery subject = discovery();
    // Listed separately and without a callback, so the log holds only what the inventory itself
    // reports.
    const std::vector<ExternalCandidate> candidates = subject.candidates(nullptr);
    subject.inventory(log.callback());

    const std::string phpFolder = root / "Applications/MAMP/bin/php";
    const std::string mysqlFolder = root / "Applications/MAMP/Library/bin";
    using State = DiscoveryActivity::State;
    ASSERT_GE(log.items.size(), 4u);
    // Both folders are scanned in turn before any candidate is probed, so these four items have a
    // fixed order. Later items may interleave, which is why they are grouped by target below.
    const std::vector<DiscoveryActivity> folders(log.items.begin(), log.items.begin() + 4);
    EXPECT_EQ(folders,
              (std::vector<DiscoveryActivity>{{{DiscoveryCheck::externalTools, phpFolder}, State::checking},
                                              {{DiscoveryCheck::externalTools, phpFolder}, State::checked},
                                              {{DiscoveryCheck::externalTools, mysqlFolder}, State::checking},
                                              {{DiscoveryCheck::externalTools, mysqlFolder}, State::checked}}));

    // 2 MAMP PHP folders + 1 MAMP MySQL folder + 9 fixed + 6 standalone, each present or not.
    EXPECT_EQ(candidates.size(), 18u);
    // Each target's states keep their arrival order, so the comparison below catches a missing,
    // repeated or reversed report even when several targets were in progress at once.
    std::map<std::string, std::vector<State>> perTarget;
    for (std::size_t index = 4; index < log.items.size(); ++index) {
        EXPECT_EQ(log.items[index].check(), DiscoveryCheck::externalTools);
        perTarget[log.items[index].target()].push_back(log.items[index].state);
    }
    // Has to come before the loop, whose operator[] would add an entry for a missing target and
    // hide the difference.
    EXPECT_EQ(perTarget.size(), candidates.size());
    for (const ExternalCandidate& candidate : candidates) {
        EXPECT_EQ(perTarget[candidate.executable], (std::vector<State>{State::checking, State::checked}))
            << candidate.executable;
    }
}

TEST_F(ExternalDiscoveryTest, NothingInstalledGivesNoInstallationsButStillReportsEveryCandidate) {
    // An empty root has no version folders, so the three candidates that the laid-out stacks add
    // are gone. Both scans still report even though their folders are missing: 2 × 17 gives 34
    // items.
    ProgressLog log;
    EXPECT_TRUE(discovery().inventory(log.callback()).empty());
    // Two folders and fifteen fixed or standalone candidates, two items each.
    EXPECT_EQ(log.items.size(), 2u * (2 + 15));
}

TEST_F(ExternalDiscoveryTest, ProbesRunWithTheirFlagsLimitsAndTimeOutsAndFileDescribesALinksTarget) {
    layOutStacks();
    std::mutex mutex;
    std::map<std::string, CommandCall> versionRuns;
    std::map<std::string, CommandCall> fileRuns;
    // Probes call this from several threads at once, hence the lock. It refers to the local maps
    // and to the fixture, so the subject must not run after they are gone.
    const ExternalDiscovery subject = discovery([&](const CommandCall& call) {
        std::lock_guard lock(mutex);
        // Calls of `file` are keyed by the target, their last argument, and version probes by the
        // program itself. A second call with the same key would replace the first, so the maps
        // show distinct targets and not the number of runs.
        if (call.executable == paths.file) {
            fileRuns[call.arguments.back()] = call;
        } else {
            versionRuns[call.executable] = call;
        }
    });
    subject.inventory(nullptr);

    const std::string link = root / "opt/local/bin/php";
    ASSERT_TRUE(versionRuns.count(link));
    // The version is asked of the link, since that is the installed path, but the description is
    // asked of its target; otherwise `file` would describe the link.
    EXPECT_TRUE(fileRuns.count(canonical(link)));
    EXPECT_FALSE(fileRuns.count(link));

    // A sample with both flags: nginx and httpd are asked with -v, the mysql client and PHP with
    // --version. The scripts refuse the wrong one.
    const std::map<std::string, std::string> flags = {
        {root / "Applications/MAMP/Library/sbin/nginx", "-v"},
        {root / "Applications/XAMPP/xamppfiles/bin/httpd", "-v"},
        {root / "Applications/XAMPP/xamppfiles/bin/mysql", "--version"},
        {link, "--version"},
    };
    for (const auto& [executable, flag] : flags) {
        ASSERT_TRUE(versionRuns.count(executable)) << executable;
        const CommandCall& call = versionRuns[executable];
        EXPECT_EQ(call.arguments, std::vector<std::string>{flag}) << executable;
        EXPECT_EQ(call.timeout, 3.0);
        EXPECT_EQ(call.limit, 18'000u);
    }
    // A non-executable file is never run, not even by `file`.
    EXPECT_FALSE(versionRuns.count(root / "opt/local/bin/nginx"));
    // Tools whose version probe fails are described as well, so both maps have the same size. The
    // PHP link counts once in each, under its own path in one and its target's in the other.
    EXPECT_EQ(fileRuns.size(), versionRuns.size());
    for (const auto& [target, call] : fileRuns) {
        EXPECT_EQ(call.arguments, (std::vector<std::string>{"-b", target}));
        EXPECT_EQ(call.timeout, 3.0);
        EXPECT_EQ(call.limit, 4'000u);
    }
}

TEST_F(ExternalDiscoveryTest, AHangingProbeIsCutAtItsTimeOutWithoutHoldingUpTheOthers) {
    // Each hanging probe notes when it starts and when its time-out cuts it.
    const std::string events = root / "probe-events.log";
    // The sleep runs in the background because a shell handles a trapped signal only after its
    // foreground command ends, whereas `wait` is interrupted at once. The trap also kills the
    // sleep, which would otherwise live on for up to 30 s with the probe's output still open.
    const std::string hang =
        "trap 'echo cut >> " + events + "; kill $!; exit 1' TERM\necho started >> " + events + "\nsleep 30 &\nwait";
    tool("Applications/MAMP/bin/php/php8.2.0/bin/php", "--version", hang);
    tool("Applications/XAMPP/xamppfiles/bin/mysql", "--version", hang);
    tool("usr/local/mysql/bin/mysql", "--version", hang);
    // Answers at once, to show that a quick probe keeps its result while the others hang.
    tool("opt/local/bin/php", "--version", "echo 'PHP 8.3.1 (cli)'");

    const auto start = std::chrono::steady_clock::now();
    const std::vector<Installation> found = discovery().inventory(nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // All three ran at once: each had started before the first was cut. One after the other, each
    // would be cut before the next started.
    EXPECT_EQ(testing::readFile(events), "started\nstarted\nstarted\ncut\ncut\ncut\n");
    // Each took its 3 s and was cut (the "cut" lines), not waited for.
    EXPECT_GE(seconds, 2.9);
    std::map<std::string, std::pair<Component, std::string>> versions;
    for (const Installation& installation : found) {
        versions[installation.providerID] = {installation.component, installation.version};
    }
    // A cut probe still leaves an installation. PHP falls back on the version in its folder name;
    // the MySQL clients have none, and with no text to name a distribution they stay plain mysql.
    EXPECT_EQ(versions, (std::map<std::string, std::pair<Component, std::string>>{
                            {root / "Applications/MAMP/bin/php/php8.2.0/bin/php", {Component::php, "8.2.0"}},
                            {root / "Applications/XAMPP/xamppfiles/bin/mysql", {Component::mysql, "Unknown"}},
                            {root / "usr/local/mysql/bin/mysql", {Component::mysql, "Unknown"}},
                            {root / "opt/local/bin/php", {Component::php, "8.3.1"}},
                        }));
}

TEST(ExternalDiscoveryRules, TheFixedAndStandaloneLocationsOfTheTargetPlatform) {
    // This machine has no /Applications, so only the fixed and standalone candidates are listed.
    const ExternalDiscovery subject(CommandRunner("/nonexistent-home", PlatformPaths::macOS()));
    const std::nullopt_t none = std::nullopt;
    // The last two fields are the version known from a folder name, absent from all of these, and
    // the configuration path, listed without checking that it exists. Nine fixed locations come
    // before six standalone ones, the fifteen counted in the tests above. The order matters
    // because the inventory follows it.
    const std::vector<ExternalCandidate> expected = {
        {Component::nginx, "MAMP", "/Applications/MAMP", "/Applications/MAMP/Library/sbin/nginx", none,
         "/Applications/MAMP/conf/nginx/nginx.conf"},
        {Component::apache, "MAMP", "/Applications/MAMP", "/Applications/MAMP/Library/bin/httpd", none,
         "/Applications/MAMP/conf/apache/httpd.conf"},
        {Component::apache, "XAMPP", "/Applications/XAMPP/xamppfiles", "/Applications/XAMPP/xamppfiles/bin/httpd", none,
         "/Applications/XAMPP/xamppfiles/etc/httpd.conf"},
        {Component::php, "XAMPP", "/Applications/XAMPP/xamppfiles", "/Applications/XAMPP/xamppfiles/bin/php", none,
         "/Applications/XAMPP/xamppfiles/etc/php.ini"},
        {Component::mysql, "XAMPP", "/Applications/XAMPP/xamppfiles", "/Applications/XAMPP/xamppfiles/bin/mysql", none,
         "/Applications/XAMPP/xamppfiles/etc/my.cnf"},
        {Component::mysql, "Oracle MySQL", "/usr/local/mysql", "/usr/local/mysql/bin/mysql", none, none},
        // The system's own programs are named after the system that runs them here.
        {Component::python, "Debian", "/usr", "/usr/bin/python3", none, none},
        {Component::perl, "Debian", "/usr", "/usr/bin/perl", none, none},
        {Component::apache, "Debian", "/usr", "/usr/sbin/httpd", none, "/etc/apache2/httpd.conf"},
        {Component::php, "MacPorts or standalone", "/opt/local", "/opt/local/bin/php", none, none},
        {Component::mysql, "MacPorts or standalone", "/opt/local", "/opt/local/bin/mysql", none, none},
        {Component::nginx, "MacPorts or standalone", "/opt/local", "/opt/local/bin/nginx", none, none},
        {Component::apache, "MacPorts or standalone", "/opt/local", "/opt/local/bin/httpd", none, none},
        {Component::python, "MacPorts or standalone", "/opt/local", "/opt/local/bin/python3", none, none},
        {Component::perl, "MacPorts or standalone", "/opt/local", "/opt/local/bin/perl", none, none},
    };
    EXPECT_EQ(subject.candidates(nullptr), expected);
}

TEST(ExternalDiscoveryRules, VersionTextOfAMySQLClientNamesItsDistributionAndVersion) {
    // The last two fields hold the result for the same text read as MySQL output and as that of
    // another component, here PHP.
    struct Case {
        std::string text;
        Component distribution;
        std::optional<std::string> mysqlVersion;
        std::optional<std::string> otherVersion;
    };
    const std::vector<Case> cases = {
        {"mysql  Ver 15.1 Distrib 10.4.28-MariaDB, for osx10.10", Component::mariadb, "10.4.28", "15.1"},
        {"mysql  Ver 8.0.36 for macos14 on arm64 (MySQL Community Server - GPL)", Component::mysql, "8.0.36", "8.0.36"},
        {"mysql  Ver 8.0.35-27 for Linux (PERCONA Server (GPL))", Component::percona, "8.0.35", "8.0.35"},
        {"Distrib\t5.7 built by mariadb, percona fork", Component::mariadb, "5.7", "5.7"},
        {"distrib 5.7.1.2", Component::mysql, "5.7.1", "5.7.1"},
        {"version 8", Component::mysql, std::nullopt, std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.text);
        EXPECT_EQ(ExternalDiscovery::mysqlDistribution(item.text), item.distribution);
        EXPECT_EQ(ExternalDiscovery::versionIn(item.text, Component::mysql), item.mysqlVersion);
        EXPECT_EQ(ExternalDiscovery::versionIn(item.text, Component::php), item.otherVersion);
    }
}

TEST(ExternalDiscoveryRules, ArchitectureWordsOfFileDescriptions) {
    // The first text names both architectures, yet `Universal` takes precedence over either word.
    // The ELF rows spell them x86-64 and ARM aarch64 and must come out as the same words as the
    // Mach-O rows. An empty description gives nullopt.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Mach-O universal binary with 2 architectures: [x86_64:Mach-O 64-bit executable x86_64] [arm64]", "Universal"},
        {"Mach-O 64-bit executable arm64", "arm64"},
        {"Mach-O 64-bit executable x86_64", "x86_64"},
        {"ELF 64-bit LSB pie executable, x86-64, version 1 (SYSV), dynamically linked\n", "x86_64"},
        {"ELF 64-bit LSB pie executable, ARM aarch64, version 1 (SYSV)\n", "arm64"},
        // The interpreter's path is not the machine field.
        {"ELF 32-bit LSB executable, Intel 80386, interpreter /lib64/ld-linux-x86-64.so.2", std::nullopt},
        {"POSIX shell script, ASCII text executable", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [description, expected] : cases) {
        EXPECT_EQ(ExternalDiscovery::architecture(description), expected) << description;
    }
    // Only the machine field is respelled, from x86-64 to x86_64; the rest of the text, including
    // the final newline, stays as it was.
    EXPECT_EQ(ExternalDiscovery::normalizedFileDescription("ELF 64-bit LSB executable, x86-64, version 1\n"),
              "ELF 64-bit LSB executable, x86_64, version 1\n");
}

} // namespace
} // namespace fenmarl
