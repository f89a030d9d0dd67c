// The build-tools stand-in: the developer folder while a C compiler and make are on the search path,
// the real tool's error without either, and the usage for anything but the path query.

#include "Support/HomebrewFixture.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace fenmarl::testing {
namespace {

// Runs the xcode-select tool with search paths made of temporary folders and checks its exit
// status, output and error text. The helper writes a script that does nothing and gives it the
// wanted mode, so the mode alone decides whether a name counts as an executable. One test varies
// the search path under both spellings of the path option, the other passes arguments the tool
// must turn down.
std::string tool(const TemporaryDirectory& folder, const std::string& name, mode_t mode) {
    const std::string path = writeFile(folder / name, "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(XcodeSelectTests, ThePathIsPrintedOnlyWhileACompilerAndMakeAreOnTheSearchPath) {
    TemporaryDirectory both, compilerOnly, notExecutable;
    tool(both, "cc", 0755);
    tool(both, "make", 0755);
    tool(compilerOnly, "cc", 0755);
    // A cc that exists but cannot be executed does not count: this folder alone gives status 2.
    // Joined with compilerOnly it gives 0, with cc found in one folder and make in the other.
    tool(notExecutable, "cc", 0644);
    tool(notExecutable, "make", 0755);
    const struct {
        std::string path;
        int status;
    } cases[] = {
        {both.path(), 0},
        {compilerOnly.path() + ":" + notExecutable.path(), 0},
        {compilerOnly.path(), 2},
        {notExecutable.path(), 2},
        {"", 2},
    };
    for (const auto& item : cases) {
        for (const std::string option : {"-p", "--print-path"}) {
            const ProgramOutput result = runProgram(platformTool("xcode-select"), {option}, std::vector<std::string>{"PATH=" + item.path});
            EXPECT_EQ(result.status, item.status) << item.path << " " << option;
            EXPECT_EQ(result.out, item.status == 0 ? "/Library/Developer/CommandLineTools\n" : "") << item.path;
            // Comparing the two conditions checks both directions: the error text must be there on
            // failure and must be absent on success.
            EXPECT_EQ(result.err.find("unable to get active developer directory") != std::string::npos, item.status != 0)
                << result.err;
        }
    }
}

TEST(XcodeSelectTests, AnythingButThePathQueryIsAUsageError) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {}, {"--install"}, {"-s", "/Applications/Xcode.app"}, {"-p", "extra"}}) {
        const ProgramOutput result = runProgram(platformTool("xcode-select"), arguments);
        EXPECT_EQ(result.status, 64) << ::testing::PrintToString(arguments);
        EXPECT_NE(result.err.find("Usage: xcode-select -p"), std::string::npos);
    }
}

} // namespace
} // namespace fenmarl::testing
