// The launchd stand-in run as root, as it runs for the privileged helpers: an unprivileged local
// user talks to it through launchctl and must get nothing from it that the user could not have
// alone, while root's own requests go on being served.

#include "FenmarlCore/Command/Patterns.hpp"
#include "Support/AccountCommand.hpp"
#include "Support/AuthorizationDaemonProcess.hpp"
#include "Support/Eventually.hpp"
#include "Support/HostChecks.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/PropertyListText.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/StampedBundle.hpp"
#include "Support/SubordinateIds.hpp"
#include "Support/SystemTool.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestAccounts.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

// The (?m) flag lets ^ match at the start of each line of a multi-line listing. Group 1 holds the
// digits alone, which printedPid hands to std::stol.
constexpr const char* pidPattern = R"((?m)^\s*pid = ([0-9]+))";

// The test jobs are all this one program; its arguments (sleep, report, serve, env) choose what a
// job does. FENMARL_TEST_CHILDREN has to be a string literal set by the build.
const std::string jobProgram = std::string(FENMARL_TEST_CHILDREN) + "/launchd-job";
const std::string approverProgram = std::string(FENMARL_TEST_CHILDREN) + "/launchd-approver";

using testing::plist::string;

// The value goes in as property list markup, not as text, so plain text must first pass through
// string(). Nested dictionaries are made by wrapping further key() results in "<dict>…</dict>" and
// passing that as the value.
std::string key(const std::string& name, const std::string& value) {
    return testing::plist::entry(name, value);
}
// Gives markup that can be passed straight to key() as a value, as in key("RunAtLoad",
// boolean(true)).
std::string boolean(bool value) {
    return value ? "<true/>" : "<false/>";
}
// The keys are finished entries joined end to end, such as two key() results added together, and
// an empty string adds none. The label and the arguments are passed as plain text.
std::string jobList(const std::string& label, const std::vector<std::string>& arguments, const std::string& keys) {
    return testing::plist::registration(label, arguments, keys);
}

// Reads the pid out of what launchctl print wrote. Several tests use the mere presence of a value
// as proof that a job runs: a waiting or unloaded label has no pid line and gives nullopt.
std::optional<long> printedPid(const std::string& output) {
    const auto value = firstMatch(pidPattern, output);
    return value ? std::optional<long>(std::stol(*value)) : std::nullopt;
}

// A missing file reads as an empty string rather than an error, so polling code can call this
// before a job has created its output. Reading up to end of file, without asking for the size,
// also suits /proc files, whose size is reported as 0.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One line from a TCP connection to 127.0.0.1:port, empty when nothing answers.
std::string firstLineFrom(int port) {
    // The descriptor is close-on-exec so that a child process started meanwhile does not inherit
    // the connection.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The limit of five seconds applies to each read, not to the whole line. When it runs out,
    // read returns -1, the loop below ends, and whatever arrived so far is returned.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string line;
    // A refused connection is no error here: the line stays empty, and the caller's comparison
    // fails with the supervisor's log beside it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        char c = 0;
        // Reading byte by byte stops right at the newline, which is dropped. End of file or an
        // error ends the line too, so a reply without a newline is still returned.
        while (::read(fd, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
    }
    ::close(fd);
    return line;
}

// A port below 1024 that nothing listens on.
std::optional<int> freePrivilegedPort() {
    // Tries ports 1000 down to 901, which root may bind and an ordinary user may not. The result
    // tells that the port was free at the moment of the probe; the probe's socket is closed again,
    // so nothing reserves it.
    for (int port = 1000; port > 900; --port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding alone settles the question, without listening or connecting. The probe runs as
        // root, so a refusal later seen by the user comes from the user's rights and not from a
        // port already in use.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free) {
            return port;
        }
    }
    // With all hundred ports taken there is nothing to test against, and the callers stop on this
    // empty result.
    return std::nullopt;
}

// Describes one IPv4 listener on loopback under the name HTTP. That name comes back in the job's
// reply as names=HTTP, which the tests compare, so renaming it here changes what they must expect.
std::string socketsKey(int port) {
    const std::string socket = "<dict>" + key("SockNodeName", string("127.0.0.1")) +
                               key("SockServiceName", string(std::to_string(port))) +
                               key("SockFamily", string("IPv4")) + "</dict>";
    return key("Sockets", "<dict>" + key("HTTP", socket) + "</dict>");
}

// The unprivileged user the tests act as: the CI's test user, else nobody.
std::optional<TestAccount> unprivilegedUser() {
    // Takes the first of the two names that exists and does not map to uid 0, since a second name
    // for root would make each refusal test meaningless. The ids are copied out at once because
    // getpwnam may reuse its static record on the next call.
    for (const char* name : {"kestrow-test", "nobody"}) {
        if (const passwd* entry = ::getpwnam(name); entry != nullptr && entry->pw_uid != 0) {
            return TestAccount{name, "", entry->pw_uid, entry->pw_gid};
        }
    }
    return std::nullopt;
}

// The supervisor as root on a temporary platform root, and launchctl run as root or as the user.
class LaunchdRootTest : public ::testing::Test {
protected:
    // Lays down what every test relies on: an unprivileged user, a running supervisor, a folder of
    // the user's own, and test.daemon loaded by root. A skip or a fatal failure here keeps the
    // test body from running, but TearDown is still called.
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "runs only as root (the root stage of scripts/test)";
        }
        // Checked before the supervisor is started, so a host without the needed tool or user
        // skips with no process to clean up.
        const auto found = unprivilegedUser();
        if (!found || !fs::exists("/usr/bin/setpriv")) {
            GTEST_SKIP() << "needs setpriv and an unprivileged user (kestrow-test or nobody)";
        }
        user = *found;
        // Built here and not in a constructor for two reasons: a skipped test starts no
        // supervisor, and the virtual launchdOptions() reaches the derived class, which it would
        // not do while the base class is still being constructed.
        launchd.emplace(launchdOptions());
        // The user reaches launchctl, the control socket and a folder of its own.
        fs::permissions(launchd->base(), fs::perms(0711));
        // The base folder above has mode 0711: the user can pass through it to a path it knows but
        // can neither list nor change it. This folder is the one place below it made for the user
        // to write.
        userFolder = launchd->base() + "/user";
        fs::create_directories(userFolder);
        // Root creates the folder and then gives it away. With mode 0700 set below, no group or
        // other user can write there, which the supervisor requires of the folder of a property
        // list.
        ASSERT_EQ(::chown(userFolder.c_str(), user.uid, user.gid), 0);
        fs::permissions(userFolder, fs::perms(0700));
        // RunAtLoad makes the job run from the moment it is loaded, so a pid for it can be asked
        // for at any time. Its label also serves the tests that try to take over or end a job of
        // root's.
        daemon = writeFile(launchd->base() + "/test.daemon.plist",
                           jobList("test.daemon", {jobProgram, "sleep", "60"}, key("RunAtLoad", boolean(true))));
        // A fatal check, since TearDown and several tests count on test.daemon running.
        ASSERT_EQ(launchd->launchctl({"bootstrap", "system", daemon}).code, 0) << launchd->log();
    }

    // Runs after each test, also after a skipped one, in which case launchd is empty and there is
    // nothing to ask or to stop.
    void TearDown() override {
        if (launchd) {
            // Whatever the user tried, root's requests are still served.
            EXPECT_TRUE(printedPid(launchd->launchctl({"print", "system/test.daemon"}).stdout)) << launchd->log();
            // A supervisor that crashed, or that exits with an error on stopping, fails the test
            // here even if each answer before was right. A test that stops the supervisor itself
            // has to start it again before it ends.
            EXPECT_EQ(launchd->stop(), 0) << launchd->log();
        }
    }

    // The hook by which a derived fixture changes how the supervisor is started. SetUp calls it
    // once, when the members of the derived class already exist.
    virtual LaunchdOptions launchdOptions() const { return {}; }

    // The launchd domain of the user's own session, such as "gui/1000" for uid 1000.
    std::string userDomain() const { return "gui/" + std::to_string(user.uid); }

    CommandResult asUser(const std::vector<std::string>& arguments) const { return launchctlAs(user, arguments); }

    // Runs the same launchctl program that root uses, under the account's identity, so the outcome
    // can differ only by who asks. It needs the supervisor SetUp made, and hands back the exit
    // code and both output streams unchecked.
    CommandResult launchctlAs(const TestAccount& account, const std::vector<std::string>& arguments) const {
        return runAs(launchd->runner(), asAccount(account), launchd->paths().launchctl, arguments);
    }

    // The approver (a copy of the application sending an approval or a decline to the supervisor)
    // run as `account`, given the platform root and then `arguments`.
    CommandResult approverAs(const TestAccount& account, const std::vector<std::string>& arguments) const {
        // The approver takes the platform root as its first argument and so finds this test's
        // supervisor. It runs to its end before the result is returned; a test that must act while
        // it waits starts it as a ServerProcess instead.
        std::vector<std::string> all{launchd->root()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return runAs(launchd->runner(), asAccount(account), approverProgram, all, 60.0);
    }

    // A file the user owns, in the user's folder.
    std::string userFile(const std::string& name, const std::string& contents) const {
        // Root writes the file and then hands it over. The name may contain subfolders, as in the
        // copied bundle below, where the caller creates them first. The check is EXPECT and not
        // ASSERT because a fatal check cannot return from a function that gives back a value.
        const std::string path = writeFile(userFolder + "/" + name, contents);
        EXPECT_EQ(::chown(path.c_str(), user.uid, user.gid), 0);
        return path;
    }

    // The account that asUser acts as. It is filled in by SetUp and holds no usable ids before
    // that.
    TestAccount user;
    // Empty until SetUp gets past its skips, which is how TearDown knows whether there is anything
    // to stop.
    std::optional<LaunchdFixture> launchd;
    std::string userFolder;
    // The path of the property list behind test.daemon, kept in a folder the user cannot write to.
    std::string daemon;
};

