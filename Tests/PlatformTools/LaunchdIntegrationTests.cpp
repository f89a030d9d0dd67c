// The launchd stand-in, driven only through launchctl as the rest of the system drives it: a
// supervisor under a temporary platform root, real nginx and curl, and a purpose-built job program.

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Services/ServiceRegistrations.hpp"
#include "FenmarlCore/Unicode/Regex.hpp"
#include "Support/Eventually.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/NginxServer.hpp"
#include "Support/PropertyListText.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

// The readers of the printed service, as the service inspection reads it.
constexpr const char* pidPattern = R"((?m)^\s*pid = ([0-9]+))";
// The (?m) flag lets ^ match after each newline, and the capture stops at the end of the line, so
// a value is read whole, spaces included. Just blanks may stand before the word, so the same text
// in the middle of another value's line does not match.
constexpr const char* programPattern = R"((?m)^\s*program = ([^\n]+))";
constexpr const char* pathPattern = R"((?m)^\s*path = ([^\n]+))";
// The lazy body ends at the first line that starts, after blanks, with a closing brace. The
// capture keeps the newline after its last argument, so its newline count equals the argument
// count; PrintsEveryValueOnItsOwnLine relies on that.
constexpr const char* argumentsPattern = R"((?m)^\s*arguments = \{\n([\s\S]*?)^\s*\})";
// This one has no capture and serves as a yes or no test: after the opening brace there must be
// something other than blanks and the closing brace, so an empty block does not match.
constexpr const char* environmentPattern = R"((?m)^[ \t]+environment = \{\s*[^}\s])";
// The capture takes the rest of the line, so "not running" is never mistaken for "running" when
// the tests compare the whole value.
constexpr const char* statePattern = R"((?m)^\s*state = ([^\n]+))";
constexpr const char* runsPattern = R"((?m)^\s*runs = ([0-9]+))";

// The tests steer this program through its arguments, which can be strung together: "flood
// 16777216 exit 0" writes that much output and then ends with status 0.
const std::string jobProgram = std::string(FENMARL_TEST_CHILDREN) + "/launchd-job";

using testing::plist::document;
using testing::plist::string;
using testing::plist::strings;

// The value goes in as finished property list markup, not as plain text. Callers wrap it with
// string() or boolean(), or write a <dict> around further entries; a bare word here would not give
// an entry of the intended type.
std::string key(const std::string& name, const std::string& value) {
    return testing::plist::entry(name, value);
}
std::string boolean(bool value) {
    return value ? "<true/>" : "<false/>";
}

// A job's property list with its label, program arguments and further keys.
std::string jobList(const std::string& label, const std::vector<std::string>& arguments, const std::string& keys) {
    return testing::plist::registration(label, arguments, keys);
}

// A stopped job prints no pid line, so an empty result means "no process" and tests use it that
// way. The pattern admits digits alone, which keeps std::stol from meeting text it cannot parse.
std::optional<long> printedPid(const std::string& output) {
    const auto value = firstMatch(pidPattern, output);
    return value ? std::optional<long>(std::stol(*value)) : std::nullopt;
}

// A file that cannot be opened reads as empty text rather than raising an error. processRuns and
// childStates depend on this, because a process's stat file can vanish at any moment.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// True while the process runs: a zombie whose parent has not reaped it yet counts as ended.
bool processRuns(long pid) {
    // A process that is gone has no stat file, so the text is empty, no parenthesis is found and
    // the answer is false.
    const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // search runs from the end. In "42 (sh) S 1" the last parenthesis is at index 6 and the state
    // letter two places on, at index 8.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// One line from a TCP connection to 127.0.0.1:port, empty when nothing answers.
std::string firstLineFrom(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Reads give up after five seconds. A server that accepts the connection but stays silent then
    // fails the comparison in the test instead of hanging it.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string line;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        char c = 0;
        // Reading byte by byte stops exactly at the newline, which is not kept. The end of the
        // stream or the timeout also ends the loop, and whatever came before it is returned as a
        // partial line.
        while (::read(fd, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
    }
    ::close(fd);
    return line;
}

// The entries of /proc/<pid>/fd are that process's open descriptors. The descriptor used to read
// the folder belongs to the test process, so it does not disturb the count. If the process is
// gone, the iterator throws and the test fails.
int openDescriptorCount(pid_t pid) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++count;
    }
    return count;
}

// The states ("Z" for a zombie) of every process whose parent is `pid`.
std::vector<std::string> childStates(pid_t pid) {
    std::vector<std::string> states;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Processes are the entries of /proc with purely numeric names; others, such as "self" or
        // "meminfo", are passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = fileText(entry.path().string() + "/stat");
        const auto close = stat.rfind(')');
        // A process may end between the listing and the read. Its text is then empty and it is
        // skipped, as it is no longer anyone's child.
        if (close == std::string::npos) {
            continue;
        }
        // The text after the name begins with the state and the parent's pid: "42 (sh) Z 7 ..."
        // leaves "Z 7 ...", which reads as state Z and parent 7.
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == pid) {
            states.push_back(state);
        }
    }
    return states;
}

// Each test gets a fixture of its own, so labels, disabled marks and ports from one test are not
// seen by the next. The LaunchdLifecycle tests build their fixture themselves because they stop,
// kill and restart the supervisor, and they therefore do without this class's check at the end.
class LaunchdTest : public ::testing::Test {
protected:
    LaunchdFixture launchd;

    // Every test ends with a clean stop: SIGTERM ends every job and the supervisor exits 0.
    void TearDown() override {
        // The guard is for a test that has already stopped the supervisor, as
        // AnswersWrongCommandsWithTheirStatuses does. The log is attached to the failure because
        // the exit status alone does not tell which job held up the stop.
        if (launchd.supervisorPid() > 0) {
            EXPECT_EQ(launchd.stop(), 0) << launchd.log();
        }
    }

    // A service target is the domain and the label joined by a slash. The same label in another
    // domain is another service, which is why "system/test.sleeper" is not found while the user's
    // own is loaded.
    std::string target(const std::string& label) const { return launchd.guiDomain() + "/" + label; }
    // Just the standard output is kept. For a service that is not loaded no pattern finds its
    // line, so stateIs gives false and printedPid gives nothing; tests that care about the status
    // call launchctl directly.
    std::string print(const std::string& label) const { return launchd.launchctl({"print", target(label)}).stdout; }

    // Writes a property list into the scratch folder and bootstraps it into the user's domain.
    std::string bootstrap(const std::string& label, const std::string& plist) {
        // The file is named after the label, so jobs in one test do not overwrite each other's
        // lists. The path is returned because some tests compare it with the printed one or use it
        // again to load or boot out the job.
        const std::string path = writeFile(launchd.base() + "/" + label + ".plist", plist);
        const auto result = launchd.launchctl({"bootstrap", launchd.guiDomain(), path});
        // An ASSERT cannot be used in a function that returns a value, so a failed load is
        // recorded here and the test goes on. Its later checks may then fail as a consequence; the
        // first message is the one to read.
        EXPECT_EQ(result.code, 0) << result.stderr << launchd.log();
        return path;
    }

