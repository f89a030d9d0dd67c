// The launchd stand-in against inputs meant to end or stall it, where no second user is needed:
// file names that are not UTF-8, a status file that cannot be written, a peer that never speaks.

#include "FenmarlCore/Command/Patterns.hpp"
#include "Support/Eventually.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/PropertyListText.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

// Each test starts its own supervisor through LaunchdFixture, puts it in one awkward situation,
// and then checks both the reported outcome and that the supervisor still works. The first two
// register sleeping jobs and find them again through launchctl's print output, while the third
// drives a separate peer program against the control socket. The helpers turn that output into a
// pid and ask /proc about it, so the process checks depend on Linux.
const std::string jobProgram = std::string(FENMARL_TEST_CHILDREN) + "/launchd-job";
const std::string peerProgram = std::string(FENMARL_TEST_CHILDREN) + "/launchd-peer";

// The job sleeps for 60 seconds so that it still has a pid when a test prints it.
std::string runAtLoad(const std::string& label) {
    return plist::registration(label, {jobProgram, "sleep", "60"}, plist::entry("RunAtLoad", "<true/>"));
}

// Gives nullopt when no line of the output reads "pid = " and digits; (?m) lets ^ match at each
// line start, not just at the start of the output.
std::optional<long> printedPid(const std::string& output) {
    const auto value = firstMatch(R"((?m)^\s*pid = ([0-9]+))", output);
    return value ? std::optional<long>(std::stol(*value)) : std::nullopt;
}

// False for a process that is gone, whose stat file reads as empty, and for a zombie.
bool processRuns(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The command name stands in parentheses and may hold ")" itself, so the last one is sought:
    // in "42 (a) b) S 1" it is at index 8, and the state S at 10.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(LaunchdLimits, RefusesFileNamesThatAreNotUtf8AndSupervisesTheRest) {
    LaunchdFixture launchd({1, 1});
    const std::string agents = launchd.home() + "/Library/LaunchAgents";
    fs::create_directories(agents);
    // The bytes 0xff and 0xfe never occur in valid UTF-8.
    writeFile(agents + "/test.bad\xff\xfe.plist", runAtLoad("test.bad"));
    writeFile(agents + "/test.good.plist", runAtLoad("test.good"));
    // The supervisor was already running when the files were written, so it is restarted to meet
    // them at startup.
    ASSERT_EQ(launchd.stop(), 0);
    launchd.start();

    const std::string domain = launchd.guiDomain();
    const auto pid = printedPid(launchd.launchctl({"print", domain + "/test.good"}).stdout);
    ASSERT_TRUE(pid) << launchd.log();
    EXPECT_EQ(launchd.launchctl({"print", domain + "/test.bad"}).code, 113);
    EXPECT_NE(launchd.log().find("not loading " + agents + "/test.bad\\xff\\xfe.plist: the path is not valid UTF-8"),
              std::string::npos)
        << launchd.log();
    // Signal 0 delivers nothing and only tests that the process exists.
    EXPECT_EQ(::kill(launchd.supervisorPid(), 0), 0) << "still supervising";
    EXPECT_EQ(launchd.stop(), 0) << launchd.log();
    EXPECT_FALSE(processRuns(*pid)) << "the job ends with its supervisor";
}

TEST(LaunchdLimits, KeepsServingWhenTheStatusFileCannotBeWritten) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into a folder without write permission";
    }
    LaunchdFixture launchd({1, 1});
    const std::string state = launchd.root() + "/var/db/launchd";
    fs::permissions(state, fs::perms(0500));
    const std::string path = writeFile(launchd.base() + "/test.unsaved.plist", runAtLoad("test.unsaved"));
    const auto loaded = launchd.launchctl({"bootstrap", launchd.guiDomain(), path});
    const auto disabled = launchd.launchctl({"disable", launchd.guiDomain() + "/test.other"});
    // Write permission returns only after both commands have run, and before the supervisor is
    // stopped.
    fs::permissions(state, fs::perms(0700));
    EXPECT_EQ(loaded.code, 0) << loaded.stderr;
    EXPECT_EQ(disabled.code, 0) << disabled.stderr;
    EXPECT_TRUE(printedPid(launchd.launchctl({"print", launchd.guiDomain() + "/test.unsaved"}).stdout))
        << launchd.log();
    EXPECT_NE(launchd.log().find("Stage failed for " + state + "/status.json"), std::string::npos) << launchd.log();
    EXPECT_EQ(launchd.stop(), 0) << launchd.log();
}

TEST(LaunchdLimits, HangsUpOnASilentPeerAfterItsSecond) {
    LaunchdFixture launchd;
    const std::string socket = launchd.root() + "/var/run/launchd.sock";
    // The peer waits up to 20 s; hung up on at four times its second, the limit is enforced.
    const auto result = launchd.runner().run(peerProgram, {socket, "silent", "3", "20"}, {}, std::nullopt, 40.0, 10000,
                                             nullptr, std::nullopt);
    ASSERT_EQ(result.code, 0) << result.stderr;
    const auto slowest = firstMatch(R"(ended 3 slowest ([0-9]+))", result.stdout);
    ASSERT_TRUE(slowest) << result.stdout;
    // The figures are milliseconds, and the lower bound leaves 100 of them as slack for timing.
    EXPECT_GE(std::stol(*slowest), 900) << "a peer gets its second";
    EXPECT_LT(std::stol(*slowest), 4000);
}

} // namespace
} // namespace fenmarl::testing
