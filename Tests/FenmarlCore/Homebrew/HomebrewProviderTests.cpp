/*
 * These tests check how HomebrewProvider starts brew, finds it and reads its answers, with small
 * programs in the place of arch and brew. A shell script answers from files that lie beside it, so
 * a test sets an answer by writing files before the call, and a recorder prints the arguments and
 * environment it was started with. Since brew is started through the arch program of
 * PlatformPaths, a test needs something at that path unless it wants the start itself to fail.
 * From there the tests go through discovery, the search of help texts, and the wording of JSON
 * failures.
 */
#include "FenmarlCore/Homebrew/ExistingBinary.hpp"
#include "FenmarlCore/Homebrew/HomebrewProvider.hpp"

#include "Support/HomebrewFixture.hpp"
#include "Support/ScriptedHomebrew.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fenmarl {
namespace {

using testing::TemporaryDirectory;
using testing::writeExecutable;
using testing::writeFile;

// A brew that prints "<itself>.out" and "<itself>.err" and exits with "<itself>.status" (0 when absent).
constexpr const char* cannedBrew = R"(#!/bin/sh
cat "$0.out" 2>/dev/null
cat "$0.err" >&2 2>/dev/null
exit $(cat "$0.status" 2>/dev/null || echo 0)
)";

// A brew whose --version and --prefix answers are "<itself>.version" and "<itself>.prefix".
constexpr const char* probedBrew = R"(#!/bin/sh
case "$1" in
--version) cat "$0.version" ;;
--prefix) cat "$0.prefix" ;;
*) exit 1 ;;
esac
)";

struct CannedAnswer {
    std::string out;
    std::string err;
    int status = 0;
};

// All three files are written each time, so nothing of an earlier answer to the same brew is left
// over when a test changes it within a loop.
void answer(const std::string& brew, const CannedAnswer& canned) {
    writeFile(brew + ".out", canned.out);
    writeFile(brew + ".err", canned.err);
    writeFile(brew + ".status", std::to_string(canned.status));
}

// A platform root with the arch switch and a canned brew as its native Homebrew.
struct CannedHomebrew {
    // The members build on one another in this order: paths from root, brew from the first
    // candidate in paths, and provider from both root and paths.
    TemporaryDirectory root;
    PlatformPaths paths = PlatformPaths::linux(root.path());
    Brew brew{paths.homebrewCandidates[0].brew, paths.homebrewCandidates[0].prefix, "arm64"};
    HomebrewProvider provider{CommandRunner(root.path(), paths), std::nullopt};

    CannedHomebrew() {
        // The provider starts brew through paths.arch, so without this program no command would
        // reach the script.
        testing::installArchSwitch(paths);
        writeExecutable(brew.path, cannedBrew);
    }
};