    bool stateIs(const std::string& label, const std::string& state) const {
        // An optional without a value equals no string, so an unloaded service is in no state at
        // all, "not running" included.
        return firstMatch(statePattern, print(label)) == state;
    }
};

struct NginxSite {
    std::string folder;
    int port;
    std::string configuration;
    std::string errorLog;
};

// Everything nginx writes is placed under the given folder: pid file, logs and temporary folders.
// The test can thus run as an ordinary user and beside an nginx that is already installed and
// running.
NginxSite writeNginxSite(const std::string& folder) {
    fs::create_directories(folder);
    NginxSite site{folder, LaunchdFixture::freePort(), folder + "/nginx.conf", folder + "/error.log"};
    std::string temp;
    // nginx creates these folders when it starts, at places built into the program that an
    // ordinary user may not be able to write. Each gets a line such as "  proxy_temp_path
    // <folder>/proxy;" to move it into the site's folder.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        temp += "  " + std::string(kind) + "_temp_path " + folder + "/" + kind + ";\n";
    }
    // The log level must be notice or lower, because the test waits for the line about the
    // received SIGHUP and nginx writes that at notice. The doubled backslash in the answer reaches
    // nginx as its own newline escape, so the body ends in a real newline.
    writeFile(site.configuration, "pid " + folder + "/nginx.pid;\nerror_log " + site.errorLog +
                                      " notice;\nevents { worker_connections 64; }\nhttp {\n  access_log " + folder +
                                      "/access.log;\n" + temp +
                                      "  server {\n    listen 127.0.0.1:" + std::to_string(site.port) +
                                      ";\n    location / { return 200 \"served by the job\\n\"; }\n  }\n}\n");
    return site;
}

TEST_F(LaunchdTest, RunsNginxAsAJobThatPrintsReloadsRestartsAndBootsOut) {
    if (!NginxServer::installed() || !fs::exists(launchd.paths().curl)) {
        GTEST_SKIP() << "nginx or curl is not installed";
    }
    const NginxSite site = writeNginxSite(launchd.base() + "/nginx");
    // "daemon off;" keeps nginx in the foreground. Otherwise the started process would fork and
    // exit, and the supervisor would see its job end while the server ran on under another pid.
    // The -e option sets the error log before the configuration is read.
    const std::vector<std::string> arguments = {NginxServer::program, "-p", site.folder,  "-e", site.errorLog, "-c",
                                                site.configuration,   "-g", "daemon off;"};
    const std::string plist =
        bootstrap("homebrew.mxcl.nginx",
                  jobList("homebrew.mxcl.nginx", arguments,
                          key("EnvironmentVariables", "<dict>" + key("NGINX_FIXTURE", string("on")) + "</dict>") +
                              key("RunAtLoad", boolean(true))));
    // Each request is limited to two seconds and returns its result instead of asserting, so it
    // can be repeated while nginx is still starting and used again at the end to show that nothing
    // answers.
    auto curl = [&] {
        return launchd.runner().run(launchd.paths().curl,
                                    {"-sS", "--max-time", "2", "http://127.0.0.1:" + std::to_string(site.port) + "/"},
                                    {}, std::nullopt, 5.0, 100000, nullptr, std::nullopt);
    };
    // A running process does not yet mean a listening server, so the test waits for a real answer
    // first. The checks below then look at a job that has fully started.
    ASSERT_TRUE(eventually([&] { return curl().stdout == "served by the job\n"; })) << launchd.log();

    const std::string printed = print("homebrew.mxcl.nginx");
    EXPECT_EQ(firstMatch(statePattern, printed), "running");
    EXPECT_EQ(firstMatch(programPattern, printed), NginxServer::program);
    EXPECT_EQ(firstMatch(pathPattern, printed), plist);
    std::vector<std::string> printedArguments;
    // A missing block is read as empty text, so it shows up as a failed comparison of the lists
    // rather than as access to an empty optional.
    std::istringstream block(firstMatch(argumentsPattern, printed).value_or(""));
    for (std::string line; std::getline(block, line);) {
        // None of these arguments is empty or begins with a blank, so removing the indentation
        // gives back the exact argument. The one with a space in it, "daemon off;", shows that
        // arguments are separated by lines and not by spaces.
        printedArguments.push_back(line.substr(line.find_first_not_of(" \t")));
    }
    EXPECT_EQ(printedArguments, arguments);
    EXPECT_TRUE(regexMatches(environmentPattern, printed)) << printed;
    EXPECT_NE(printed.find("NGINX_FIXTURE => on"), std::string::npos);
    const auto pid = printedPid(printed);
    ASSERT_TRUE(pid);
    // The kernel's link names the file that is really being executed, so this checks the printed
    // pid against the system and not against other printed text.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe"), NginxServer::program);
    EXPECT_EQ(::getsid(static_cast<pid_t>(*pid)), *pid) << "the job runs in a session of its own";

    const auto reload = launchd.launchctl({"kill", "SIGHUP", target("homebrew.mxcl.nginx")});
    EXPECT_EQ(reload.code, 0) << reload.stderr;
    // The command returns once the signal is sent, while nginx handles it in its own time, so the
    // log has to be polled.
    EXPECT_TRUE(eventually([&] {
        return fileText(site.errorLog).find("signal 1 (SIGHUP) received") != std::string::npos;
    })) << fileText(site.errorLog);
    // On SIGHUP the nginx master reads its configuration again and replaces its workers but stays
    // itself. A changed pid here would mean that the job had died and been started anew.
    EXPECT_EQ(printedPid(print("homebrew.mxcl.nginx")), pid) << "a reload keeps the process";

    const auto restart = launchd.launchctl({"kickstart", "-k", target("homebrew.mxcl.nginx")});
    EXPECT_EQ(restart.code, 0) << restart.stderr;
    // There is no waiting here on purpose: when kickstart -k returns, the old process must have
    // ended and the new one must have a pid. Just the server's first answer, further down, is
    // polled for.
    const auto restarted = printedPid(print("homebrew.mxcl.nginx"));
    ASSERT_TRUE(restarted) << launchd.log();
    EXPECT_NE(*restarted, *pid);
    EXPECT_FALSE(processRuns(*pid));
    EXPECT_TRUE(eventually([&] { return curl().stdout == "served by the job\n"; })) << launchd.log();

    const auto bootout = launchd.launchctl({"bootout", target("homebrew.mxcl.nginx")});
    EXPECT_EQ(bootout.code, 0) << bootout.stderr;
    // Boot-out is held to the same rule: by the time the command returns, the process is gone and
    // its port is closed, so these checks are made at once.
    EXPECT_FALSE(processRuns(*restarted));
    EXPECT_NE(curl().code, 0) << "nothing listens any more";
    const auto gone = launchd.launchctl({"print", target("homebrew.mxcl.nginx")});
    EXPECT_EQ(gone.code, 113);
    EXPECT_NE(gone.stderr.find("Could not find service"), std::string::npos) << gone.stderr;
}

