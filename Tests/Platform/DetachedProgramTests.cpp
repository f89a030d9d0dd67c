// A program started apart from its starter: its arguments, its own session, no parent of ours, no
// inherited descriptor, and the failures before the exec reported.

#include "Platform/DetachedProgram.hpp"
#include "Support/Eventually.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace fenmarl {
namespace {

using testing::TemporaryDirectory;

// Starts real shell scripts through startDetachedProgram and learns what became of them from a
// report file, which the tests poll for instead of waiting on a child process. Each script writes
// to a .part file and renames it when done, so a report that can be seen is complete. The tests
// then compare the reported arguments, parent, session and descriptors with their own, or expect
// false for a program that cannot be executed.
TEST(DetachedProgram, RunsApartWithItsArgumentsAndNoInheritedDescriptor) {
    TemporaryDirectory folder;
    const std::string report = folder / "report";
    // Writes its arguments, parent, session and open descriptors, then the marker that it is done.
    const std::string program =
        testing::writeScript(folder / "record", "{ for word in \"$@\"; do echo \"argv $word\"; done\n"
                                                "  echo \"parent $PPID\"\n"
                                                "  echo \"session $(ps -o sid= -p $$ | tr -d ' ')\"\n"
                                                "  echo \"descriptors $(ls /proc/$$/fd | sort -n | tr '\\n' ' ')\"\n"
                                                "} > '" +
                                                    report + ".part' && mv '" + report + ".part' '" + report + "'\n");
    // A descriptor left open across exec by mistake must still not reach the program.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);

    // One argument holds a space and one is empty, to show that words are neither split nor
    // dropped on the way.
    ASSERT_TRUE(startDetachedProgram(program, {"--root", "/opt/a root", ""}));
    ::close(leaked);
    ASSERT_TRUE(testing::eventually([&] { return !testing::readFileOrEmpty(report).empty(); }));

    std::istringstream lines(testing::readFile(report));
    std::vector<std::string> arguments;
    std::string line;
    std::string parent;
    std::string session;
    std::string descriptors;
    while (std::getline(lines, line)) {
        if (line.starts_with("argv ")) {
            // The empty argument arrives as "argv " with nothing after it. substr(5) is still
            // valid at the very end of the string and gives the empty string back.
            arguments.push_back(line.substr(5));
        } else if (line.starts_with("parent ")) {
            parent = line.substr(7);
        } else if (line.starts_with("session ")) {
            session = line.substr(8);
        } else if (line.starts_with("descriptors ")) {
            descriptors = line.substr(12);
        }
    }
    EXPECT_EQ(arguments, (std::vector<std::string>{"--root", "/opt/a root", ""}));
    // Which process becomes the parent is not fixed, so the test rules out just its own.
    EXPECT_NE(parent, std::to_string(::getpid()));
    EXPECT_NE(session, std::to_string(::getsid(0)));
    // The shell's own three, and the one `ls` opens for reading the folder.
    EXPECT_EQ(descriptors.find(" " + std::to_string(leaked) + " "), std::string::npos) << descriptors;
    // sort -n puts the numbers in order and tr joins them with spaces, so the standard three come
    // first.
    EXPECT_TRUE(descriptors.starts_with("0 1 2 ")) << descriptors;
}

TEST(DetachedProgram, KeepsOnlyTheDescriptorItIsHandedUnderItsNumber) {
    TemporaryDirectory folder;
    const std::string report = folder / "report";
    const std::string program =
        testing::writeScript(folder / "record", "echo \"descriptors $(ls /proc/$$/fd | sort -n | tr '\\n' ' ')\" > '" +
                                                    report + ".part' && mv '" + report + ".part' '" + report + "'\n");
    // The flags are set against the expected outcome: the descriptor to keep is close-on-exec and
    // the one to lose is not. Plain exec behaviour would give the opposite result, so the function
    // has to act on both.
    const int handed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int leaked = ::open("/dev/null", O_RDONLY);
    // open returns the lowest free number, so a test started with a standard descriptor closed
    // could get 0, 1 or 2 here.
    ASSERT_GT(handed, 2);
    ASSERT_GT(leaked, 2);
    EXPECT_FALSE(startDetachedProgram(program, {}, 2)) << "the standard three are not handed over";
    ASSERT_TRUE(startDetachedProgram(program, {}, handed));
    ::close(handed);
    ::close(leaked);
    ASSERT_TRUE(testing::eventually([&] { return !testing::readFileOrEmpty(report).empty(); }));
    const std::string descriptors = testing::readFile(report);
    // The spaces on both sides keep 5 from matching inside 15. The last number matches too,
    // because tr turns its newline into a space.
    EXPECT_NE(descriptors.find(" " + std::to_string(handed) + " "), std::string::npos) << descriptors;
    EXPECT_EQ(descriptors.find(" " + std::to_string(leaked) + " "), std::string::npos) << descriptors;
}

TEST(DetachedProgram, ReportsWhatCannotBeExecuted) {
    TemporaryDirectory folder;
    const std::string notExecutable = testing::writeFile(folder / "plain", "#!/bin/sh\n");
    // Covers a missing file, one that may not be executed, a relative path and an empty one. The
    // list holds its own strings for the whole loop, so the reference stays valid.
    for (const std::string& program :
         {folder / "missing", notExecutable, std::string("relative/program"), std::string()}) {
        EXPECT_FALSE(startDetachedProgram(program, {})) << program;
    }
}

} // namespace
} // namespace fenmarl