TEST(ExistingBinary, ReturnsTheFirstExecutableCandidate) {
    TemporaryDirectory root;
    writeFile(root / "bin-nginx", "");
    std::filesystem::create_directories(root / "bin");
    // Exists under the first name a search would try, but without permission to execute, so the
    // search has to go on to sbin/nginx.
    writeFile(root / "bin/nginx", "not executable");
    writeExecutable(root / "sbin/nginx", "#!/bin/sh\n");
    std::filesystem::create_directories(root / "bin/php"); // a searchable folder is no program
    std::filesystem::create_symlink(root / "sbin/nginx", root / "bin/linked");
    std::filesystem::create_symlink(root / "missing", root / "bin/dangling");

    struct Case {
        std::vector<std::string> candidates;
        std::optional<std::string> expected;
    };
    // The first match wins, in the order given. A link to a program counts and is returned under
    // its own name, bin/linked, not as the sbin/nginx it leads to. A folder, a dangling link and a
    // plain file are passed over, which leaves the fourth case with nothing.
    const std::vector<Case> cases = {
        {{"bin/nginx", "sbin/nginx"}, root / "sbin/nginx"},
        {{"sbin/nginx", "bin/linked"}, root / "sbin/nginx"},
        {{"bin/linked"}, root / "bin/linked"},
        {{"bin/php", "bin/dangling", "bin/nginx"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(existingBinary(root.path(), entry.candidates), entry.expected)
            << ::testing::PrintToString(entry.candidates);
    }
    // The root is taken as spelled, joined by exactly one "/".
    EXPECT_EQ(existingBinary(root.path() + "/./", {"sbin/nginx"}), root.path() + "/.//sbin/nginx");
}

// How the invocation recorder was started: its arguments and its environment.
struct Invocation {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
};

// Each line of the recorder's output has a kind, a tab and a value. For "argv" the value is an
// argument, kept in order; otherwise it is NAME=value from the environment.
Invocation recorded(const CommandResult& result) {
    Invocation invocation;
    std::istringstream lines(result.stdout);
    for (std::string line; std::getline(lines, line);) {
        // Only the first tab separates, so a value may contain tabs of its own.
        const std::size_t tab = line.find('\t');
        const std::string value = line.substr(tab + 1);
        if (line.substr(0, tab) == "argv") {
            invocation.arguments.push_back(value);
        } else {
            // Splits at the first "=", so that a variable whose value contains "=" is kept whole:
            // A=b=c gives A with the value b=c.
            const std::size_t equals = value.find('=');
            invocation.environment[value.substr(0, equals)] = value.substr(equals + 1);
        }
    }
    return invocation;
}

// The base variables, brew's PATH, the seven quiet switches and the cache when there is one.
std::map<std::string, std::string> brewEnvironment(const CommandRunner& runner, const std::string& prefix,
                                                   const std::optional<std::string>& cache) {
    // Starts from the runner's base variables and not from this process's environment. The maps
    // are compared whole, so a variable inherited from the test process would show as a
    // difference.
    std::map<std::string, std::string> expected = runner.baseEnvironment();
    // Replaces a PATH from the base. For the prefix /opt/brew the search begins with /opt/brew/bin
    // and /opt/brew/sbin, ahead of the system folders.
    expected["PATH"] = prefix + "/bin:" + prefix + "/sbin:/usr/bin:/bin:/usr/sbin:/sbin";
    for (const char* quiet :
         {"HOMEBREW_NO_AUTO_UPDATE", "HOMEBREW_NO_ANALYTICS", "HOMEBREW_NO_ENV_HINTS", "HOMEBREW_NO_COLOR",
          "HOMEBREW_NO_INSTALL_CLEANUP", "HOMEBREW_NO_BOOTSNAP", "HOMEBREW_NO_INSTALL_UPGRADE"}) {
        expected[quiet] = "1";
    }
    // Without a cache the variable must be absent, not empty, since an extra key fails the
    // comparison.
    if (cache) {
        expected["HOMEBREW_CACHE"] = *cache;
    }
    return expected;
}

const std::string recorder = std::string(FENMARL_TEST_CHILDREN) + "/invocation-recorder";

TEST(HomebrewProvider, RunsBrewThroughArchUnderAQuietEnvironment) {
    TemporaryDirectory root;
    const PlatformPaths paths = PlatformPaths::linux(root.path());
    // The recorder stands where arch is, so it sees exactly what the provider starts.
    std::filesystem::create_directories(std::filesystem::path(paths.arch).parent_path());
    // copy_file carries the permissions over, so the copy is executable like the recorder itself.
    std::filesystem::copy_file(recorder, paths.arch);
    ::setenv("KESTROW_PARENT_ONLY", "leaked", 1);
    // Built after the variable above is set, so a copy of the environment made at this point would
    // contain it and be noticed.
    const CommandRunner runner(root.path(), paths);

    struct Case {
        std::string architecture;
        std::optional<std::string> cache;
        std::string expectedSwitch;
    };
    // Only the exact text "arm64" selects -arm64. Other values, even "ARM64" and the empty text,
    // fall to -x86_64.
    const std::vector<Case> cases = {
        {"arm64", std::nullopt, "-arm64"},
        {"x86_64", "/var/cache/brew", "-x86_64"},
        {"ARM64", std::nullopt, "-x86_64"},
        {"", std::nullopt, "-x86_64"},
    };
    for (const Case& entry : cases) {
        const HomebrewProvider provider(runner, entry.cache);
        // Nothing has to exist at this path, because the recorder in the place of arch prints it
        // as an argument and does not start it.
        const Brew brew{"/opt/brew/bin/brew", "/opt/brew", entry.architecture};
        const CommandResult result = provider.command(brew, {"info", "--help"}, 5, nullptr);
        ASSERT_EQ(result.code, 0) << result.stderr;
        const Invocation invocation = recorded(result);
        // The switch comes first, then brew's path, then the caller's arguments unchanged,
        // "--help" included.
        EXPECT_EQ(invocation.arguments, (std::vector<std::string>{entry.expectedSwitch, brew.path, "info", "--help"}))
            << entry.architecture;
        EXPECT_EQ(invocation.environment, brewEnvironment(runner, brew.prefix, entry.cache)) << entry.architecture;
    }
    ::unsetenv("KESTROW_PARENT_ONLY");
}

TEST(HomebrewProvider, BrewBehindTheArchStandInSeesTheSameEnvironment) {
    TemporaryDirectory root;
    const PlatformPaths paths = PlatformPaths::linux(root.path());
    testing::installArchSwitch(paths);
    const HomebrewCandidate& native = paths.homebrewCandidates[0];
    std::filesystem::create_directories(std::filesystem::path(native.brew).parent_path());
    // The recorder now takes brew's place behind the arch switch, so it shows what brew itself
    // receives and not what the provider starts.
    std::filesystem::copy_file(recorder, native.brew);
    ::setenv("KESTROW_PARENT_ONLY", "leaked", 1);
    const CommandRunner runner(root.path(), paths);

    for (const std::optional<std::string>& cache : {std::optional<std::string>(), std::optional<std::string>("/c")}) {
        const Brew brew{native.brew, native.prefix, "arm64"};
        const CommandResult result = HomebrewProvider(runner, cache).command(brew, {"--prefix"}, 5, nullptr);
        ASSERT_EQ(result.code, 0) << result.stderr;
        const Invocation invocation = recorded(result);
        // The switch and brew's path have been used up by the arch program, leaving the caller's
        // argument alone.
        EXPECT_EQ(invocation.arguments, std::vector<std::string>{"--prefix"});
        EXPECT_EQ(invocation.environment, brewEnvironment(runner, native.prefix, cache));
    }
    ::unsetenv("KESTROW_PARENT_ONLY");
}

TEST(HomebrewProvider, DiscoveryVerifiesVersionAndPrefix) {
    struct Case {
        std::string what;
        std::string version;
        // The reported prefix; "@" stands for the candidate's own prefix.
        std::string prefix;
        std::string issue; // "" for an accepted Homebrew
    };
    // An issue is one of these beginnings followed by the candidate's path and a full stop.
    const std::string badVersion = "Unexpected Homebrew version output at ";
    const std::string badPrefix = "Homebrew reported an inconsistent prefix for ";
    // The version must begin with "Homebrew " at the very first character. The prefix must be a
    // single absolute path other than the root, and its bin/brew must be the candidate itself:
    // "@/nowhere" has no brew there, and "@/other" has one that is a different file.
    const std::vector<Case> cases = {
        {"good", "Homebrew 4.4.26\n", "@\n", ""},
        {"lower-case version", "homebrew 4.4.26\n", "@\n", badVersion},
        {"blank line before the version", "\nHomebrew 4.4.26\n", "@\n", badVersion},
        {"no space after the name", "Homebrew\n", "@\n", badVersion},
        {"relative prefix", "Homebrew 4.4.26\n", "opt/homebrew\n", badPrefix},
        {"root prefix", "Homebrew 4.4.26\n", "/\n", badPrefix},
        {"missing prefix", "Homebrew 4.4.26\n", "@/nowhere\n", badPrefix},
        {"two lines", "Homebrew 4.4.26\n", "@\n@\n", badPrefix},
        {"another brew", "Homebrew 4.4.26\n", "@/other\n", badPrefix},
    };
    for (const Case& entry : cases) {
        TemporaryDirectory root;
        const PlatformPaths paths = PlatformPaths::linux(root.path());
        testing::installArchSwitch(paths);
        const HomebrewCandidate& native = paths.homebrewCandidates[0];
        writeExecutable(native.brew, probedBrew);
        // A working brew in another folder, so that the last case is refused for naming the wrong
        // one and not for naming a missing one.
        writeExecutable(native.prefix + "/other/bin/brew", probedBrew);
        std::string prefix = entry.prefix;
        // Loops because the case with two lines contains "@" twice, and both have to become the
        // real prefix.
        for (std::size_t at = prefix.find('@'); at != std::string::npos; at = prefix.find('@', at)) {
            prefix.replace(at, 1, native.prefix);
        }
        // The script reads the files named after its own path, so they belong beside the brew that
        // is started.
        writeFile(native.brew + ".version", entry.version);
        writeFile(native.brew + ".prefix", prefix);

        const BrewDiscovery found = HomebrewProvider(CommandRunner(root.path(), paths), std::nullopt).discoverBrews({});
        if (entry.issue.empty()) {
            // The Intel candidate does not exist in this root and must add neither a brew nor an
            // issue, whichever way the native one turns out.
            EXPECT_EQ(found, (BrewDiscovery{{Brew{native.brew, native.prefix, "arm64"}}, {}})) << entry.what;
        } else {
            EXPECT_EQ(found, (BrewDiscovery{{}, {entry.issue + native.brew + "."}})) << entry.what;
        }
    }
}

TEST(HomebrewProvider, DiscoveryAcceptsTheBrewStandIn) {
    TemporaryDirectory root;
    const testing::HomebrewFixture homebrew(root.path());
    std::vector<DiscoveryActivity> reports;
    const BrewDiscovery found =
        HomebrewProvider(CommandRunner(root.path(), homebrew.paths()), std::nullopt)
            .discoverBrews([&](const DiscoveryActivity& activity) { reports.push_back(activity); });
    EXPECT_EQ(found, (BrewDiscovery{{Brew{homebrew.brewPath(), homebrew.prefix(), "arm64"}}, {}}));
    // Two candidates with two reports each, checking and checked, although only one of them
    // exists.
    EXPECT_EQ(reports.size(), 4u);
}

TEST(HomebrewProvider, DiscoveryReportsEveryCandidateAndKeepsTheReportedPrefix) {
    TemporaryDirectory root;
    const PlatformPaths paths = PlatformPaths::linux(root.path());
    testing::installArchSwitch(paths);
    const HomebrewCandidate& native = paths.homebrewCandidates[0];
    const HomebrewCandidate& intel = paths.homebrewCandidates[1];

    // The native brew is a link into another folder, which is the prefix it reports.
    const std::string real = root / "Homebrew";
    writeExecutable(real + "/bin/brew", probedBrew);
    std::filesystem::create_directories(std::filesystem::path(native.brew).parent_path());
    std::filesystem::create_symlink(real + "/bin/brew", native.brew);
    // The answers lie beside the link and not beside its target, because the script sees the path
    // it was started by.
    writeFile(native.brew + ".version", "Homebrew 4.4.26\n");
    // The reported prefix has a trailing slash, and the expected Brew keeps it. It passes the
    // check because bin/brew under it is the very file the link leads to.
    writeFile(native.brew + ".prefix", real + "/\n");

    // The Intel brew fails its version run.
    writeExecutable(intel.brew, cannedBrew);
    // This brew may be executed but exits with status 3, which makes it an issue, unlike an absent
    // one. It must not cost the native brew its place in the result.
    answer(intel.brew, {"", "Error: Homebrew is broken.\n", 3});

    std::vector<DiscoveryActivity> reports;
    const BrewDiscovery found =
        HomebrewProvider(CommandRunner(root.path(), paths), std::nullopt)
            .discoverBrews([&](const DiscoveryActivity& activity) { reports.push_back(activity); });

    EXPECT_EQ(found.brews, (std::vector<Brew>{{native.brew, real + "/", "arm64"}}));
    // The issue carries brew's error output as it came, with its line break.
    EXPECT_EQ(found.issues, (std::vector<std::string>{"Homebrew version at " + intel.brew +
                                                      " exited with status 3. Error: Homebrew is broken.\n"}));
    using State = DiscoveryActivity::State;
    // The candidates are handled one after the other: the native one is reported as checked before
    // the Intel one begins, and a failed version run still ends in checked.
    const std::vector<DiscoveryActivity> expected = {
        {{DiscoveryCheck::homebrew, native.brew}, State::checking},
        {{DiscoveryCheck::homebrew, native.brew}, State::checked},
        {{DiscoveryCheck::homebrew, intel.brew}, State::checking},
        {{DiscoveryCheck::homebrew, intel.brew}, State::checked},
    };
    EXPECT_EQ(reports, expected);
}

TEST(HomebrewProvider, DiscoveryWithoutBrewFindsNothingAndReportsBoth) {
    TemporaryDirectory root;
    const PlatformPaths paths = PlatformPaths::linux(root.path());
    testing::installArchSwitch(paths);
    // A brew that exists but may not be executed counts as absent.
    std::filesystem::create_directories(std::filesystem::path(paths.homebrewCandidates[1].brew).parent_path());
    // Written without permission to execute. Its text would pass for a version, so an empty result
    // shows that it was not run.
    writeFile(paths.homebrewCandidates[1].brew, "#!/bin/sh\necho Homebrew 4\n");

    std::vector<DiscoveryActivity> reports;
    const BrewDiscovery found =
        HomebrewProvider(CommandRunner(root.path(), paths), std::nullopt)
            .discoverBrews([&](const DiscoveryActivity& activity) { reports.push_back(activity); });

    // Empty in both lists: a candidate that is absent is no issue.
    EXPECT_EQ(found, BrewDiscovery{});
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[1], (DiscoveryActivity{{DiscoveryCheck::homebrew, paths.homebrewCandidates[0].brew},
                                             DiscoveryActivity::State::checked}));
    EXPECT_EQ(reports[3], (DiscoveryActivity{{DiscoveryCheck::homebrew, paths.homebrewCandidates[1].brew},
                                             DiscoveryActivity::State::checked}));
}

TEST(HomebrewProvider, FlagsReadsTheHelpOfBothStreams) {
    CannedHomebrew homebrew;
    struct Case {
        std::string what;
        CannedAnswer help;
        bool expected;
    };
    // The streams are searched as one text, standard output first with nothing between, so "--js"
    // and "on" together make a match. A help run that exits with status 1 counts as no support
    // even though its text names the flag.
    const std::vector<Case> cases = {
        {"on standard output", {"  --json  Print JSON.\n", "", 0}, true},
        {"on standard error", {"", "Usage: brew services list (--json)\n", 0}, true},
        {"across the two streams", {"--js", "on", 0}, true},
        {"not mentioned", {"  --installed\n", "", 0}, false},
        {"help run fails", {"  --json\n", "", 1}, false},
    };
    for (const Case& entry : cases) {
        answer(homebrew.brew.path, entry.help);
        EXPECT_EQ(homebrew.provider.flags(homebrew.brew, {"services", "list"}, "--json"), entry.expected) << entry.what;
    }
    const Brew missing{homebrew.root / "nowhere/bin/brew", homebrew.root / "nowhere", "arm64"};
    // With arch gone the run cannot start at all, which raises an error in the runner. The
    // question about a flag has to turn that into false and not pass it on.
    std::filesystem::remove(homebrew.paths.arch);
    EXPECT_FALSE(homebrew.provider.flags(missing, {"info"}, "--json"));
}

TEST(HomebrewProvider, JSONNamesTheCommandInItsFailures) {
    CannedHomebrew homebrew;
    struct Case {
        std::vector<std::string> arguments;
        CannedAnswer canned;
        std::string failure;
    };
    // The command is named by its first two arguments at most, so "info --json=v2 --formula php"
    // appears as "info --json=v2". A non-zero status is reported before the output is read as
    // JSON, with standard error as the detail, or standard output when standard error is empty, as
    // in the last case.
    const std::vector<Case> cases = {
        {{"services", "list", "--json"}, {"", "", 0}, "Homebrew returned unexpected JSON for services list."},
        {{"info", "--json=v2", "--installed", "--formula"},
         {"Warning: not JSON\n", "", 0},
         "Homebrew returned unexpected JSON for info --json=v2."},
        {{"info", "--json=v2", "--formula", "php"},
         {R"({"formulae": [{"name": "php"}]})", "", 0},
         "Homebrew returned unexpected JSON for info --json=v2."},
        {{"outdated"}, {"{}", "", 0}, "Homebrew returned unexpected JSON for outdated."},
        {{"info", "--json=v2", "--formula", "nope"},
         {"", "Error: No available formula with the name \"nope\".", 1},
         "brew info --json=v2 exited with status 1. Error: No available formula with the name \"nope\"."},
        {{"outdated"}, {"partial", "", 2}, "brew outdated exited with status 2. partial"},
    };
    for (const Case& entry : cases) {
        answer(homebrew.brew.path, entry.canned);
        try {
            // The same type is asked for each time, so the php document fails not as JSON but
            // because its entry lacks the versions that an outdated formula needs.
            homebrew.provider.json<BrewOutdated>(homebrew.brew, entry.arguments, 20);
            ADD_FAILURE() << "no failure for " << entry.failure;
        } catch (const FenmarlError& error) {
            EXPECT_EQ(error.message(), entry.failure);
        }
    }

    // The same function returns the value when the document fits, here an array at the top level
    // where the cases above needed an object.
    answer(homebrew.brew.path, {R"([{"name": "nginx", "pid": 7}])", "", 0});
    const auto rows = homebrew.provider.json<std::vector<BrewService>>(homebrew.brew, {"services", "list"}, 20);
    EXPECT_EQ(rows, (std::vector<BrewService>{{.name = "nginx", .pid = 7}}));
}

TEST(HomebrewProvider, JSONPassesRunnerErrorsThrough) {
    CannedHomebrew homebrew;
    // The runner now fails before brew starts. Its message is expected word for word, without the
    // name of the brew command that other failures carry.
    std::filesystem::remove(homebrew.paths.arch);
    try {
        homebrew.provider.json<FormulaResponse>(homebrew.brew, {"info", "--json=v2"}, 20);
        ADD_FAILURE() << "no failure without arch";
    } catch (const FenmarlError& error) {
        EXPECT_EQ(error.message(), "Executable is unavailable at " + homebrew.paths.arch + ".");
    }
}

} // namespace
} // namespace fenmarl