TEST_F(LaunchdTest, PrintsHowAJobLastEnded) {
    struct Case {
        std::string label;
        std::vector<std::string> arguments;
        bool runAtLoad;
        std::string expected; // a line of the printed service
    };
    // The expected texts include the leading tab and the newline so that they match a whole line:
    // "= 7\n" is not satisfied by "= 78\n". The last two programs cannot be started at all, yet
    // they must still report an outcome, status 78, like a job that ran and failed.
    const std::vector<Case> cases = {
        {"test.exits78", {jobProgram, "exit", "78"}, true, "\tlast exit code = 78\n"},
        {"test.exits0", {jobProgram, "exit", "0"}, true, "\tlast exit code = 0\n"},
        {"test.aborts", {jobProgram, "abort"}, true, "\tlast terminating signal = Aborted: 6\n"},
        {"test.floods", {jobProgram, "flood", "16777216", "exit", "0"}, true, "\tlast exit code = 0\n"},
        {"test.idle", {jobProgram, "exit", "0"}, false, "\tlast exit code = (never exited)\n"},
        {"test.searched", {"sh", "-c", "exit 7"}, true, "\tlast exit code = 7\n"},
        {"test.missing", {launchd.base() + "/no-such-program"}, true, "\tlast exit code = 78\n"},
        {"test.unsearchable", {"no-such-program"}, true, "\tlast exit code = 78\n"},
    };
    // The jobs are loaded in one loop and checked in a second, so they run side by side and the
    // supervisor has to keep several endings apart.
    for (const auto& c : cases) {
        bootstrap(c.label, jobList(c.label, c.arguments,
                                   key("RunAtLoad", boolean(c.runAtLoad)) +
                                       key("StandardOutPath", string(launchd.base() + "/" + c.label + ".out"))));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(eventually([&] { return print(c.label).find(c.expected) != std::string::npos; }))
            << print(c.label) << launchd.log();
        // The service is printed again after the outcome line has appeared, and by then it must
        // show no process: the outcome and the state have to change together.
        const std::string printed = print(c.label);
        EXPECT_EQ(firstMatch(statePattern, printed), "not running");
        EXPECT_FALSE(printedPid(printed));
    }
    // The whole 16 MiB must be in the file. The status of 0 seen above does not prove that, since
    // output could be lost on its way from the job to the file.
    EXPECT_EQ(fs::file_size(launchd.base() + "/test.floods.out"), 16777216U);
    EXPECT_NE(launchd.log().find("gui/" + std::to_string(::getuid()) +
                                 "/test.missing: could not execute the program: No such file or directory"),
              std::string::npos)
        << launchd.log();
    EXPECT_NE(launchd.log().find("test.unsearchable: could not start: the program no-such-program is not in PATH"),
              std::string::npos)
        << launchd.log();
    // Signal 0 delivers nothing and just reports whether the process exists.
    EXPECT_EQ(::kill(launchd.supervisorPid(), 0), 0) << "the supervisor outlives its jobs";
}

