/*
 * Runs the arch tool as a child process and checks its exit status, output and error text. A call
 * gives an architecture switch, then a program with its arguments; the tests cover what reaches
 * that program, what comes back from it, and which calls are turned down before it starts.
 * Commands that would print "ran" make an unwanted start visible in the output.
 */
#include "Support/HomebrewFixture.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <sys/utsname.h>

namespace fenmarl::testing {
namespace {

std::string arch() {
    return platformTool("arch");
}

// Sorted, so that two listings compare equal whatever order their lines were printed in. A final
// newline adds no empty entry: "b\na\n" gives {"a", "b"}.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        result.push_back(line);
    }
    std::sort(result.begin(), result.end());
    return result;
}

TEST(ArchTests, NativeSwitchExecutesTheProgramWithItsArgumentsAndEnvironmentUnchanged) {
    const std::vector<std::string> environment{"A=1", "B=two words", "EMPTY=", "PATH=/nowhere"};
    const auto printed = runProgram(arch(), {"-arm64", "/usr/bin/env"}, environment);
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(lines(printed.out), lines("A=1\nB=two words\nEMPTY=\nPATH=/nowhere\n"));

    // printf repeats its format for each argument, so three arguments give three bars, the empty
    // one showing as nothing between two. The last looks like a switch but follows the program, so
    // it must arrive as plain text.
    const auto echoed = runProgram(arch(), {"-arm64", "/usr/bin/printf", "%s|", "a b", "", "-x86_64"});
    ASSERT_EQ(echoed.status, 0) << echoed.err;
    EXPECT_EQ(echoed.out, "a b||-x86_64|");
}

TEST(ArchTests, TheProgramsExitStatusIsPassedOn) {
    EXPECT_EQ(runProgram(arch(), {"-arm64", "/bin/sh", "-c", "exit 7"}).status, 7);
}

TEST(ArchTests, IntelSwitchRunsOnlyOnAnIntelMachine) {
    utsname name{};
    ASSERT_EQ(::uname(&name), 0);
    const auto result = runProgram(arch(), {"-x86_64", "/bin/sh", "-c", "echo ran"});
    if (std::string(name.machine) == "x86_64") {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "ran\n");
    } else {
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("Bad CPU type in executable"), std::string::npos) << result.err;
    }
}

TEST(ArchTests, WrongSwitchesAndMissingProgramsFailWithoutRunningAnything) {
    TemporaryDirectory folder;
    const std::string notExecutable = writeFile(folder / "plain-file", "echo ran\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // "-arm64e" begins with a known switch, so matching by prefix alone would fail here.
    const std::vector<Case> cases = {
        {{"-ppc", "/bin/sh", "-c", "echo ran"}, "Unknown architecture: ppc"},
        {{"-arm64e", "/bin/sh", "-c", "echo ran"}, "Unknown architecture: arm64e"},
        {{"/bin/sh", "-c", "echo ran"}, "usage: arch"},
        {{"-arm64"}, "No executable specified"},
        {{"-arm64", "/nonexistent/program"}, "/nonexistent/program: No such file or directory"},
        {{"-arm64", notExecutable}, "Permission denied"},
    };
    for (const auto& c : cases) {
        const auto result = runProgram(arch(), c.arguments);
        EXPECT_NE(result.status, 0) << c.message;
        EXPECT_EQ(result.out, "") << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

} // namespace
} // namespace fenmarl::testing