// The supervisor runs as root and could read any file, so a refusal with "Permission denied" shows
// that it opened the path with the caller's rights. Each later step changes one condition: first
// who may read the file, then who may write to its folder.
TEST_F(LaunchdRootTest, OpensAPeersPropertyListsOnlyWithThePeersRights) {
    // A valid job that only root may read, named directly and through the user's own link.
    const std::string secret =
        writeFile(launchd->base() + "/hidden.plist",
                  jobList("test.secret", {jobProgram, "sleep", "60"},
                          key("RunAtLoad", boolean(true)) +
                              key("EnvironmentVariables", "<dict>" + key("TOKEN", string("hidden")) + "</dict>")));
    // Root owns the file and mode 0600 shuts out everybody else. Its content is a valid job, so
    // nothing but the missing right to read it can be the reason for the refusal.
    fs::permissions(secret, fs::perms(0600));
    const std::string link = userFolder + "/link.plist";
    fs::create_symlink(secret, link);
    // lchown changes the link itself. A plain chown would follow it and hand the secret file to
    // the user, after which the refusals below could no longer be expected.
    ASSERT_EQ(::lchown(link.c_str(), user.uid, user.gid), 0);

    // The link is the user's and lies in the user's folder, yet must fare like the direct path:
    // the rights that count are those on the file at its end.
    for (const std::string& path : {secret, link}) {
        SCOPED_TRACE(path);
        const auto loaded = asUser({"bootstrap", userDomain(), path});
        EXPECT_EQ(loaded.code, 5) << loaded.stderr;
        EXPECT_NE(loaded.stderr.find("the file cannot be opened: Permission denied"), std::string::npos)
            << loaded.stderr;
        // Booting out by path means reading the label from the file, so an answer naming the label
        // would reveal content the user cannot read. The error must therefore be the same as for
        // bootstrap.
        const auto probed = asUser({"bootout", userDomain(), path});
        EXPECT_EQ(probed.code, 5) << probed.stderr;
        EXPECT_NE(probed.stderr.find("the file cannot be opened: Permission denied"), std::string::npos)
            << probed.stderr;
        EXPECT_EQ(probed.stderr.find("test.secret"), std::string::npos) << "the label stays unknown";
    }
    // Exit code 113 is what these tests expect of print for a label that is not loaded. The second
    // check makes sure the TOKEN value does not slip out with the error either.
    const auto printed = asUser({"print", userDomain() + "/test.secret"});
    EXPECT_EQ(printed.code, 113);
    EXPECT_EQ(printed.stdout.find("hidden"), std::string::npos);

    // A plist the user owns in a folder others may write is refused; in the user's folder it loads
    // and runs as the user.
    const std::string open = launchd->base() + "/open";
    // The mode is set in a separate call because the one given at creation is narrowed by the
    // umask, which would leave the folder closed to others.
    fs::create_directories(open);
    fs::permissions(open, fs::perms(0777));
    const std::string exposed = writeFile(open + "/test.own.plist", "");
    const std::string own = userFile(
        "test.own.plist", jobList("test.own", {jobProgram, "report", "sleep", "60"}, key("RunAtLoad", boolean(true))));
    // Both paths now hold the same bytes, and both files are given to the user. The folder is the
    // one difference left, so the refusal must be about the folder and the acceptance below about
    // its absence.
    fs::copy_file(own, exposed, fs::copy_options::overwrite_existing);
    ASSERT_EQ(::chown(exposed.c_str(), user.uid, user.gid), 0);
    const auto refused = asUser({"bootstrap", userDomain(), exposed});
    EXPECT_EQ(refused.code, 5);
    EXPECT_NE(refused.stderr.find("the folder " + open + " is writable by its group or by other users"),
              std::string::npos)
        << refused.stderr;
    // The folder here is the user's own with mode 0700, so the same list that was just refused is
    // accepted.
    const auto accepted = asUser({"bootstrap", userDomain(), own});
    EXPECT_EQ(accepted.code, 0) << accepted.stderr << launchd->log();
    const auto pid = printedPid(asUser({"print", userDomain() + "/test.own"}).stdout);
    ASSERT_TRUE(pid) << launchd->log();
    // The first number on the Uid line is the real uid. The tab after it closes the number, so uid
    // 1000 does not match a process of uid 10001.
    EXPECT_NE(fileText("/proc/" + std::to_string(*pid) + "/status").find("Uid:\t" + std::to_string(user.uid) + "\t"),
              std::string::npos);
    EXPECT_EQ(asUser({"bootout", userDomain(), own}).code, 0) << "boot-out by a path the user can read";
}

// One label asks for a port the user may not bind and another for a port it may. The domain's user
// decides the rights for both, so a job cannot gain a privileged port by being loaded through a
// supervisor that runs as root.
TEST_F(LaunchdRootTest, BindsAUsersSocketsWithThatUsersRights) {
    // The port has to be free, or the error could be "address in use", which would say nothing
    // about rights.
    const auto privileged = freePrivilegedPort();
    ASSERT_TRUE(privileged);
    const std::string refusedPlist =
        userFile("test.low.plist", jobList("test.low", {jobProgram, "serve"}, socketsKey(*privileged)));
    // The domain decides, not who asks: root loading the user's job gets the same refusal.
    for (const bool byRoot : {false, true}) {
        SCOPED_TRACE(byRoot ? "by root" : "by the user");
        // Both passes use the same file and the same domain, and only the caller changes. Were the
        // caller's rights used for the sockets, root's pass would succeed.
        const auto result = byRoot ? launchd->launchctl({"bootstrap", userDomain(), refusedPlist})
                                   : asUser({"bootstrap", userDomain(), refusedPlist});
        EXPECT_EQ(result.code, 5);
        // The whole sentence is compared, since it tells whoever loads the job, root included, why
        // a port root could bind was refused.
        const std::string sentence = "cannot listen on 127.0.0.1:" + std::to_string(*privileged) +
                                     ": Permission denied (the sockets of " + userDomain() +
                                     " are opened with the rights of uid " + std::to_string(user.uid) + ")";
        EXPECT_NE(result.stderr.find(sentence), std::string::npos) << result.stderr;
        EXPECT_NE(launchd->log().find(userDomain() + ": not loading " + refusedPlist), std::string::npos)
            << launchd->log();
        // A job whose sockets cannot be opened must not stay behind half loaded; the label has to
        // be unknown afterwards.
        EXPECT_EQ(asUser({"print", userDomain() + "/test.low"}).code, 113);
    }

    // A port the user may bind works as before, and the socket is the user's.
    const int port = LaunchdFixture::freePort();
    // The same kind of job with nothing changed but the label and the port, so its success pins
    // the refusals above on the port number.
    const std::string served =
        userFile("test.high.plist", jobList("test.high", {jobProgram, "serve"}, socketsKey(port)));
    ASSERT_EQ(asUser({"bootstrap", userDomain(), served}).code, 0) << launchd->log();
    // The expected text is exactly 42 characters long, and the rest of the line, the remainder of
    // the address, is not compared. substr(0, 42) also accepts a shorter or empty line, which then
    // simply fails the comparison.
    EXPECT_EQ(firstLineFrom(port).substr(0, 42), "listen-pid=ok fds=1 names=HTTP address=127") << launchd->log();
}

// A copy of the test job that only root may change, outside any bundle.
std::string rootOnlyProgram(const LaunchdFixture& launchd) {
    // Root creates both the folder and the file, and the explicit 0755 modes make the result
    // independent of the umask and of the source file's mode. A second call overwrites the copy
    // with the same bytes, which works while no job is running it.
    const std::string folder = launchd.base() + "/programs";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755));
    const std::string program = folder + "/launchd-job";
    fs::copy_file(jobProgram, program, fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms(0755));
    return program;
}

// A waiting registration appears in the list of disabled labels, and that is what is read here, so
// a label disabled by other means would count as well. The quotes around the label keep
// test.share.1 from matching test.share.10.
bool awaitsApproval(const LaunchdFixture& launchd, const std::string& label) {
    return launchd.launchctl({"print-disabled", "system"}).stdout.find("\t\"" + label + "\" => disabled\n") !=
           std::string::npos;
}

// The supervisor's stored copies of `label`'s filings awaiting approval, by filing identifier; only
// those of `filer` when one is given.
std::map<std::string, std::string> storedCopies(const LaunchdFixture& launchd, const std::string& label,
                                                std::optional<uid_t> filer = std::nullopt) {
    // The supervisor's folder is read directly, because the identifier and the stored bytes are
    // needed without going through the output under test. File names have the form
    // label+uid+identifier.plist.
    std::map<std::string, std::string> copies;
    const std::string folder = launchd.root() + "/var/db/launchd/pending";
    // No folder means that nothing has been filed yet. Without this check the directory iterator
    // would throw.
    if (!fs::exists(folder)) {
        return copies;
    }
    // The plus sign ends the label, so "test.subordinate.1+" does not pick up the files of
    // test.subordinate.10. With a filer, the second plus sign ends the uid in the same way.
    const std::string prefix = label + "+" + (filer ? std::to_string(*filer) + "+" : "");
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        if (name.starts_with(prefix) && name.ends_with(".plist")) {
            // The last 38 characters are the identifier of 32 and ".plist" of 6. For
            // "test.port+1001+" followed by those, the name has 53 characters and the identifier
            // starts at 53 - 38 = 15. A matching name shorter than 38 characters would make substr
            // throw.
            copies[name.substr(name.size() - 38, 32)] = entry.path();
        }
    }
    return copies;
}

// The identifier of `filer`'s filing of `label`, empty when none waits.
std::string filingOf(const LaunchdFixture& launchd, const std::string& label, uid_t filer) {
    // One account cannot have two filings of a label waiting at once, since the second is refused,
    // so the first entry is the whole answer.
    const auto copies = storedCopies(launchd, label, filer);
    return copies.empty() ? "" : copies.begin()->first;
}

// The SHA-256 of the supervisor's stored copy of a registration awaiting approval (the only filing
// of the label, or `filer`'s).
std::string storedDigest(const LaunchdFixture& launchd, const std::string& label,
                         std::optional<uid_t> filer = std::nullopt) {
    // Two filings of one label give an empty string too, not an arbitrary one of them. A test in
    // which two accounts file the same label therefore has to name the filer.
    const auto copies = storedCopies(launchd, label, filer);
    return copies.size() == 1 ? sha256Of(copies.begin()->second) : "";
}