TEST_F(LaunchdTest, StartsAJobInItsOwnDetachedEnvironment) {
    const std::string folder = launchd.base() + "/work";
    fs::create_directories(folder);
    // Program names the file to run; the first argument is only the name the job sees.
    bootstrap("test.report",
              jobList("test.report",
                      {"job-by-another-name", "report", "env", "GREETING", "env", "HOME", "env", "LISTEN_PID", "err",
                       "to the error log"},
                      key("RunAtLoad", boolean(true)) + key("WorkingDirectory", string(folder)) +
                          key("StandardOutPath", string(folder + "/out.log")) +
                          key("StandardErrorPath", string(folder + "/err.log")) +
                          key("EnvironmentVariables", "<dict>" + key("GREETING", string("hello world")) + "</dict>") +
                          key("Program", string(jobProgram))));
    // Waiting for the end of the job means both log files are complete before they are read.
    ASSERT_TRUE(eventually([&] { return stateIs("test.report", "not running"); })) << launchd.log();
    // Program and the first argument differ here, so the printed path can come from the Program
    // key alone.
    EXPECT_EQ(firstMatch(programPattern, print("test.report")), jobProgram);
    EXPECT_EQ(firstMatch("(?m)^\\s*last exit code = ([^\\n]+)", print("test.report")), "0");
    const std::string report = fileText(folder + "/out.log");
    const auto pid = firstMatch("(?m)^pid=([0-9]+)", report);
    ASSERT_TRUE(pid) << report;
    // A session id equal to the process's own pid means that the job leads a session of its own.
    // The newline in front ties the match to a whole line, so the digits cannot match inside a
    // longer field.
    EXPECT_NE(report.find("\nsid=" + *pid + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\ncwd=" + folder + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nstdin=/dev/null\n"), std::string::npos) << report;
    // The list is exact: besides its input and two outputs the job must hold nothing open. Any
    // descriptor inherited from the supervisor, such as its control socket, would appear here as a
    // further number.
    EXPECT_NE(report.find("\nfds=0,1,2\n"), std::string::npos) << report;
    EXPECT_NE(report.find("GREETING=hello world\n"), std::string::npos) << report;
    // HOME is not among the job's own variables, so it must come from the supervisor. LISTEN_PID
    // is the opposite case: a job without sockets must not see it.
    EXPECT_NE(report.find("HOME=" + launchd.home() + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("LISTEN_PID unset\n"), std::string::npos) << report;
    EXPECT_EQ(fileText(folder + "/err.log"), "to the error log\n");
}

TEST_F(LaunchdTest, HandsItsSocketToTheJobWhenAConnectionArrives) {
    // The job has neither RunAtLoad nor KeepAlive, so a connection to this port is the one thing
    // in the test that can start it. Until then the supervisor itself must be listening there.
    const int port = LaunchdFixture::freePort();
    const std::string socket = "<dict>" + key("SockNodeName", string("127.0.0.1")) +
                               key("SockServiceName", string(std::to_string(port))) +
                               key("SockFamily", string("IPv4")) + "</dict>";
    bootstrap("test.activated", jobList("test.activated", {jobProgram, "serve"},
                                        key("Sockets", "<dict>" + key("HTTP", socket) + "</dict>") +
                                            key("StandardErrorPath", string(launchd.base() + "/activated.err"))));
    EXPECT_EQ(firstMatch(statePattern, print("test.activated")), "not running") << "it starts on demand";
    EXPECT_NE(print("test.activated").find("\"HTTP\" = stream 127.0.0.1:" + std::to_string(port)), std::string::npos);

    // The client connects before the job exists; its connection waits until the job has started
    // and accepts it. The job reports one passed descriptor, named after its key in Sockets. It is
    // number 3, directly after the standard three, which is where systemd's convention for passed
    // sockets begins.
    EXPECT_EQ(firstLineFrom(port),
              "listen-pid=ok fds=1 names=HTTP address=127.0.0.1:" + std::to_string(port) + " open=0,1,2,3")
        << fileText(launchd.base() + "/activated.err") << launchd.log();
    EXPECT_EQ(firstMatch(statePattern, print("test.activated")), "running");
    // "listen-pid=ok " is 14 characters long. A second answer shows that the listening socket
    // remained usable after the first connection was served.
    EXPECT_EQ(firstLineFrom(port).substr(0, 14), "listen-pid=ok ") << "the same process serves on";
}

TEST_F(LaunchdTest, LeavesNoZombieAndNoDescriptorAfterManyJobs) {
    const pid_t supervisor = launchd.supervisorPid();
    // After one request every earlier connection has been served and closed.
    launchd.launchctl({"print", target("test.none")});
    // This is the level to return to. It is taken while no job is loaded, so whatever the rounds
    // below add must be gone again at the end.
    const int before = openDescriptorCount(supervisor);
    // One descriptor or child kept per job would add up to 20, too many to pass for a connection
    // that is just being closed.
    for (int round = 0; round < 20; ++round) {
        const std::string label = "test.round" + std::to_string(round);
        // Each round has a listening socket as well, so booting out must release both the process
        // and a descriptor held on the job's behalf.
        const std::string socket = "<dict>" + key("SockNodeName", string("127.0.0.1")) +
                                   key("SockServiceName", string(std::to_string(LaunchdFixture::freePort()))) +
                                   "</dict>";
        bootstrap(label, jobList(label, {jobProgram, "sleep", "60"},
                                 key("RunAtLoad", boolean(true)) +
                                     key("Sockets", "<dict>" + key("HTTP", socket) + "</dict>")));
        // The pid is read straight after loading, without polling: a job that runs at load must
        // have its process by the time bootstrap returns.
        const auto pid = printedPid(print(label));
        ASSERT_TRUE(pid) << launchd.log();
        const auto result = launchd.launchctl({"bootout", target(label)});
        ASSERT_EQ(result.code, 0) << result.stderr;
        EXPECT_FALSE(processRuns(*pid));
    }
    // A connection may be closed a moment after its reply was read.
    EXPECT_TRUE(eventually([&] { return openDescriptorCount(supervisor) == before; }))
        << before << " descriptors before, " << openDescriptorCount(supervisor) << " after";
    // An ended child stays listed with state Z until its parent collects it. An empty list
    // therefore means that each job was reaped, not merely that it stopped.
    EXPECT_TRUE(childStates(supervisor).empty());
}

TEST_F(LaunchdTest, RestartsKeptAliveJobsNoFasterThanTheThrottle) {
    // The clock is read before the job is loaded, so the measured time is never shorter than the
    // time the job has really had. The lower limit below needs that.
    const auto loaded = std::chrono::steady_clock::now();
    bootstrap("test.crashing", jobList("test.crashing", {jobProgram, "exit", "1"}, key("KeepAlive", boolean(true))));
    // Kept alive only after a failure: a successful exit ends it for good.
    bootstrap("test.succeeding",
              jobList("test.succeeding", {jobProgram, "exit", "0"},
                      key("RunAtLoad", boolean(true)) +
                          key("KeepAlive", "<dict>" + key("SuccessfulExit", boolean(false)) + "</dict>")));
    // A service that prints no runs line counts as 0 runs, so polling simply goes on.
    const auto runsOf = [&](const std::string& label) {
        return std::stoi(firstMatch(runsPattern, print(label)).value_or("0"));
    };
    // Started at load, then once a second: three runs take at least two seconds, however busy the
    // machine. Restarted without the throttle, it would run hundreds of times meanwhile.
    const auto secondsSinceLoad = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded).count();
    };
    ASSERT_TRUE(eventually([&] { return runsOf("test.crashing") >= 3; })) << print("test.crashing");
    EXPECT_GE(secondsSinceLoad(), 1.9);
    const int runs = runsOf("test.crashing");
    // The time is read after the run count, so it covers at least the span in which those runs
    // happened. At 2.3 seconds, starts at 0, 1 and 2 make 3 runs, and the limit is 2 + 2 = 4,
    // which leaves one run to spare.
    const double seconds = secondsSinceLoad();
    EXPECT_LE(runs, 2 + static_cast<int>(seconds)) << "in " << seconds << " s";
    // By now about two seconds have passed, enough for a restart to have shown. A count of 1 thus
    // means that the job was really left alone after its success.
    EXPECT_EQ(firstMatch(runsPattern, print("test.succeeding")), "1");
    EXPECT_NE(print("test.crashing").find("\tlast exit code = 1\n"), std::string::npos);
}

