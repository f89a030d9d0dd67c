// A profile another account owns is never rewritten, even by root, which could.

#include "FenmarlCore/CLISelection/CLISelection.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::messageOf;
using testing::readFile;
using testing::TemporaryDirectory;

// Giving a file away needs root, hence the skip for other users. Root could also write to any
// profile, so the refusal has to come from comparing owners and not from a failed write.
TEST(CLISelectionRootTests, AProfileOfAnotherUserIsRefusedUntouched) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "runs only as root: it gives the profile to another user";
    }
    TemporaryDirectory folder;
    const std::string home = folder / "home";
    fs::create_directory(home);
    Installation php;
    php.formula = "php";
    php.stableRoot = "/opt/homebrew/opt/php";
    php.executable = php.stableRoot + "/bin/php";
    // The prefix agrees with the opt path above, so the installation passes the native check and
    // select gets as far as the profile.
    php.brew = Brew{"/opt/homebrew/bin/brew", "/opt/homebrew", "arm64"};

    int runs = 0;
    // The observer holds a reference to runs, which is declared first and so outlives the runner
    // and its copies in the loop.
    const CommandRunner runner =
        CommandRunner(home, PlatformPaths::linux(folder.path())).withObserver([&](const CommandCall&) { ++runs; });
    for (const std::string& shell : PlatformPaths::linux("").loginShells) {
        const CLISelection selection(runner, StateStore(folder / "state"), shell);
        const std::string profile = testing::writeFile(selection.profile(), "x=1\n");
        // The number need not belong to an account; it just has to differ from root's 0.
        ASSERT_EQ(::chown(profile.c_str(), 4321, 4321), 0);

        EXPECT_EQ(messageOf([&] { selection.select(php, std::nullopt); }),
                  "The login profile belongs to another user. Review its owner at " + profile + ".");
        EXPECT_EQ(readFile(profile), "x=1\n");
        struct stat info {};
        ASSERT_EQ(::stat(profile.c_str(), &info), 0);
        // A file rewritten by root under a new name would belong to user 0, so the kept owner
        // shows that no replacement took place.
        EXPECT_EQ(info.st_uid, 4321u);
    }
    // Checked after the loop, so it covers the refusals for each shell.
    EXPECT_FALSE(fs::exists(folder / "state/Backups"));
    EXPECT_EQ(runs, 0);
}

} // namespace
} // namespace fenmarl