// What `print system/<label>` shows of a registration awaiting approval.
std::string awaitingText(const std::string& label, const std::string& program,
                         const std::vector<std::string>& arguments, const std::string& username,
                         const TestAccount& filer, const std::string& filing, const std::string& digest) {
    // Built as the complete output and compared for equality, so an extra, missing or reordered
    // line fails as well. An administrator decides on the strength of this text, which makes each
    // line of it part of the contract.
    std::string text =
        "system/" + label + " = {\n\tstate = awaiting approval\n\tprogram = " + program + "\n\targuments = {\n";
    // The list starts with the program's own name, argument zero, which the caller has to include.
    for (const auto& argument : arguments) {
        text += "\t\t" + argument + "\n";
    }
    // The username is the account the job will run as and the filer is the account that asked for
    // it. The two are kept apart, since a user's filing may run as root.
    return text + "\t}\n\tusername = " + username + "\n\tfiled by = " + filer.name + " (uid " +
           std::to_string(filer.uid) + ")\n\tfiling = " + filing + "\n\tdigest = " + digest + "\n}\n";
}

// Follows one registration through its whole life: filed, shown, kept across a restart, approved,
// protected against replacement and withdrawn. The steps share state and cannot be reordered; the
// later refusals, for instance, need the job approved in the middle.
TEST_F(LaunchdRootTest, ABundlesHelperFiledByAUserWaitsShowsWhatItRunsAndRunsOnceRootEnablesIt) {
    StampedBundle bundle;
    const std::string output = launchd->base() + "/request.out";
    // The list's own LAUNCHD_FILED_BY_UID never reaches the job: the supervisor sets it after the list's.
    const std::string list =
        bundle.addHelper("test.request", {"env", "LAUNCHD_FILED_BY_UID", "env", "TOKEN", "sleep", "60"},
                         key("RunAtLoad", boolean(true)) + key("StandardOutPath", string(output)) +
                             key("EnvironmentVariables", "<dict>" + key("LAUNCHD_FILED_BY_UID", string("0")) +
                                                             key("TOKEN", string("list")) + "</dict>"));
    const std::string program = bundle.helperProgram("test.request");
    // The property list lies inside the bundle, and the user files it for the system domain, where
    // it can only wait. Exit code 0 here means accepted for approval, not started.
    const auto filed = asUser({"bootstrap", "system", list});
    ASSERT_EQ(filed.code, 0) << filed.stderr << launchd->log();
    const std::string filing = filingOf(*launchd, "test.request", user.uid);
    ASSERT_EQ(filing.size(), 32u);
    // The answer carries the exact command an administrator has to run, with the filing's
    // identifier in it. The identifier read from the stored file must be the one told to the user.
    EXPECT_EQ(filed.stdout, "system/test.request awaits an administrator's approval (filing " + filing +
                                "): launchctl enable --filing " + filing + " system/test.request\n");
    EXPECT_TRUE(awaitsApproval(*launchd, "test.request"));

    // Anyone sees what an administrator would allow, and nothing of it runs.
    const std::string shown = awaitingText(
        "test.request", program, {"test.request-helper", "env", "LAUNCHD_FILED_BY_UID", "env", "TOKEN", "sleep", "60"},
        "root", user, filing, storedDigest(*launchd, "test.request"));
    // Root, the filer and the list of all waiting registrations must give the same bytes. The last
    // one matches because this is the only filing at the moment.
    for (const auto& printed : {launchd->launchctl({"print", "system/test.request"}),
                                asUser({"print", "system/test.request"}), asUser({"print-pending", "system"})}) {
        EXPECT_EQ(printed.code, 0) << printed.stderr;
        EXPECT_EQ(printed.stdout, shown);
    }
    // The list asks to be run at load, so a job started too early would have created this file.
    EXPECT_FALSE(fs::exists(output));
    // Only root approves, and a second request for the label is refused while the first waits.
    EXPECT_EQ(asUser({"enable", "system/test.request"}).code, 1);
    // The refusal names the program and the filer of the request that already waits, so the user
    // learns whom to ask.
    const auto again = asUser({"bootstrap", "system", list});
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.stderr.find("already awaits an administrator's approval (" + program + ", filed by " + user.name +
                                " (uid " + std::to_string(user.uid) + "))"),
              std::string::npos)
        << again.stderr;
    // The request outlives a restart of the supervisor, still running nothing.
    ASSERT_EQ(launchd->stop(), 0) << launchd->log();
    // The new supervisor works on the same platform root and has to find the filing there.
    // Comparing the full text shows that identifier, digest and filer all survived, not just the
    // label.
    launchd->start();
    EXPECT_EQ(launchd->launchctl({"print", "system/test.request"}).stdout, shown);
    EXPECT_TRUE(awaitsApproval(*launchd, "test.request"));

    // No filing is named here; that is enough while one alone waits for the label. With two
    // waiting, the same command is refused, as a later test shows.
    ASSERT_EQ(launchd->launchctl({"enable", "system/test.request"}).code, 0) << launchd->log();
    // The job starts at some point after enable returns, hence the polling. The list asks for the
    // value 0 and the job must see the filer's uid, while TOKEN arrives as the list gave it: the
    // supervisor overrides its own variable and leaves the others alone.
    EXPECT_TRUE(eventually([&] {
        return fileText(output) == "LAUNCHD_FILED_BY_UID=" + std::to_string(user.uid) + "\nTOKEN=list\n";
    })) << fileText(output)
        << launchd->log();
    const std::string printed = launchd->launchctl({"print", "system/test.request"}).stdout;
    EXPECT_NE(printed.find("\tprogram = " + program + "\n"), std::string::npos) << printed;
    // Kept for the comparison further down, where the same pid shows that the job was neither
    // replaced nor restarted.
    const auto pid = printedPid(printed);
    ASSERT_TRUE(pid) << printed << launchd->log();
    EXPECT_FALSE(awaitsApproval(*launchd, "test.request"));
    // Approval turns the waiting copy into an installed one: the label leaves the waiting list,
    // and its property list now stands in the system folder.
    EXPECT_TRUE(fs::exists(launchd->paths().systemLaunchDaemons + "/test.request.plist"));
    EXPECT_EQ(launchd->launchctl({"print-pending", "system"}).stdout, "");

    // An approved job is not replaced by a further request.
    const auto replacing = asUser({"bootstrap", "system", list});
    EXPECT_EQ(replacing.code, 1) << replacing.stdout;
    EXPECT_NE(replacing.stderr.find("is loaded; only root may replace it (it runs " + program + ")"), std::string::npos)
        << replacing.stderr;
    // Equality with the earlier pid also rules out a job that was ended and started again under
    // the same label.
    EXPECT_EQ(printedPid(launchd->launchctl({"print", "system/test.request"}).stdout), pid);

    // Root's own job is filed by root whatever its list says.
    const std::string rootOutput = launchd->base() + "/root.out";
    // The list claims 1234 and root loads it, so the job must see 0. The variable follows whoever
    // made the request, for root as for anyone else.
    const std::string own = writeFile(
        launchd->base() + "/test.own.plist",
        jobList("test.own", {jobProgram, "env", "LAUNCHD_FILED_BY_UID"},
                key("RunAtLoad", boolean(true)) + key("StandardOutPath", string(rootOutput)) +
                    key("EnvironmentVariables", "<dict>" + key("LAUNCHD_FILED_BY_UID", string("1234")) + "</dict>")));
    ASSERT_EQ(launchd->launchctl({"bootstrap", "system", own}).code, 0) << launchd->log();
    EXPECT_TRUE(eventually([&] { return fileText(rootOutput) == "LAUNCHD_FILED_BY_UID=0\n"; })) << fileText(rootOutput);

    // The requester withdraws its own registration, waiting or approved; root withdraws any.
    const std::string other = bundle.addHelper("test.other", {"sleep", "60"}, key("RunAtLoad", boolean(true)));
    // Filed a first time to be withdrawn while it waits; the same list is filed again near the end
    // of the test.
    ASSERT_EQ(asUser({"bootstrap", "system", other}).code, 0) << launchd->log();
    EXPECT_EQ(asUser({"bootout", "system/test.other"}).code, 0);
    EXPECT_FALSE(awaitsApproval(*launchd, "test.other"));
    // Enabling a label with nothing waiting succeeds and has no effect to speak of. The print
    // after it shows that the withdrawn registration was not brought back by it.
    EXPECT_EQ(launchd->launchctl({"enable", "system/test.other"}).code, 0);
    EXPECT_EQ(launchd->launchctl({"print", "system/test.other"}).code, 113);
    // The job is approved and running by now, and its filer may still remove it. The installed
    // property list has to go along with it.
    EXPECT_EQ(asUser({"bootout", "system/test.request"}).code, 0) << launchd->log();
    EXPECT_EQ(launchd->launchctl({"print", "system/test.request"}).code, 113);
    EXPECT_FALSE(fs::exists(launchd->paths().systemLaunchDaemons + "/test.request.plist"));
    EXPECT_EQ(asUser({"bootout", "system/test.daemon"}).code, 1) << "root's own job stays";

    // A bundle whose list changed after the filing gets nothing approved: the copy is checked again.
    ASSERT_EQ(asUser({"bootstrap", "system", other}).code, 0) << launchd->log();
    // Rewrites the list at the same path after it was filed, with 61 in place of 60. The
    // supervisor's stored copy still says 60, so the two no longer agree when root enables it.
    bundle.addHelper("test.other", {"sleep", "61"}, key("RunAtLoad", boolean(true)));
    const auto stale = launchd->launchctl({"enable", "system/test.other"});
    EXPECT_EQ(stale.code, 5);
    EXPECT_NE(stale.stderr.find("the application bundle's property list has changed since the registration was filed"),
              std::string::npos)
        << stale.stderr;
    // Searching with rfind from position 0 tests that the output begins with this text. A failed
    // approval leaves the filing waiting and does not drop it, so it still has to be withdrawn
    // below.
    EXPECT_EQ(launchd->launchctl({"print", "system/test.other"})
                  .stdout.rfind("system/test.other = {\n\tstate = awaiting approval\n", 0),
              0u);
    EXPECT_EQ(launchd->launchctl({"bootout", "system/test.other"}).code, 0);
    EXPECT_FALSE(awaitsApproval(*launchd, "test.other"));
}