TEST_F(LaunchdTest, RefusesBadPropertyListsAndLoadsNothing) {
    // This file appears if the job behind `program` or `busy` runs although its list was refused.
    // It is checked once, after all the refusals, and must be checked before the final load, which
    // does run the job.
    const std::string marker = launchd.base() + "/ran";
    const std::string program = jobList("test.bad", {"sh", "-c", "touch " + marker}, key("RunAtLoad", boolean(true)));
    struct Case {
        std::string name;
        std::string contents;
        std::string reason;
        // The default lets the cases about contents leave the mode out; just the case about the
        // mode sets its own.
        fs::perms mode = fs::perms(0644);
    };
    // Where possible a case spoils one thing in a list that would otherwise load, so the reason
    // found is the one under test. The oversized list is valid XML followed by blanks: 256000 of
    // them exceed the limit of 255999 bytes whatever the length of the list itself.
    const std::vector<Case> cases = {
        {"not a property list", "Label = test.bad\n", "is not a valid property list"},
        {"truncated XML", program.substr(0, program.size() / 2), "is not a valid property list"},
        {"no label", document(key("ProgramArguments", strings({jobProgram}))), "has no Label"},
        {"label with a slash", jobList("test/bad", {jobProgram}, ""), "is not a valid label"},
        {"no program", document(key("Label", string("test.bad"))), "neither Program nor ProgramArguments"},
        {"argument not a string",
         document(key("Label", string("test.bad")) + key("ProgramArguments", "<array><integer>1</integer></array>")),
         "ProgramArguments item 0 is not a string"},
        {"environment value not a string",
         jobList("test.bad", {jobProgram},
                 key("EnvironmentVariables", "<dict>" + key("A", "<integer>1</integer>") + "</dict>")),
         "EnvironmentVariables value A is not a string"},
        {"run at load not a Boolean", jobList("test.bad", {jobProgram}, key("RunAtLoad", string("yes"))),
         "RunAtLoad is not a Boolean"},
        {"socket without a service",
         jobList("test.bad", {jobProgram}, key("Sockets", "<dict>" + key("HTTP", "<dict></dict>") + "</dict>")),
         "has no SockServiceName"},
        {"binary with a NUL byte in a key",
         testing::readFileOrEmpty(std::string(FENMARL_TEST_FIXTURES) + "/PropertyLists/nul-key-in-environment.binary.plist"),
         "is not a valid property list"},
        {"oversized", program + std::string(256000, ' '), "is larger than 255999 bytes"},
        {"writable by others", program, "writable by its group or by other users", fs::perms(0666)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile(launchd.base() + "/bad.plist", c.contents);
        // The mode is set explicitly because the process's umask affects the mode of a new file,
        // and because the same path is written again for each case.
        fs::permissions(path, c.mode);
        const auto result = launchd.launchctl({"bootstrap", launchd.guiDomain(), path});
        EXPECT_EQ(result.code, 5);
        EXPECT_NE(result.stderr.find("Bootstrap failed: " + path + ": "), std::string::npos) << result.stderr;
        EXPECT_NE(result.stderr.find(c.reason), std::string::npos) << result.stderr;
        // A refusal must leave nothing behind: after the failed load the label is as unknown as if
        // it had never been tried.
        EXPECT_EQ(launchd.launchctl({"print", target("test.bad")}).code, 113);
    }
    // This call goes to the runner directly so that it can name a working folder. The error must
    // show the full path, which proves that the relative name was resolved on launchctl's side.
    const auto missing =
        launchd.runner().run(launchd.paths().launchctl, {"bootstrap", launchd.guiDomain(), "missing.plist"}, {},
                             launchd.base(), 10.0, 100000, nullptr, std::nullopt);
    EXPECT_EQ(missing.code, 5);
    EXPECT_NE(missing.stderr.find("Bootstrap failed: " + launchd.base() + "/missing.plist: the file cannot be opened"),
              std::string::npos)
        << "a relative path is taken from launchctl's working folder: " << missing.stderr;

    const int port = LaunchdFixture::freePort();
    // This socket occupies the port while the list is loaded. It has to stay open until bootstrap
    // has answered, which is why it is closed just after that call.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    const std::string busy =
        writeFile(launchd.base() + "/busy.plist",
                  jobList("test.bad", {"sh", "-c", "touch " + marker},
                          key("RunAtLoad", boolean(true)) +
                              key("Sockets", "<dict>" +
                                                 key("HTTP", "<dict>" + key("SockNodeName", string("127.0.0.1")) +
                                                                 key("SockServiceName", string(std::to_string(port))) +
                                                                 "</dict>") +
                                                 "</dict>")));
    const auto taken = launchd.launchctl({"bootstrap", launchd.guiDomain(), busy});
    ::close(holder);
    EXPECT_EQ(taken.code, 5);
    EXPECT_NE(taken.stderr.find("Address already in use"), std::string::npos) << taken.stderr;
    // The list itself was fine and the failure came from opening its socket, so the service must
    // not stay loaded without it, nor may its job have started.
    EXPECT_EQ(launchd.launchctl({"print", target("test.bad")}).code, 113);

    // Whoever may write the folder may swap the file: a plist there, or one a link leads there, is
    // refused like a plist others may write. A sticky folder lets no one else rename the file.
    const std::string open = launchd.base() + "/open";
    fs::create_directories(open);
    // The mode is set in a separate step because the umask would take the write bits for others
    // away when the folder is created.
    fs::permissions(open, fs::perms(0777));
    const std::string exposed = writeFile(open + "/test.bad.plist", program);
    const std::string link = launchd.base() + "/link.plist";
    fs::create_symlink(exposed, link);
    // The link itself lies in a folder that is not open to others, yet the message must name the
    // open one. The check therefore has to follow the link to where the file really is.
    for (const std::string& path : {exposed, link}) {
        SCOPED_TRACE(path);
        const auto result = launchd.launchctl({"bootstrap", launchd.guiDomain(), path});
        EXPECT_EQ(result.code, 5);
        EXPECT_NE(result.stderr.find("the folder " + open + " is writable by its group or by other users"),
                  std::string::npos)
            << result.stderr;
    }
    // That something did not happen cannot be polled for. The pause gives a wrongly started job
    // time to create the marker before its absence is taken as proof.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(marker)) << "no refused property list ran";
    // The leading 1 is the sticky bit; the folder stays writable by everyone. The link that was
    // just refused is now accepted, so the bit alone makes the difference.
    fs::permissions(open, fs::perms(01777));
    EXPECT_EQ(launchd.launchctl({"bootstrap", launchd.guiDomain(), link}).code, 0) << launchd.log();
}

// The printed outcome is the latest run's: the service inspection reads any exit line other than
// "last exit code = 0" as a failed service.
TEST_F(LaunchdTest, PrintsTheLatestRunsOutcome) {
    const std::string marker = launchd.base() + "/second-run";
    // Exits 0 the first time, then stays up until it is killed.
    bootstrap("test.latest",
              jobList("test.latest", {"sh", "-c", "if [ -e " + marker + " ]; then exec sleep 60; fi; touch " + marker},
                      key("RunAtLoad", boolean(true))));
    // The first run has to be over before kickstart is used; its marker then sends the second run
    // into the sleep. Because of exec the sleep takes over the shell's pid, so the signal below
    // hits the process that is waiting.
    ASSERT_TRUE(eventually([&] { return print("test.latest").find("\tlast exit code = 0\n") != std::string::npos; }))
        << print("test.latest");
    ASSERT_EQ(launchd.launchctl({"kickstart", target("test.latest")}).code, 0);
    // Without this wait the kill could arrive before there is a process to receive it. The signal
    // name is also tried without its SIG prefix here.
    ASSERT_TRUE(eventually([&] { return printedPid(print("test.latest")).has_value(); }));
    ASSERT_EQ(launchd.launchctl({"kill", "KILL", target("test.latest")}).code, 0);
    ASSERT_TRUE(eventually([&] { return stateIs("test.latest", "not running"); }));

    const std::string printed = print("test.latest");
    EXPECT_NE(printed.find("\tlast terminating signal = Killed: 9\n"), std::string::npos) << printed;
    // A run ended by a signal must still print an exit line, and one that is not 0. If the line
    // were missing or still showed the first run's 0, a reader of that line would take the killed
    // service for a healthy one.
    EXPECT_NE(printed.find("last exit code = "), std::string::npos) << printed;
    EXPECT_EQ(printed.find("last exit code = 0"), std::string::npos) << "read as failed: " << printed;
    // What inspection reads from it: no process and a failed last run, so the service shows as failed.
    const PrintedOutput read = ServiceRegistrations::readText(printed);
    EXPECT_TRUE(read.failedLastExit) << printed;
    EXPECT_FALSE(read.pid.has_value()) << printed;

    // A later clean exit is the latest outcome again.
    fs::remove(marker);
    // With the marker gone the script takes its first path again, so it creates the file and exits
    // 0. The line about the signal must then disappear, or two runs would be mixed in one report.
    ASSERT_EQ(launchd.launchctl({"kickstart", target("test.latest")}).code, 0);
    EXPECT_TRUE(eventually([&] { return print("test.latest").find("\tlast exit code = 0\n") != std::string::npos; }));
    EXPECT_EQ(print("test.latest").find("last terminating signal"), std::string::npos) << print("test.latest");
    EXPECT_FALSE(ServiceRegistrations::readText(print("test.latest")).failedLastExit);
}

// Values from a property list cannot forge lines: every character a reader may take as a line
// break or a control is escaped, so the inspection's patterns find the real lines only.
TEST_F(LaunchdTest, PrintsEveryValueOnItsOwnLine) {
    // These are written as raw characters in the value. A regular expression engine that follows
    // Unicode may accept some of them as line ends, so ^ could match right after one.
    const std::vector<std::string> breaks = {"\u2028", "\u2029", "\u0085", "\u009b", "\u0080", "\u009f"};
    std::string forged;
    for (const auto& separator : breaks) {
        // Each round forges what the patterns look for: a pid line, a brace that would close the
        // arguments block early and a program line.
        forged += separator + "pid = 1" + separator + "\t}" + separator + "program = /bin/false";
    }
    bootstrap("test.forged",
              jobList("test.forged", {jobProgram, "sleep", "60", forged},
                      key("RunAtLoad", boolean(true)) +
                          key("EnvironmentVariables", "<dict>" + key("FORGED", string(forged)) + "</dict>")));
    ASSERT_TRUE(eventually([&] { return printedPid(print("test.forged")).has_value(); }));
    const std::string printed = print("test.forged");
    EXPECT_NE(firstMatch(pidPattern, printed), "1") << printed;
    EXPECT_EQ(firstMatch(programPattern, printed), jobProgram) << printed;
    const auto arguments = firstMatch(argumentsPattern, printed);
    ASSERT_TRUE(arguments) << printed;
    // Four arguments give four newlines. An argument that broke its line would add to the count,
    // and a forged closing brace would cut the block short.
    EXPECT_EQ(std::count(arguments->begin(), arguments->end(), '\n'), 4) << *arguments;
    for (const char* escape : {"\\u2028", "\\u2029", "\\u0085", "\\u009b", "\\u0080", "\\u009f"}) {
        EXPECT_NE(printed.find(escape), std::string::npos) << escape;
    }
    // ICU takes these as line ends too; none is left in the printed text.
    for (const auto& separator : breaks) {
        EXPECT_EQ(printed.find(separator), std::string::npos);
    }
}

// Nor can they read otherwise than they are: a right-to-left override would turn a folder name
// around, a zero-width character hide in it, and a backslash spell an escape the value does not hold.
TEST_F(LaunchdTest, PrintsFormatCharactersAndBackslashesEscaped) {
    // Each pair holds the raw text and how it must be printed. In the last one the raw text is a
    // plain backslash followed by "u202e"; it is printed with two backslashes, so it cannot be
    // confused with the escaped U+202E of the first pair.
    const std::vector<std::pair<std::string, std::string>> shown = {
        {"\u202e", "\\u202e"}, {"\u2066", "\\u2066"}, {"\u200f", "\\u200f"}, {"\u061c", "\\u061c"},
        {"\u200b", "\\u200b"}, {"\ufeff", "\\ufeff"}, {"\u00ad", "\\u00ad"}, {"\\u202e", "\\\\u202e"},
    };
    std::vector<std::string> arguments = {jobProgram, "sleep", "60"};
    for (const auto& [raw, escape] : shown) {
        arguments.push_back("ppa" + raw + "tseT");
    }
    bootstrap("test.reversed", jobList("test.reversed", arguments, key("RunAtLoad", boolean(true))));
    ASSERT_TRUE(eventually([&] { return printedPid(print("test.reversed")).has_value(); }));
    const std::string printed = print("test.reversed");
    for (const auto& [raw, escape] : shown) {
        // The two tabs and the newline tie the match to a whole argument line, so nothing else may
        // have been added to or dropped from the argument.
        EXPECT_NE(printed.find("\t\tppa" + escape + "tseT\n"), std::string::npos) << escape << "\n" << printed;
        // The last pair is left out because its raw text does appear in the output: it is how the
        // real U+202E is printed, and it is also part of its own escaped form.
        if (raw != "\\u202e") {
            EXPECT_EQ(printed.find(raw), std::string::npos) << escape;
        }
    }
}

TEST_F(LaunchdTest, AnswersWrongCommandsWithTheirStatuses) {
    const std::string sleeper = bootstrap(
        "test.sleeper", jobList("test.sleeper", {jobProgram, "sleep", "60"}, key("RunAtLoad", boolean(true))));
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string message;
    };
    // The order matters, since one job serves the whole table. It must survive the rows that are
    // refused; then "kill 10" ends it, and the next row expects to find no running process. On
    // Linux 64 is the highest signal number, so 65 is refused. The byte 0xFF never occurs in valid
    // UTF-8.
    const std::vector<Case> cases = {
        {{}, 64, "A subcommand is required."},
        {{"frobnicate"}, 64, "Unrecognized subcommand: frobnicate"},
        {{"print"}, 64, "print takes one service target."},
        {{"print", "user/0/test.sleeper"}, 64, "Unrecognized target specifier"},
        {{"print", "gui/01/test.sleeper"}, 64, "Unrecognized target specifier"},
        {{"kill", "SIGNOPE", target("test.sleeper")}, 64, "Unrecognized signal: SIGNOPE"},
        {{"kill", "65", target("test.sleeper")}, 64, "Unrecognized signal: 65"},
        {{"kickstart", "-x", target("test.sleeper")}, 64, "kickstart takes"},
        {{"print", target("test.missing")}, 113, "Could not find service \"test.missing\""},
        {{"kill", "HUP", target("test.missing")}, 113, "Could not find service"},
        {{"kickstart", target("test.missing")}, 113, "Could not find service"},
        {{"bootout", target("test.missing")}, 113, "Could not find service"},
        {{"print", "system/test.sleeper"}, 113, "Could not find service"},
        {{"bootstrap", launchd.guiDomain(), sleeper}, 37, "Service already loaded"},
        {{"kill", "10", target("test.sleeper")}, 0, ""},
        {{"kill", "term", target("test.sleeper")}, 3, "has no running process"},
        {{"bootstrap", launchd.guiDomain(), launchd.base() + "/\xff.plist"}, 64, "path is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front() + " " + c.arguments.back());
        // The signal from the row before takes effect in its own time, so the test waits until the
        // job has stopped. Otherwise this kill could still find the process and succeed.
        if (c.code == 3) {
            ASSERT_TRUE(eventually([&] { return stateIs("test.sleeper", "not running"); }));
        }
        const auto result = launchd.launchctl(c.arguments);
        EXPECT_EQ(result.code, c.code) << result.stderr;
        // An empty message is found in any text, so the successful row passes this check whatever
        // is printed.
        EXPECT_NE(result.stderr.find(c.message), std::string::npos) << result.stderr;
    }
    // The outcome is still signal 10, so the refused "term" after it left no trace.
    EXPECT_NE(print("test.sleeper").find("last terminating signal = User defined signal 1: 10"), std::string::npos);

    // The job is unloaded before it is disabled, so the bootstrap below is refused for being
    // disabled and not for being loaded already.
    EXPECT_EQ(launchd.launchctl({"bootout", target("test.sleeper")}).code, 0);
    EXPECT_EQ(launchd.launchctl({"disable", target("test.sleeper")}).code, 0);
    const auto disabled = launchd.launchctl({"bootstrap", launchd.guiDomain(), sleeper});
    EXPECT_EQ(disabled.code, 119);
    EXPECT_NE(disabled.stderr.find("Service is disabled"), std::string::npos) << disabled.stderr;
    // Disabled labels are listed whether loaded or not, and only in their own domain.
    EXPECT_EQ(launchd.launchctl({"print-disabled", launchd.guiDomain()}).stdout,
              "disabled services = {\n\t\"test.sleeper\" => disabled\n}\n");
    EXPECT_EQ(launchd.launchctl({"print-disabled", "system"}).stdout, "disabled services = {\n}\n");
    EXPECT_EQ(launchd.launchctl({"print-disabled"}).code, 64);
    EXPECT_EQ(launchd.launchctl({"enable", target("test.sleeper")}).code, 0);
    EXPECT_EQ(launchd.launchctl({"print-disabled", launchd.guiDomain()}).stdout, "disabled services = {\n}\n");
    EXPECT_EQ(launchd.launchctl({"bootstrap", launchd.guiDomain(), sleeper}).code, 0);
    EXPECT_EQ(launchd.launchctl({"bootout", launchd.guiDomain(), sleeper}).code, 0) << "boot-out by property list";
    EXPECT_EQ(launchd.launchctl({"print", target("test.sleeper")}).code, 113);

    // Stopping here leaves no supervisor to answer. The command must then report that in its own
    // way, with status 75, and not as a service that was not found.
    launchd.stop();
    const auto unreachable = launchd.launchctl({"print", target("test.sleeper")});
    EXPECT_EQ(unreachable.code, 75);
    EXPECT_NE(unreachable.stderr.find("could not reach the service supervisor"), std::string::npos)
        << unreachable.stderr;
}

// A raw connection to the control socket.
int controlConnection(const LaunchdFixture& launchd) {
    const std::string path = launchd.root() + "/var/run/launchd.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy includes the terminating zero, and both must fit into sun_path, which has 108 bytes
    // on Linux. The platform root therefore has to have a short path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Replies are awaited for at most five seconds, so a supervisor that never answers fails the
    // test rather than blocking it. The caller owns the returned descriptor and closes it.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Whether the supervisor has hung up on `fd` by now.
bool hungUp(int fd) {
    char byte = 0;
    // A result of 0 means the other side has closed the connection. If it is still open with
    // nothing to read, recv returns -1 at once because of MSG_DONTWAIT, and the function says
    // false.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST_F(LaunchdTest, ServesOthersWhileAClientStallsAndAnswersMalformedRequests) {
    // Another client is answered while the stalled one is still connected: a supervisor that read
    // one client at a time would answer it only after hanging up on the stalled one at its second.
    // A busy machine may take that second to run launchctl once, so it gets a few tries.
    bool servedMeanwhile = false;
    for (int attempt = 0; attempt < 5 && !servedMeanwhile; ++attempt) {
        const int stalled = controlConnection(launchd);
        // A frame begins with four bytes of length, so after two bytes the supervisor can neither
        // read a request nor reject one; it can just wait.
        ASSERT_EQ(::write(stalled, "\0\0", 2), 2) << "half a frame header, then nothing";
        EXPECT_EQ(launchd.launchctl({"print", target("test.none")}).code, 113);
        // This is asked after launchctl has its answer. If the stalled client is still connected
        // now, the answer cannot have waited for its end.
        servedMeanwhile = !hungUp(stalled);
        ::close(stalled);
    }
    EXPECT_TRUE(servedMeanwhile) << "each answer came only after the stalled client was hung up on";
    const int stalled = controlConnection(launchd);
    ASSERT_EQ(::write(stalled, "\0\0", 2), 2);

    // The payloads fail at different depths: no JSON at all, a signal number far outside any
    // integer range, a label that would climb out of a folder, and bytes that are not UTF-8. Each
    // must be answered with a status, not with a closed connection.
    for (const std::string& payload :
         {std::string("not JSON"), std::string(R"({"verb":"kill","domain":"gui/0","label":"x","signal":1e300})"),
          std::string(R"({"verb":"print","domain":"gui/0","label":"../x"})"),
          std::string("{\"verb\":\"bootstrap\",\"domain\":\"gui/0\",\"path\":\"/\xff\xfe.plist\"}")}) {
        SCOPED_TRACE(payload);
        const int fd = controlConnection(launchd);
        const auto length = static_cast<uint32_t>(payload.size());
        // The length goes first, most significant byte at the front: "not JSON" has 8 bytes and is
        // sent after 00 00 00 08.
        const std::string frame = std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                                              static_cast<char>(length >> 8), static_cast<char>(length)} +
                                  payload;
        ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
        char buffer[4096];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        // The reply has a four-byte header too. This must be an ASSERT, because with a failed read
        // the subtraction below would turn into a huge length.
        ASSERT_GT(count, 4);
        const std::string reply(buffer + 4, static_cast<std::size_t>(count - 4));
        EXPECT_NE(reply.find("\"status\":64"), std::string::npos) << reply;
        EXPECT_NE(reply.find("Bad request"), std::string::npos) << reply;
    }
    ::close(stalled);
    // After the bad requests an ordinary one still gets its ordinary answer, so none of them
    // brought the supervisor down.
    EXPECT_EQ(launchd.launchctl({"print", target("test.none")}).code, 113);
}

TEST_F(LaunchdTest, LaunchctlOutsideAPlatformRootRefusesToGuess) {
    const std::string stray = launchd.base() + "/launchctl";
    // The copy is the same program in a folder that is not the root's bin. It has to work out the
    // root from where it lies, and here it must stop with an error instead of talking to some
    // other supervisor.
    fs::copy_file(launchd.paths().launchctl, stray);
    const auto result =
        launchd.runner().run(stray, {"print", target("x")}, {}, std::nullopt, 10.0, 100000, nullptr, std::nullopt);
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.stderr.find("<platform root>/bin/launchctl"), std::string::npos) << result.stderr;
}

TEST(LaunchdLifecycle, RestartedSupervisorKeepsItsRecordsAndTheFoldersRunAtLoad) {
    LaunchdFixture launchd({1, 1});
    const std::string domain = launchd.guiDomain();
    // Property lists in the user's LaunchAgents and the system's LaunchDaemons: only those that
    // run at load are loaded when the supervisor starts.
    const std::string agents = launchd.home() + "/Library/LaunchAgents";
    const std::string daemons = launchd.root() + "/Library/LaunchDaemons";
    fs::create_directories(agents);
    fs::create_directories(daemons);
    writeFile(agents + "/test.agent.plist",
              jobList("test.agent", {jobProgram, "sleep", "60"}, key("RunAtLoad", boolean(true))));
    // Without RunAtLoad this list must be passed over at startup, which the last line of the test
    // checks.
    writeFile(agents + "/test.manual.plist", jobList("test.manual", {jobProgram, "sleep", "60"}, ""));
    writeFile(daemons + "/test.daemon.plist",
              jobList("test.daemon", {jobProgram, "sleep", "60"}, key("RunAtLoad", boolean(true))));
    // This list lies in the scratch folder, outside the two folders read at startup. If the
    // restarted supervisor knows the job, it can just be from its own records. As it does not run
    // at load, its run count must also stay at 1.
    const std::string once =
        writeFile(launchd.base() + "/test.once.plist", jobList("test.once", {jobProgram, "exit", "78"}, ""));
    const std::string stubborn = writeFile(
        launchd.base() + "/test.stubborn.plist",
        jobList("test.stubborn", {jobProgram, "ignore-term", "sleep", "60"}, key("RunAtLoad", boolean(true))));
    ASSERT_EQ(launchd.launchctl({"bootstrap", domain, once}).code, 0);
    ASSERT_EQ(launchd.launchctl({"kickstart", domain + "/test.once"}).code, 0);
    ASSERT_EQ(launchd.launchctl({"bootstrap", domain, stubborn}).code, 0);
    ASSERT_TRUE(eventually([&] {
        return launchd.launchctl({"print", domain + "/test.once"}).stdout.find("last exit code = 78") !=
               std::string::npos;
    }));
    // The pid is kept for two later checks: that the stop really ended this process, and that the
    // restart made a new one.
    const auto stubbornPid = printedPid(launchd.launchctl({"print", domain + "/test.stubborn"}).stdout);
    ASSERT_TRUE(stubbornPid);

    // A second supervisor on the same root is refused while the first runs.
    const auto second = launchd.runner().run(LaunchdFixture::supervisorProgram(), launchd.supervisorArguments(), {},
                                             std::nullopt, 10.0, 100000, nullptr, std::nullopt);
    EXPECT_EQ(second.code, 75);
    EXPECT_NE(second.stderr.find("Another supervisor is already running"), std::string::npos) << second.stderr;

    // A stop that never escalated would wait on the stubborn job for good, and the test with it.
    EXPECT_EQ(launchd.stop(), 0) << launchd.log();
    EXPECT_FALSE(processRuns(*stubbornPid)) << "SIGTERM stops every job, SIGKILL one that ignores it";

    launchd.start();
    // The path, the last status and the run count belong to a run under the earlier supervisor, so
    // all three must have been stored and read back.
    const std::string onceAgain = launchd.launchctl({"print", domain + "/test.once"}).stdout;
    EXPECT_EQ(firstMatch(pathPattern, onceAgain), once);
    EXPECT_NE(onceAgain.find("\tlast exit code = 78\n"), std::string::npos) << onceAgain;
    EXPECT_NE(onceAgain.find("\truns = 1\n"), std::string::npos) << "not started again: " << onceAgain;
    const auto stubbornAgain = printedPid(launchd.launchctl({"print", domain + "/test.stubborn"}).stdout);
    ASSERT_TRUE(stubbornAgain) << launchd.log();
    EXPECT_NE(*stubbornAgain, *stubbornPid);
    EXPECT_TRUE(printedPid(launchd.launchctl({"print", domain + "/test.agent"}).stdout));
    // The job from LaunchDaemons is looked up in the system domain, the one from LaunchAgents in
    // the user's: the folder decides the domain.
    EXPECT_TRUE(printedPid(launchd.launchctl({"print", "system/test.daemon"}).stdout));
    EXPECT_EQ(launchd.launchctl({"print", domain + "/test.manual"}).code, 113);
}