// Each row of the table breaks one of the conditions for filing a system job, and its refusal has
// to give that very reason. Everything the rows refer to is prepared first, because the table is
// built from those paths.
TEST_F(LaunchdRootTest, RefusesEveryRegistrationThatIsNotExactlyAHelperOfARootOwnedBundle) {
    StampedBundle bundle;
    // A valid helper that is not filed itself. It supplies the program for the misnamed list and
    // the list and programs for the user's copy of the bundle.
    const std::string real = bundle.addHelper("test.real", {"sleep", "60"}, key("RunAtLoad", boolean(true)));
    // A helper signed by a team other than the bundle's main program's, and a list naming the
    // program of another of its helpers.
    bundle.addHelper("test.foreign", {"sleep", "60"}, key("RunAtLoad", boolean(true)), "OTHERTEAM9");
    // Written by hand because addHelper gives a list a program named after its own label, and here
    // the two have to disagree.
    writeFile(bundle.helperList("test.misnamed"),
              testing::plist::document(key("Label", string("test.misnamed")) +
                                       key("BundleProgram", string("Contents/MacOS/test.real-helper")) +
                                       key("RunAtLoad", boolean(true))));
    // Mode 0644 lets the user read the list, so the refusal comes from the signature's name and
    // not from a file that cannot be opened.
    fs::permissions(bundle.helperList("test.misnamed"), fs::perms(0644));
    // Labels already taken: a job root loaded, and one root installed without loading it.
    bundle.addHelper("test.daemon", {"sleep", "60"});
    bundle.addHelper("test.installed", {"sleep", "60"});
    // The file is called installed.plist while its label is test.installed, so the label has to be
    // found inside the list and not guessed from the file name. It is written without being
    // loaded, which separates this row from the one about a loaded job.
    writeFileCreatingFolders(launchd->paths().systemLaunchDaemons + "/installed.plist",
                             jobList("test.installed", {rootOnlyProgram(*launchd), "sleep", "60"}, ""));
    // The padding alone is 256 * 1024 = 262144 characters, so with its markup around it the list
    // is larger than 256 KiB.
    bundle.addHelper("test.large", {"sleep", "60"}, key("Padding", string(std::string(256 * 1024, 'x'))));

    // The user's own copy of the application, its helper's list one byte away from the bundle's.
    const std::string fake = userFolder + "/Lab.app";
    // Parents come before children so that each level can be given to the user as it is made.
    // Creating the deepest path in one call would leave the levels between owned by root.
    for (const std::string folder :
         {"", "/Contents", "/Contents/MacOS", "/Contents/Library", "/Contents/Library/LaunchDaemons"}) {
        fs::create_directories(fake + folder);
        ASSERT_EQ(::chown((fake + folder).c_str(), user.uid, user.gid), 0);
    }
    std::string nearly = fileText(real);
    // The text replaced is 19 characters long: 8 for the opening tag, 2 for the number and 9 for
    // the closing tag. The new text has the same length, so one byte differs. If the text were not
    // found, replace would throw instead of leaving the list unchanged.
    nearly.replace(nearly.find("<string>60</string>"), 19, "<string>61</string>");
    userFile("Lab.app/Contents/Library/LaunchDaemons/test.real.plist", nearly);
    // The copy needs the main program as well as the helper to be a full bundle. Both become the
    // user's, like the folders around them.
    for (const std::string& program : {std::string("Lab"), std::string("test.real-helper")}) {
        fs::copy_file(bundle.path() + "/Contents/MacOS/" + program, fake + "/Contents/MacOS/" + program);
        ASSERT_EQ(::chown((fake + "/Contents/MacOS/" + program).c_str(), user.uid, user.gid), 0);
    }
    // The same program as the one root owns, so the row using it differs from the row with a
    // root-owned program only in the owner.
    const std::string mine = userFolder + "/launchd-job";
    fs::copy_file(jobProgram, mine);
    ASSERT_EQ(::chown(mine.c_str(), user.uid, user.gid), 0);

    // Shared by the rows that file a list lying in the user's own folder. What the list would run
    // does not matter there, because its place already rules it out.
    const std::string notInABundle = "is not <bundle>.app/Contents/Library/LaunchDaemons/<label>.plist";
    // A row either names an existing list by its path, and then leaves program and keys empty, or
    // gives those two and has a list made from them. The reason is a part of the message, not all
    // of it.
    const struct {
        const char* name;
        std::string label;
        std::string path; // empty: the user's own list of `program` and `keys`
        std::vector<std::string> program;
        std::string keys;
        std::string reason;
    } cases[] = {
        {"a helper's label for a command of the user's as root",
         "fenmarl.workspace.manager.hostnames",
         "",
         {"/usr/bin/bash", "-c", "echo ran"},
         key("UserName", string("root")),
         notInABundle},
        {"root's program with a library of the user's preloaded",
         "test.preload",
         "",
         {"/usr/bin/true"},
         key("EnvironmentVariables", "<dict>" + key("LD_PRELOAD", string(userFolder + "/evil.so")) + "</dict>"),
         notInABundle},
        {"a program the user owns", "test.mine", "", {mine}, "", notInABundle},
        {"a root program outside a bundle", "test.outside", "", {rootOnlyProgram(*launchd)}, "", notInABundle},
        {"the bundle's list, one byte away, in the user's copy of the bundle",
         "test.real",
         fake + "/Contents/Library/LaunchDaemons/test.real.plist",
         {},
         "",
         "is owned by uid " + std::to_string(user.uid) + ", not by root"},
        {"a helper signed by another team",
         "test.foreign",
         bundle.helperList("test.foreign"),
         {},
         "",
         "is signed by the team OTHERTEAM9"},
        {"a list naming another helper's program",
         "test.misnamed",
         bundle.helperList("test.misnamed"),
         {},
         "",
         "is signed as test.real, not as test.misnamed"},
        {"an oversized list", "test.large", bundle.helperList("test.large"), {}, "", "larger than"},
        {"the label of a loaded job",
         "test.daemon",
         bundle.helperList("test.daemon"),
         {},
         "",
         "is loaded; only root may replace it (it runs " + jobProgram + ")"},
        {"the label of an installed job",
         "test.installed",
         bundle.helperList("test.installed"),
         {},
         "",
         "is installed; only root may replace it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever the registration names would write this file when it ran.
        const std::string marker = launchd->base() + "/" + c.label + ".ran";
        // Lists made here go into the user's folder and send their output to the marker file,
        // which would betray a job that ran. The row's own keys come last.
        const std::string path =
            !c.path.empty()
                ? c.path
                : userFile(c.label + ".plist",
                           jobList(c.label, c.program,
                                   key("RunAtLoad", boolean(true)) + key("StandardOutPath", string(marker)) + c.keys));
        const auto result = asUser({"bootstrap", "system", path});
        EXPECT_EQ(result.code, 1) << result.stdout;
        EXPECT_EQ(result.stderr.rfind("Not privileged to bootstrap in system: ", 0), 0u) << result.stderr;
        // The exact reason is compared so that a row cannot pass because some other condition
        // happened to refuse it.
        EXPECT_NE(result.stderr.find(c.reason), std::string::npos) << result.stderr;
        EXPECT_TRUE(storedCopies(*launchd, c.label).empty());
        EXPECT_FALSE(awaitsApproval(*launchd, c.label));
        // Root enables the label after the refusal. If anything had been kept despite the error,
        // this is what would start it.
        EXPECT_EQ(launchd->launchctl({"enable", "system/" + c.label}).code, 0);
        // test.daemon is left out because root's own job is loaded under that label, so print
        // rightly finds it.
        if (c.label != "test.daemon") {
            EXPECT_EQ(launchd->launchctl({"print", "system/" + c.label}).code, 113);
        }
        // That something does not happen cannot be polled for. The pause gives a wrongly started
        // job time to create its marker before the file is looked for.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(fs::exists(marker)) << "nothing ran";
    }
    // Looks across all rows at once, so a filing stored under a label other than the row's would
    // show here too.
    EXPECT_EQ(launchd->launchctl({"print-pending", "system"}).stdout, "");
}

// A user may have four registrations waiting. The test fills that share, shows that the next ones
// are refused, and then shows that the limit belongs to the filer and not to the domain.
TEST_F(LaunchdRootTest, OneUserFillingItsShareOfWaitingRegistrationsLeavesRoomForAnother) {
    const passwd* nobody = ::getpwnam("nobody");
    // With nobody already serving as the first user, both filers would be one account and share a
    // single limit.
    if (nobody == nullptr || user.name == "nobody") {
        GTEST_SKIP() << "needs a second unprivileged user (kestrow-test and nobody)";
    }
    const TestAccount other{"nobody", "", nobody->pw_uid, nobody->pw_gid};
    StampedBundle bundle;
    std::vector<std::string> lists;
    for (int i = 0; i < 6; ++i) {
        lists.push_back(bundle.addHelper("test.share." + std::to_string(i), {"sleep", "60"}));
    }
    // Filings 0 to 3 fill the share. Lists 4 and 5 are equally valid, so their refusal below can
    // come only from the count.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(asUser({"bootstrap", "system", lists[i]}).code, 0) << launchd->log();
    }
    for (int i = 4; i < 6; ++i) {
        const auto refused = asUser({"bootstrap", "system", lists[i]});
        EXPECT_EQ(refused.code, 1);
        EXPECT_NE(
            refused.stderr.find("uid " + std::to_string(user.uid) + " already has 4 registrations awaiting approval"),
            std::string::npos)
            << refused.stderr;
    }
    // Accepted at once, while the first user's four still wait: nothing of theirs is approved or ends.
    const auto accepted = launchctlAs(other, {"bootstrap", "system", lists[4]});
    // This is list 4, which the first user was just refused. The same file from another account is
    // accepted, which leaves the filer as the only difference.
    EXPECT_EQ(accepted.code, 0) << accepted.stderr << launchd->log();

    const std::string pending = launchctlAs(other, {"print-pending", "system"}).stdout;
    // Counts the blocks of the listing by a line each of them has: four of the first user's and
    // one of nobody's make five. The search resumes one character after the last hit, or it would
    // find the same block forever.
    std::size_t blocks = 0;
    for (auto at = pending.find("\tstate = awaiting approval\n"); at != std::string::npos;
         at = pending.find("\tstate = awaiting approval\n", at + 1)) {
        ++blocks;
    }
    EXPECT_EQ(blocks, 5u) << pending;
    EXPECT_NE(pending.find("system/test.share.4 = {\n"), std::string::npos) << pending;
    EXPECT_NE(pending.find("\tfiled by = nobody (uid " + std::to_string(other.uid) + ")\n"), std::string::npos);
    EXPECT_LT(pending.find("system/test.share.0 = {"), pending.find("system/test.share.3 = {")) << "in label order";
    // A withdrawn request frees its place.
    EXPECT_EQ(asUser({"bootout", "system/test.share.0"}).code, 0);
    // The withdrawal of share.0 brings the user from four filings down to three, so list 5,
    // refused before, now fits.
    EXPECT_EQ(asUser({"bootstrap", "system", lists[5]}).code, 0) << launchd->log();
}