TEST(LaunchdLifecycle, EndsProcessesThatAKilledSupervisorLeftBehind) {
    LaunchdFixture launchd({1, 1});
    const std::string domain = launchd.guiDomain();
    const std::string path =
        writeFile(launchd.base() + "/test.left.plist",
                  jobList("test.left", {jobProgram, "sleep", "60"}, key("RunAtLoad", boolean(true))));
    ASSERT_EQ(launchd.launchctl({"bootstrap", domain, path}).code, 0);
    // The job has to be running, and the supervisor has to have recorded it, before the kill.
    // SIGKILL leaves no chance to save anything on the way out.
    const auto pid = printedPid(launchd.launchctl({"print", domain + "/test.left"}).stdout);
    ASSERT_TRUE(pid);
    ::kill(launchd.supervisorPid(), SIGKILL);
    // The supervisor is already dead, so this tidies up the fixture before it is started again.
    // The result is ignored because a killed process has no clean exit status to check.
    launchd.stop();
    EXPECT_TRUE(processRuns(*pid)) << "the job lives on in its own session";

    launchd.start();
    // No polling is needed, because the leftover process must be gone before the new supervisor is
    // ready. Two copies of the job would otherwise run at the same time.
    EXPECT_FALSE(processRuns(*pid)) << launchd.log();
    const auto again = printedPid(launchd.launchctl({"print", domain + "/test.left"}).stdout);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *pid);
}