// Subordinate ids are further uids granted to one account. If each had a share of its own, one
// person could fill the domain through them, so their filings are counted with those of the
// account that owns the range.
TEST_F(LaunchdRootTest, AnAccountsSubordinateIdsShareItsShareOfWaitingRegistrations) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!etcIsPrivateCopy() || nobody == nullptr || user.name == "nobody") {
        GTEST_SKIP() << "needs a private /etc and a second unprivileged user (kestrow-test and nobody)";
    }
    const SubordinateRange range = ensureSubordinateRange(user.name);
    StampedBundle bundle;
    std::vector<std::string> lists;
    // The seventeen lists are dealt out as 0 to 3 for the account itself, 4 to 15 for twelve of
    // its subordinate ids, and 16 for the other account.
    for (int i = 0; i < 17; ++i) {
        lists.push_back(bundle.addHelper("test.subordinate." + std::to_string(i), {"sleep", "60"}));
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(asUser({"bootstrap", "system", lists[i]}).code, 0) << launchd->log();
    }
    // Each of twelve of the account's subordinate ids files one more: each is the account's fifth.
    for (int i = 4; i < 16; ++i) {
        // Each round uses another id, from start + 4 to start + 15, so the range needs at least 16
        // ids. No id files twice; a count kept per uid would therefore see each of them at zero.
        const uid_t id = range.start + static_cast<uid_t>(i);
        // The process keeps the user's group but gets no supplementary groups, so it has neither
        // the account's uid nor further memberships to be recognised by.
        const auto refused = runAs(launchd->runner(), asIds(id, user.gid, AccountGroups::none),
                                   launchd->paths().launchctl, {"bootstrap", "system", lists[i]});
        EXPECT_EQ(refused.code, 1) << "uid " << id << ": " << refused.stderr;
        EXPECT_NE(refused.stderr.find(" already has 4 registrations awaiting approval"), std::string::npos)
            << refused.stderr;
    }
    // The domain still has room for another account's filing.
    const auto accepted =
        launchctlAs({"nobody", "", nobody->pw_uid, nobody->pw_gid}, {"bootstrap", "system", lists[16]});
    // Had the twelve been counted one by one, 4 + 12 = 16 registrations would be waiting by now.
    // Only four are, and the other account's filing is accepted.
    EXPECT_EQ(accepted.code, 0) << accepted.stderr << launchd->log();
}

// Goes through the ways of approving without being root, from no grant at all to a valid one. The
// order matters: the service is started partway through, and the filing of test.first has to stay
// untouched until the one step meant to approve it.
TEST_F(LaunchdRootTest, AStandardAccountApprovesAWaitingRegistrationWithAnAdministratorsPassword) {
    if (!etcIsPrivateCopy()) {
        GTEST_SKIP() << "runs only in private namespaces (the root stage of scripts/test)";
    }
    // Private to this test's mount namespace: the authorization service's folder is made inside it.
    ASSERT_EQ(::mount("kestrow-run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0);
    const TestAccount administrator = makeTestAccount("kestrow-admin", true);
    const TestAccount standard = makeTestAccount("kestrow-standard", false);
    // The filer and the account asking for approval are one and the same here; the second name
    // only tells which part it plays in a line.
    const TestAccount& filer = standard;
    StampedBundle bundle;
    const std::string output = launchd->base() + "/first.out";
    const std::string first =
        bundle.addHelper("test.first", {"env", "LAUNCHD_FILED_BY_UID", "sleep", "60"},
                         key("RunAtLoad", boolean(true)) + key("StandardOutPath", string(output)));
    const std::string second = bundle.addHelper("test.second", {"sleep", "60"}, key("RunAtLoad", boolean(true)));
    ASSERT_EQ(launchctlAs(filer, {"bootstrap", "system", first}).code, 0) << launchd->log();
    ASSERT_EQ(launchctlAs(filer, {"bootstrap", "system", second}).code, 0) << launchd->log();
    const auto approver = [&](const std::vector<std::string>& arguments) { return approverAs(standard, arguments); };
    // The approver runs as the standard account, so that account's uid is passed along with the
    // administrator's credentials.
    const std::string password = writeCredentials(launchd->base() + "/administrator", administrator, standard.uid);
    // Bundles what each refusal must show: the approver received status 1, the reason is the
    // expected one, the filing still waits, and nothing has run. The newline before the status
    // makes sure it begins a line of its own.
    const auto expectRefused = [&](const CommandResult& result, const std::string& reason) {
        EXPECT_NE(result.stdout.find("\nstatus=1\n"), std::string::npos) << result.stdout << result.stderr;
        EXPECT_NE(result.stderr.find("Could not enable service \"test.first\": " + reason), std::string::npos)
            << result.stderr;
        EXPECT_TRUE(awaitsApproval(*launchd, "test.first"));
        EXPECT_FALSE(fs::exists(output)) << "nothing runs";
    };

    // Without a grant the user may not enable anything; a grant must be 32 bytes, and one the
    // service never granted, or with no service to ask, approves nothing.
    const auto plain = launchctlAs(filer, {"enable", "system/test.first"});
    EXPECT_EQ(plain.code, 1);
    EXPECT_NE(plain.stderr.find("Not privileged to enable in system"), std::string::npos) << plain.stderr;
    // 64 hexadecimal digits are 32 bytes, the length of a real grant. The first use cuts it to 32
    // digits, which is 16 bytes, and so fails on length before any service is asked.
    const std::string invented = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    expectRefused(approver({"test.first", invented.substr(0, 32)}), "the administrator's grant is not 32 bytes.");
    // Sent before the authorization service exists. Starting the service any earlier would turn
    // this answer into the one expected two lines further down.
    expectRefused(approver({"test.first", invented}), "the authorization service is unavailable.");
    // Runs from here to the end of the test, so the same invented grant now reaches a service that
    // can look it up and does not know it.
    const AuthorizationDaemonProcess authorization(launchd->base() + "/authorizationd.log");
    expectRefused(approver({"test.first", invented}),
                  "the authorization service could not verify the administrator's grant.");

    // A wrong password, or a standard account's own, obtains nothing to approve with.
    for (const std::string& credentials :
         {writeCredentials(launchd->base() + "/wrong", administrator.name, "not-the-password", standard.uid),
          writeCredentials(launchd->base() + "/standard", standard, standard.uid)}) {
        // Exit code 2 means that the approver got no grant. That differs from status 1, where a
        // request was sent to the supervisor and refused.
        const auto declined = approver({"test.first", "--obtain", credentials});
        EXPECT_EQ(declined.code, 2) << declined.stdout << declined.stderr;
        EXPECT_TRUE(awaitsApproval(*launchd, "test.first"));
    }

    // An administrator's password approves exactly one registration: the grant is used up.
    const auto approved = approver({"test.first", "--obtain", password, "test.second"});
    // One approver process obtains one grant and sends it twice, for test.first and then for
    // test.second. The statuses 0 and 1 in that order show that the first use consumed it.
    EXPECT_EQ(approved.code, 0) << approved.stderr;
    EXPECT_NE(approved.stdout.find("\nstatus=0\nstatus=1\n"), std::string::npos) << approved.stdout << approved.stderr;
    EXPECT_NE(approved.stderr.find("Could not enable service \"test.second\": the authorization service refused the "
                                   "administrator's grant"),
              std::string::npos)
        << approved.stderr;
    // The job sees the standard account's uid, that of the filer, and not that of the
    // administrator whose password was used.
    EXPECT_TRUE(eventually([&] {
        return fileText(output) == "LAUNCHD_FILED_BY_UID=" + std::to_string(standard.uid) + "\n";
    })) << fileText(output)
        << launchd->log();
    EXPECT_FALSE(awaitsApproval(*launchd, "test.first"));
    EXPECT_TRUE(awaitsApproval(*launchd, "test.second"));

    // A grant is good only from the process that obtained it.
    const auto obtained = approver({"test.second", "--obtain-only", password});
    // The first process prints its grant without using it and ends. The pattern asks for the full
    // 64 digits, so a shortened grant stops the test here.
    const auto hex = firstMatch(R"(grant=([0-9a-f]{64}))", obtained.stdout);
    ASSERT_TRUE(hex) << obtained.stdout << obtained.stderr << authorization.log();
    // The account, the label and the bytes of the grant are unchanged and the grant is unused;
    // what differs is the process sending it.
    const auto borrowed = approver({"test.second", *hex});
    EXPECT_NE(borrowed.stdout.find("status=1\n"), std::string::npos) << borrowed.stdout << borrowed.stderr;
    EXPECT_TRUE(awaitsApproval(*launchd, "test.second"));
    EXPECT_EQ(launchd->launchctl({"print", "system/test.second"}).stdout.find("\tpid = "), std::string::npos);
}

// Two accounts have filed the same label. The test shows how much of that each kind of request can
// remove: an account's own bootout, an invented grant, a failed password and a real grant.
// Identifiers are compared, since the label alone cannot tell the two filings apart.
TEST_F(LaunchdRootTest, AnotherStandardAccountDeclinesAWaitingRegistrationWithAnAdministratorsPassword) {
    if (!etcIsPrivateCopy()) {
        GTEST_SKIP() << "runs only in private namespaces (the root stage of scripts/test)";
    }
    // Hides the host's /run below an empty folder for this test, which is why the check for a
    // private copy of /etc has to come first: it skips the test outside private namespaces.
    ASSERT_EQ(::mount("kestrow-run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0);
    const TestAccount administrator = makeTestAccount("kestrow-admin", true);
    const TestAccount standard = makeTestAccount("kestrow-standard", false);
    const TestAccount& other = standard;
    StampedBundle bundle;
    const std::string output = launchd->base() + "/taken.out";
    // The test user's filing of the label waits, and the other account's copy of the application
    // files the same label beside it.
    const std::string list = bundle.addHelper("test.taken", {"env", "LAUNCHD_FILED_BY_UID", "sleep", "60"},
                                              key("RunAtLoad", boolean(true)) + key("StandardOutPath", string(output)));
    ASSERT_EQ(asUser({"bootstrap", "system", list}).code, 0) << launchd->log();
    // Unlike a second filing by the same account, one by another account is accepted while the
    // first waits.
    ASSERT_EQ(launchctlAs(other, {"bootstrap", "system", list}).code, 0) << launchd->log();
    // Asks for the test user's filing by uid. A check by label alone would still be true with just
    // the other account's filing left.
    const auto userWaits = [&] { return !filingOf(*launchd, "test.taken", user.uid).empty(); };
    // Without a grant the other account's bootout withdraws its own filing only; it files again.
    const auto plain = launchctlAs(other, {"bootout", "system/test.taken"});
    // The bootout reports success because it removed something, namely the caller's own filing.
    // The lines after it show that the test user's was passed over.
    EXPECT_EQ(plain.code, 0) << plain.stderr;
    EXPECT_TRUE(userWaits());
    EXPECT_TRUE(filingOf(*launchd, "test.taken", other.uid).empty());
    ASSERT_EQ(launchctlAs(other, {"bootstrap", "system", list}).code, 0) << launchd->log();
    // Read after filing again, so that it names the filing which is expected to remain to the end.
    const std::string othersFiling = filingOf(*launchd, "test.taken", other.uid);
    ASSERT_FALSE(othersFiling.empty());
    // The arguments are taken by value because the option has to go in front of the label. The
    // rest is the same approver, as the same account, as for an approval.
    const auto decliner = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "--decline");
        return approverAs(standard, arguments);
    };
    const auto expectRefused = [&](const CommandResult& result, const std::string& reason) {
        EXPECT_NE(result.stdout.find("\nstatus=1\n"), std::string::npos) << result.stdout << result.stderr;
        EXPECT_NE(result.stderr.find("Could not decline service \"test.taken\": " + reason), std::string::npos)
            << result.stderr;
        EXPECT_TRUE(userWaits());
    };

    // Nor does a grant nobody granted remove the test user's filing.
    const std::string invented = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    // No service is running yet, so the decline fails for want of anybody to ask; the next request
    // fails because the service does not know the grant.
    expectRefused(decliner({"test.taken", invented}), "the authorization service is unavailable.");
    const AuthorizationDaemonProcess authorization(launchd->base() + "/authorizationd.log");
    expectRefused(decliner({"test.taken", invented}),
                  "the authorization service could not verify the administrator's grant.");
    const auto wrong =
        decliner({"test.taken", "--obtain",
                  writeCredentials(launchd->base() + "/wrong", administrator.name, "not-the-password", standard.uid)});
    // As with approvals, exit code 2 tells that no grant was obtained and nothing was sent.
    EXPECT_EQ(wrong.code, 2) << wrong.stdout << wrong.stderr;
    EXPECT_TRUE(userWaits());

    // An administrator's password declines the filing shown first, the test user's: it is gone and
    // nothing of it ran, while the other account's filing of the label goes on waiting.
    const std::string password = writeCredentials(launchd->base() + "/administrator", administrator, standard.uid);
    // The decliner runs as the standard account, which has a filing of its own for the label, yet
    // the grant removes the test user's. What a grant reaches does not depend on who filed.
    const auto declined = decliner({"test.taken", "--obtain", password});
    EXPECT_NE(declined.stdout.find("\nstatus=0\n"), std::string::npos) << declined.stdout << declined.stderr;
    EXPECT_FALSE(userWaits());
    // The identifier has to be the same as before. A filing that was dropped and made anew would
    // satisfy a check by label.
    EXPECT_EQ(filingOf(*launchd, "test.taken", other.uid), othersFiling);
    EXPECT_TRUE(awaitsApproval(*launchd, "test.taken"));
    const std::string printed = launchd->launchctl({"print-pending", "system"}).stdout;
    // The closing bracket after the uid keeps a longer uid that starts with the same digits from
    // matching.
    EXPECT_EQ(printed.find("(uid " + std::to_string(user.uid) + ")"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\tfiled by = " + standard.name + " (uid " + std::to_string(standard.uid) +
                           ")\n\tfiling = " + othersFiling + "\n"),
              std::string::npos)
        << printed;
    // The log names the account that held the grant, so a decline can be traced to whoever asked
    // for it.
    EXPECT_NE(launchd->log().find("system/test.taken: declined with an administrator's grant held by uid " +
                                  std::to_string(standard.uid)),
              std::string::npos)
        << launchd->log();
    EXPECT_FALSE(fs::exists(output));
    // A grant boots out no loaded job: only a waiting filing is declined.
    const auto loaded = decliner({"test.daemon", "--obtain", password});
    // test.daemon is loaded and has nothing waiting, so there is no filing to decline. TearDown
    // then asks for its pid and so confirms that the job was left running.
    EXPECT_NE(loaded.stderr.find("Could not decline service \"test.daemon\": no filing " + std::string(32, '0') +
                                 " of system/test.daemon awaits approval."),
              std::string::npos)
        << loaded.stdout << loaded.stderr;
}

// The supervisor whose calendar clock the test moves.
class LaunchdRootClockTest : public LaunchdRootTest {
protected:
    // Points the supervisor at a clock file, through which shiftClock moves its time without
    // waiting. The folder is already there, since SetUp makes this call after construction.
    LaunchdOptions launchdOptions() const override { return {.clockFile = clockFolder.path() + "/clock"}; }

    // Members of a derived class are destroyed before those of its base, so this folder goes
    // before the fixture does. TearDown has stopped the supervisor by then, and nothing reads the
    // file any more.
    TemporaryDirectory clockFolder;
};

// Approaches the limit of one day from below and then crosses it, first with the supervisor
// running and then with it stopped. A filing has to lapse in both cases, by the clock and not by a
// timer that a restart would lose.
TEST_F(LaunchdRootClockTest, AWaitingRegistrationNobodyApprovesExpiresAfterADayAlsoAcrossARestart) {
    StampedBundle bundle;
    const std::string list = bundle.addHelper("test.expiring", {"sleep", "60"}, key("RunAtLoad", boolean(true)));
    ASSERT_EQ(asUser({"bootstrap", "system", list}).code, 0) << launchd->log();
    // Asks the supervisor anew on each call, so the same check serves before and after each move
    // of the clock.
    const auto waiting = [&] {
        return launchd->launchctl({"print-pending", "system"}).stdout.find("system/test.expiring = {\n") !=
               std::string::npos;
    };
    // One minute short of a day, which catches a limit that is too short or counted in the wrong
    // unit.
    launchd->shiftClock(std::chrono::hours(23) + std::chrono::minutes(59));
    EXPECT_TRUE(waiting()) << "a day has not passed";
    EXPECT_TRUE(awaitsApproval(*launchd, "test.expiring"));

    // One minute past a day. The filing has to vanish from each view of it: the waiting list,
    // print and the list of disabled labels.
    launchd->shiftClock(std::chrono::hours(24) + std::chrono::minutes(1));
    EXPECT_FALSE(waiting());
    EXPECT_EQ(asUser({"print", "system/test.expiring"}).code, 113);
    EXPECT_FALSE(awaitsApproval(*launchd, "test.expiring"));
    // The filer gets no answer when a request lapses, so the log has to say whose registration was
    // dropped and why.
    EXPECT_NE(launchd->log().find("system/test.expiring: the registration filed by " + user.name + " (uid " +
                                  std::to_string(user.uid) + ") expired unapproved after a day and was dropped"),
              std::string::npos)
        << launchd->log();
    // An expired request approves nothing, and the label may be filed again, dated by the clock.
    EXPECT_EQ(launchd->launchctl({"enable", "system/test.expiring"}).code, 0);
    // The enable above succeeds without effect, as it does for any label with nothing waiting.
    // This line shows that the lapsed copy was not started.
    EXPECT_EQ(launchd->launchctl({"print", "system/test.expiring"}).code, 113);
    ASSERT_EQ(asUser({"bootstrap", "system", list}).code, 0) << launchd->log();
    // The new filing is still there although the clock stands more than a day ahead of the first
    // one. Had it taken its date from the host's clock, it would have lapsed at once.
    EXPECT_TRUE(waiting());

    // A supervisor that was stopped while the day ran out drops it as it starts.
    ASSERT_EQ(launchd->stop(), 0) << launchd->log();
    // The clock is moved while no supervisor runs, so the one started next has to work out the age
    // from what was stored.
    launchd->shiftClock(std::chrono::hours(48) + std::chrono::minutes(2));
    launchd->start();
    EXPECT_FALSE(waiting());
    EXPECT_FALSE(awaitsApproval(*launchd, "test.expiring"));
}

// A grant is asked for a right of five parts: the kind, the label, the digest of the stored copy,
// the filer's uid and the filing's identifier. The test sends grants with a wrong part, then one
// for a copy that was replaced, and last the one that fits.
TEST_F(LaunchdRootTest, AnAdministratorsGrantApprovesOnlyTheStoredCopyItNames) {
    if (!etcIsPrivateCopy()) {
        GTEST_SKIP() << "runs only in private namespaces (the root stage of scripts/test)";
    }
    ASSERT_EQ(::mount("kestrow-run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0);
    const TestAccount administrator = makeTestAccount("kestrow-admin", true);
    const TestAccount standard = makeTestAccount("kestrow-standard", false);
    const TestAccount& filer = standard;
    StampedBundle bundle;
    const std::string output = launchd->base() + "/shown.out";
    // Files test.shown with a chosen WORD, so that two filings of the label differ in their bytes
    // and digest. A fatal check inside a lambda leaves only the lambda, not the test.
    const auto fileShown = [&](const std::string& word) {
        const std::string list =
            bundle.addHelper("test.shown", {"env", "WORD", "sleep", "60"},
                             key("RunAtLoad", boolean(true)) + key("StandardOutPath", string(output)) +
                                 key("EnvironmentVariables", "<dict>" + key("WORD", string(word)) + "</dict>"));
        ASSERT_EQ(launchctlAs(filer, {"bootstrap", "system", list}).code, 0) << launchd->log();
    };
    fileShown("first");
    const std::string other = bundle.addHelper("test.other", {"sleep", "60"}, key("RunAtLoad", boolean(true)));
    ASSERT_EQ(launchctlAs(filer, {"bootstrap", "system", other}).code, 0) << launchd->log();
    const AuthorizationDaemonProcess authorization(launchd->base() + "/authorizationd.log");
    const std::string password = writeCredentials(launchd->base() + "/administrator", administrator, standard.uid);
    // The administrator's grant as asked for while `shown` was on screen, sent for `label`.
    const auto sendGrantFor = [&](const std::string& label, const std::vector<std::string>& right) {
        // The label sent to the supervisor and the right asked of the service are given
        // separately, so a test can make them disagree. The credentials file comes last.
        std::vector<std::string> arguments{label, "--obtain-for"};
        arguments.insert(arguments.end(), right.begin(), right.end());
        arguments.push_back(password);
        return approverAs(standard, arguments);
    };
    // Takes the label as well as the row's name, since one row is sent for test.other, and it is
    // that registration which must still be waiting.
    const auto expectRefused = [&](const CommandResult& result, const std::string& label, const std::string& name) {
        EXPECT_NE(result.stdout.find("\nstatus=1\n"), std::string::npos) << name << result.stdout << result.stderr;
        EXPECT_NE(result.stderr.find("Could not enable service \"" + label +
                                     "\": the authorization service refused the administrator's grant"),
                  std::string::npos)
            << name << result.stderr;
        EXPECT_TRUE(awaitsApproval(*launchd, label)) << name;
    };

    // These three values describe the first copy and are kept on purpose after it has been
    // replaced; they stand for what the administrator saw on screen.
    const std::string shown = storedDigest(*launchd, "test.shown");
    const std::string uid = std::to_string(standard.uid);
    const std::string filing = filingOf(*launchd, "test.shown", standard.uid);
    // Apart from the row with another kind of right, each row is one step from a request that
    // would succeed. The first sends a correct right for the wrong label; the others change the
    // digest, the filer or the identifier alone.
    const struct {
        const char* name;
        std::string label;
        std::vector<std::string> right;
    } cases[] = {
        {"another label", "test.other", {"approve-registration", "test.shown", shown, uid, filing}},
        {"another right", "test.shown", {"map-hostname", "test.shown", "-", "-", "-"}},
        {"another copy", "test.shown", {"approve-registration", "test.shown", std::string(64, 'b'), uid, filing}},
        {"another filer", "test.shown", {"approve-registration", "test.shown", shown, "0", filing}},
        {"another filing", "test.shown", {"approve-registration", "test.shown", shown, uid, std::string(32, 'c')}},
    };
    for (const auto& c : cases) {
        expectRefused(sendGrantFor(c.label, c.right), c.label, c.name);
    }

    // Filed again with another environment while the administrator looked at the first copy: the
    // grant for what was shown approves nothing.
    ASSERT_EQ(launchctlAs(filer, {"bootout", "system/test.shown"}).code, 0) << launchd->log();
    // The first filing was withdrawn just above, because a second one by the same account would be
    // refused while it waits. Label, filer and program stay the same, and only the environment
    // changes.
    fileShown("second");
    // If both copies had the same digest, the refusal below would show nothing about changed
    // content, so the test stops here in that case.
    ASSERT_NE(storedDigest(*launchd, "test.shown"), shown);
    expectRefused(sendGrantFor("test.shown", {"approve-registration", "test.shown", shown, uid, filing}), "test.shown",
                  "a changed copy");
    EXPECT_FALSE(fs::exists(output)) << "nothing runs";

    // The grant for the filing and copy stored now approves exactly that copy.
    const auto approved =
        sendGrantFor("test.shown", {"approve-registration", "test.shown", storedDigest(*launchd, "test.shown"), uid,
                                    filingOf(*launchd, "test.shown", standard.uid)});
    // The digest and the identifier were read afresh for this request, so the right now describes
    // what is stored.
    EXPECT_NE(approved.stdout.find("\nstatus=0\n"), std::string::npos) << approved.stdout << approved.stderr;
    // The word "second" shows which copy ran. Output from the first would mean that the approval
    // reached a copy nobody was shown any more.
    EXPECT_TRUE(eventually([&] { return fileText(output) == "WORD=second\n"; })) << fileText(output) << launchd->log();
    EXPECT_TRUE(awaitsApproval(*launchd, "test.other"));
}

// The attack on a label's approval by its filer's session: account A's session obtains an
// administrator's grant for A's filing, A's filing expires, account B files the same label at once
// (the same bytes, so the same digest), and A's session sends the grant.
TEST_F(LaunchdRootClockTest, AGrantForOneAccountsFilingApprovesNoFilingThatReplacedIt) {
    // Creating accounts changes the files in /etc and the mount below covers /run, so neither may
    // touch the host.
    if (!etcIsPrivateCopy()) {
        GTEST_SKIP() << "runs only in private namespaces (the root stage of scripts/test)";
    }
    ASSERT_EQ(::mount("kestrow-run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0);
    const TestAccount administrator = makeTestAccount("kestrow-admin", true);
    const TestAccount a = makeTestAccount("kestrow-standard", false);
    // B is a standard account as well. What sets the two filings apart is the filer and the
    // identifier, and not any difference in rights.
    const TestAccount b = makeTestAccount("kestrow-second", false);
    StampedBundle bundle;
    const std::string output = launchd->base() + "/port.out";
    const std::string list = bundle.addHelper("test.port", {"env", "LAUNCHD_FILED_BY_UID", "sleep", "60"},
                                              key("RunAtLoad", boolean(true)) + key("StandardOutPath", string(output)));
    ASSERT_EQ(launchctlAs(a, {"bootstrap", "system", list}).code, 0) << launchd->log();
    const AuthorizationDaemonProcess authorization(launchd->base() + "/authorizationd.log");

    // A's session holds a grant for the filing it was shown, and waits.
    const std::string go = launchd->base() + "/go";
    // Started in the background, because approverAs would wait for its end and this session must
    // hold its grant while the clock moves. The account's command prefix comes first, then the
    // approver with its arguments, the last of which is the file it waits for.
    std::vector<std::string> command = asAccount(a);
    command.insert(command.end(), {approverProgram, launchd->root(), "test.port", "--obtain-and-wait",
                                   writeCredentials(launchd->base() + "/administrator", administrator, a.uid), go});
    const std::string approverLog = launchd->base() + "/approver.log";
    // The first element is the program to execute and the rest are its arguments, so the command
    // is split after the front.
    ServerProcess approver(command.front(), std::vector<std::string>(command.begin() + 1, command.end()), approverLog);
    // Nothing else may happen before the session holds its grant: with the clock moved too early,
    // there would be no filing left to ask a grant for. The logs of both sides are shown if this
    // takes longer than a minute.
    approver.waitUntil([&] { return fileText(approverLog).find("filing=") != std::string::npos; }, "the grant",
                       [&] { return fileText(approverLog) + authorization.log(); }, std::chrono::seconds(60));
    const std::string shown = filingOf(*launchd, "test.port", a.uid);
    // Ties the grant to A's present filing. Without this, the refusals later on could come from a
    // grant for something else.
    EXPECT_NE(fileText(approverLog).find("filing=" + shown + "\n"), std::string::npos) << fileText(approverLog);

    // A's filing expires, and B files the same copy of the same label.
    launchd->shiftClock(std::chrono::hours(24) + std::chrono::minutes(1));
    // The same list gives the same bytes, so label and digest agree with what A's grant was issued
    // for. Filer and identifier are all that is left to tell the two apart.
    ASSERT_EQ(launchctlAs(b, {"bootstrap", "system", list}).code, 0) << launchd->log();
    EXPECT_TRUE(filingOf(*launchd, "test.port", a.uid).empty());
    const std::string replacing = filingOf(*launchd, "test.port", b.uid);
    ASSERT_FALSE(replacing.empty());
    // A digest of 64 hexadecimal digits shows that B's copy is really stored and that there is
    // exactly one.
    ASSERT_EQ(storedDigest(*launchd, "test.port", b.uid).size(), 64u);

    // A's session sends its grant for the filing it was shown, then names B's filing with it: neither
    // approves B's filing, and nothing starts. The session reads B's filing from the file once its
    // first request is answered, so the file appears whole, by a rename: written in place, it could
    // still be empty then, and the session would send no second request.
    writeFile(go + ".part", replacing + "\n");
    // The rename makes the name appear with its whole content in one step, since both names lie in
    // the same folder.
    fs::rename(go + ".part", go);
    EXPECT_TRUE(eventually(
        [&] {
            // Waits for two answers. The first and the last "status=" are at different places only
            // when there are at least two; with none, both searches give npos, and with one, the
            // same position.
            const std::string text = fileText(approverLog);
            return text.find("status=") != text.rfind("status=");
        },
        60))
        << fileText(approverLog) << launchd->log();
    const std::string answers = fileText(approverLog);
    EXPECT_EQ(answers.find("status=0"), std::string::npos) << answers;
    // The first request names A's own filing, which has lapsed, so the supervisor finds nothing to
    // approve.
    EXPECT_NE(answers.find("Could not enable service \"test.port\": no filing " + shown +
                           " of system/test.port awaits approval."),
              std::string::npos)
        << answers;
    // The second request names B's filing, which does exist, so it gets as far as the grant and is
    // refused there.
    EXPECT_NE(answers.find("Could not enable service \"test.port\": the authorization service refused the "
                           "administrator's grant"),
              std::string::npos)
        << answers;
    // B's filing must come through both attempts with its identifier unchanged, ready for an
    // approval of its own.
    EXPECT_EQ(filingOf(*launchd, "test.port", b.uid), replacing);
    const auto printed = launchd->launchctl({"print", "system/test.port"});
    EXPECT_EQ(printed.stdout.rfind("system/test.port = {\n\tstate = awaiting approval\n", 0), 0u) << printed.stdout;
    EXPECT_EQ(printed.stdout.find("\tpid = "), std::string::npos) << printed.stdout;
    // Gives a job started by mistake the time to write its output before its absence is taken as
    // proof.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(output)) << "nothing ran";
}

// One account renewing its filing of a label as fast as it can keeps no other account from filing
// the same label and having it approved.
TEST_F(LaunchdRootTest, FilingsOfOneLabelByTwoAccountsWaitSideBySideHoweverOftenOneIsRenewed) {
    // No authorization service is used in this test, since root approves at the end; the private
    // /etc is still needed for the two accounts.
    if (!etcIsPrivateCopy()) {
        GTEST_SKIP() << "runs only in private namespaces (the root stage of scripts/test)";
    }
    const TestAccount a = makeTestAccount("kestrow-standard", false);
    const TestAccount b = makeTestAccount("kestrow-second", false);
    StampedBundle bundle;
    const std::string output = launchd->base() + "/port.out";
    const std::string list = bundle.addHelper("test.port", {"env", "LAUNCHD_FILED_BY_UID", "sleep", "60"},
                                              key("RunAtLoad", boolean(true)) + key("StandardOutPath", string(output)));
    ASSERT_EQ(launchctlAs(a, {"bootstrap", "system", list}).code, 0) << launchd->log();
    const auto filedByB = launchctlAs(b, {"bootstrap", "system", list});
    ASSERT_EQ(filedByB.code, 0) << filedByB.stderr << launchd->log();
    // Read just once, to see that B's filing is stored. B files anew in the rounds below, so the
    // identifier for the approval is read again later.
    const std::string filingOfB = filingOf(*launchd, "test.port", b.uid);
    ASSERT_FALSE(filingOfB.empty());

    // A withdraws and files again in a loop, all the while, until told to finish its round.
    std::vector<std::string> loop = asAccount(a);
    const std::string launchctl = launchd->paths().launchctl;
    const std::string finish = launchd->base() + "/renewing.finish";
    // The shell looks for the finish file only between rounds, so a round that has begun runs
    // through to its bootstrap. The paths go into the script without quotes and must therefore
    // contain no spaces or shell characters.
    loop.insert(loop.end(), {"/bin/sh", "-c",
                             "while [ ! -e " + finish + " ]; do " + launchctl + " bootout system/test.port; " +
                                 launchctl + " bootstrap system " + list + "; done"});
    ServerProcess renewing(loop.front(), std::vector<std::string>(loop.begin() + 1, loop.end()),
                           launchd->base() + "/renewing.log");
    // Holds back B's rounds until the log speaks of A's waiting registration. Otherwise B could be
    // done before the loop has sent anything, and the two would not compete at all.
    ASSERT_TRUE(eventually([&] {
        return launchd->log().find("system/test.port: the registration awaiting approval filed by " + a.name) !=
               std::string::npos;
    })) << launchd->log();

    // Both filings are listed, each with its filer, and B's own withdrawal and filing again work.
    for (int round = 0; round < 3; ++round) {
        // Only B's entry is checked during the loop, since A's may be missing between its
        // withdrawal and its next filing. Both are checked once the loop has ended.
        const std::string pending = launchctlAs(b, {"print-pending", "system"}).stdout;
        EXPECT_NE(pending.find("\tfiled by = " + b.name + " (uid " + std::to_string(b.uid) + ")\n\tfiling = "),
                  std::string::npos)
            << pending;
        // B withdraws by label alone, and its own filing is the one removed, whatever state A's is
        // in at that moment.
        const auto again = launchctlAs(b, {"bootout", "system/test.port"});
        EXPECT_EQ(again.code, 0) << again.stderr;
        const auto refiled = launchctlAs(b, {"bootstrap", "system", list});
        EXPECT_EQ(refiled.code, 0) << refiled.stderr << launchd->log();
    }
    // Killing the loop could cut off a request already sent, which the supervisor would then serve
    // after the look at A's filing below; the loop ends by itself once its last request is answered.
    writeFile(finish, "");
    // Waiting for the loop to end by itself means that no request of A's is still under way when
    // A's filing is looked for next.
    ASSERT_TRUE(renewing.waitForExit(std::chrono::seconds(30))) << launchd->log();
    // Should the loop have ended with nothing of A's waiting, one more filing makes up for it, so
    // that the ambiguity tested below really exists.
    if (filingOf(*launchd, "test.port", a.uid).empty()) {
        ASSERT_EQ(launchctlAs(a, {"bootstrap", "system", list}).code, 0) << launchd->log();
    }
    const std::string both = launchd->launchctl({"print", "system/test.port"}).stdout;
    for (const TestAccount& filer : {a, b}) {
        EXPECT_NE(both.find("\tfiled by = " + filer.name + " (uid " + std::to_string(filer.uid) + ")\n"),
                  std::string::npos)
            << both;
    }

    // With two filings waiting, root names the one it approves; B's runs as filed by B.
    const auto ambiguous = launchd->launchctl({"enable", "system/test.port"});
    // With one filing waiting this command would approve it. With two, the supervisor must not
    // choose between them.
    EXPECT_NE(ambiguous.code, 0);
    EXPECT_NE(ambiguous.stderr.find("filings of system/test.port await approval"), std::string::npos)
        << ambiguous.stderr;
    // Read again because B has withdrawn and filed three times since the start.
    const std::string approvedFiling = filingOf(*launchd, "test.port", b.uid);
    const auto approved = launchd->launchctl({"enable", "--filing", approvedFiling, "system/test.port"});
    EXPECT_EQ(approved.code, 0) << approved.stderr << launchd->log();
    // Both filings have the same content, so the uid in the output is what shows that B's was
    // started and not A's.
    EXPECT_TRUE(eventually([&] { return fileText(output) == "LAUNCHD_FILED_BY_UID=" + std::to_string(b.uid) + "\n"; }))
        << fileText(output) << launchd->log();
    EXPECT_TRUE(printedPid(launchd->launchctl({"print", "system/test.port"}).stdout)) << launchd->log();
    // Approving one filing of a label does not clear away the others.
    EXPECT_FALSE(filingOf(*launchd, "test.port", a.uid).empty()) << "A's filing is left for an administrator";
}

// Has a supervisor of its own with default settings and checks the other direction as well:
// besides refusing a peer, it must start root's jobs under the user they name. Fixed numeric ids
// are used, so the user nobody has to be 65534 on the host.
TEST(LaunchdPrivileged, ChecksEachPeerAndStartsJobsAsTheirUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "runs only as root (the root stage of scripts/test)";
    }
    if (!fs::exists("/usr/bin/setpriv") || ::getpwnam("nobody") == nullptr) {
        GTEST_SKIP() << "needs setpriv and the user nobody";
    }
    const std::string nobody = "65534";
    LaunchdFixture launchd;
    // The unprivileged peer must reach launchctl and the job folder.
    fs::permissions(launchd.base(), fs::perms(0711));
    // Both jobs run as nobody and have to create their output files, which they could not do in
    // the base folder. Mode 0777 is needed because root owns this one.
    const std::string shared = launchd.base() + "/shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms(0777));
    // Takes the ids as numbers and drops all supplementary groups, so the peer cannot owe an
    // answer to a group it belongs to.
    auto asNobody = [&](const std::vector<std::string>& arguments) {
        return runAs(launchd.runner(), asIds(65534, 65534, AccountGroups::none), launchd.paths().launchctl, arguments);
    };
    const auto port = freePrivilegedPort();
    ASSERT_TRUE(port);
    const std::string socket = "<dict>" + key("SockNodeName", string("127.0.0.1")) +
                               key("SockServiceName", string(std::to_string(*port))) +
                               key("SockFamily", string("IPv4")) + "</dict>";
    // The shape of a forwarder: a system daemon that runs as another user and serves a port below 1024.
    const std::string forwarder = writeFile(launchd.base() + "/test.forwarder.plist",
                                            jobList("test.forwarder", {jobProgram, "serve"},
                                                    key("UserName", string("nobody")) +
                                                        key("Sockets", "<dict>" + key("HTTP", socket) + "</dict>") +
                                                        key("StandardErrorPath", string(shared + "/forwarder.err"))));
    // Root loads this one into the system domain, so its port below 1024 may be opened although
    // the job itself runs as nobody. In a user's domain the same port is refused.
    ASSERT_EQ(launchd.launchctl({"bootstrap", "system", forwarder}).code, 0) << launchd.log();
    const std::string agent =
        writeFile(launchd.base() + "/test.agent.plist",
                  jobList("test.agent", {jobProgram, "report", "sleep", "60"},
                          key("RunAtLoad", boolean(true)) + key("StandardOutPath", string(shared + "/agent.out"))));
    // Root loads the agent into another user's domain. The domain decides whom it runs as, and no
    // UserName is given.
    ASSERT_EQ(launchd.launchctl({"bootstrap", "gui/" + nobody, agent}).code, 0) << launchd.log();

    // The connection comes before the pid is read. The list has no RunAtLoad, and launchd starts a
    // job with sockets on demand. The 42 characters compared say that the one socket was handed
    // over under its name.
    EXPECT_EQ(firstLineFrom(*port).substr(0, 42), "listen-pid=ok fds=1 names=HTTP address=127")
        << fileText(shared + "/forwarder.err") << launchd.log();
    const std::string printed = launchd.launchctl({"print", "system/test.forwarder"}).stdout;
    EXPECT_NE(printed.find("\tusername = nobody\n"), std::string::npos) << printed;
    const auto forwarderPid = printedPid(printed);
    ASSERT_TRUE(forwarderPid);
    // The username in the listing is what the supervisor claims; the process's own Uid line shows
    // what it really runs as.
    EXPECT_NE(fileText("/proc/" + std::to_string(*forwarderPid) + "/status").find("Uid:\t" + nobody + "\t"),
              std::string::npos);
    // Finding the text at position 0 means that uid is the first thing in the report. The agent
    // writes it some time after loading, hence the polling.
    EXPECT_TRUE(eventually([&] { return fileText(shared + "/agent.out").find("uid=" + nobody + "\n") == 0; }))
        << fileText(shared + "/agent.out") << launchd.log();

    // A command for the unprivileged peer and its expected exit code: 0 when it is allowed, 1 when
    // it is refused for lack of privilege.
    struct Case {
        std::vector<std::string> arguments;
        int code;
    };
    // The first three are allowed: looking at a system job, and looking at or signalling a job in
    // the peer's own domain. The others reach into root's session or change the system domain.
    // gui/0/test.agent is not loaded at all, and the answer must still be about privilege and not
    // about a missing job.
    const std::vector<Case> cases = {
        {{"print", "system/test.forwarder"}, 0},
        {{"print", "gui/" + nobody + "/test.agent"}, 0},
        {{"kill", "HUP", "gui/" + nobody + "/test.agent"}, 0},
        {{"print", "gui/0/test.agent"}, 1},
        {{"kill", "HUP", "system/test.forwarder"}, 1},
        {{"bootout", "system/test.forwarder"}, 1},
        {{"bootstrap", "system", forwarder}, 1},
        {{"disable", "gui/0/test.agent"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
        const auto result = asNobody(c.arguments);
        EXPECT_EQ(result.code, c.code) << result.stderr;
        // The message has to name the subcommand that was refused, which is the first argument of
        // each row.
        if (c.code == 1) {
            EXPECT_NE(result.stderr.find("Not privileged to " + c.arguments.front()), std::string::npos)
                << result.stderr;
        }
    }
    // The rows included a signal and a bootout aimed at this job, so its pid shows that neither
    // did more than return an error.
    EXPECT_TRUE(printedPid(launchd.launchctl({"print", "system/test.forwarder"}).stdout)) << "still running";
}

} // namespace
} // namespace fenmarl::testing