TEST(LaunchdLifecycle, RefusesWrongCommandLinesAndUnsafeRoots) {
    TemporaryDirectory folder;
    const std::string root = folder / "root";
    fs::create_directories(root);
    // The root is given an acceptable mode first, whatever the umask, so the cases below can fail
    // through their arguments alone.
    fs::permissions(root, fs::perms(0755));
    CommandRunner runner(folder.path(), PlatformPaths::linux(root));
    auto supervise = [&](const std::vector<std::string>& arguments) {
        return runner.run(LaunchdFixture::supervisorProgram(), arguments, {}, std::nullopt, 10.0, 100000, nullptr,
                          std::nullopt);
    };
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Apart from the empty one, each command line has one thing wrong with it, and the message
    // must name that option. "-1" is a number but still refused as a timeout, while "soon" is not
    // a number at all.
    const std::vector<Case> usage = {
        {{}, "--root and --home are required"},
        {{"--root", "relative", "--home", folder.path()}, "--root needs an absolute directory"},
        {{"--root", root, "--home", folder.path(), "--throttle", "soon"}, "--throttle needs a number of seconds"},
        {{"--root", root, "--home", folder.path(), "--exit-timeout", "-1"}, "--exit-timeout needs a number"},
        {{"--root", root, "--home", folder.path(), "--verbose"}, "unknown option"},
    };
    for (const auto& c : usage) {
        const auto result = supervise(c.arguments);
        EXPECT_EQ(result.code, 64) << result.stderr;
        EXPECT_NE(result.stderr.find(c.message), std::string::npos) << result.stderr;
    }
    // Just the group's write bit is added, and the arguments are complete this time, so the
    // refusal comes from the mode of the root. Its status, 1, differs from the 64 of a wrong
    // command line.
    fs::permissions(root, fs::perms(0775));
    const auto unsafe = supervise({"--root", root, "--home", folder.path()});
    EXPECT_EQ(unsafe.code, 1);
    EXPECT_NE(unsafe.stderr.find("must belong to this user or root and be writable by no one else"), std::string::npos)
        << unsafe.stderr;
    // The refusal must come before anything is set up in the root: no control socket may have been
    // created there.
    EXPECT_FALSE(fs::exists(root + "/var/run/launchd.sock"));
}

} // namespace
} // namespace fenmarl::testing
