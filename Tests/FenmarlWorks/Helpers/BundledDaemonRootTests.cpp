// The helper registry against the launchd stand-in run as root: registering installs the bundle's
// property list into the system domain and the forwarder then serves real nginx through its port;
// every state is read back from the supervisor, and counts only when what holds the label is this
// bundle's helper; unregistering stops the helper and removes its copy.

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlWorks/Helpers/BundledDaemon.hpp"
#include "Support/Eventually.hpp"
#include "Support/ForwardedNginx.hpp"
#include "Support/HelperBundle.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/PropertyListText.hpp"
#include "Support/ServerProcess.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;
using Kind = BundledDaemonState::Kind;

// Drives the helper registry end to end: each case lays out a bundle, a real nginx and a launchd
// fixture, then registers helpers through that fixture's launchctl and checks the outcome by
// state, by files on disk and by requests through the forwarder's ports. Each call to registry()
// builds a new BundledDaemons over the one shared DaemonRegistration, so nothing a test reads can
// come from an earlier registry object. Cases about unprivileged users go through runApplication()
// instead, which starts the bundled program under another account. SetUp must have filled the
// optional members before a helper method is used.
class BundledDaemonsUnderLaunchd : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves the optional members empty, which is harmless because GoogleTest does
        // not run the body of a test whose SetUp was skipped.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "runs only as root (the root stage of scripts/test)";
        }
        if (!NginxServer::installed()) {
            GTEST_SKIP() << "needs Debian's nginx";
        }
        ensureForwarderAccount();
        bundle.emplace();
        nginx.emplace();
        launchd.emplace();
        // 0755 lets other users enter and list the folder while only its owner can write there;
        // later cases run programs as nobody and kestrow-test against this same fixture.
        fs::permissions(launchd->base(), fs::perms(0755));
        // The callback captures `this` and reaches launchctl through the `launchd` member, so the
        // registration may only be used while the fixture is alive. It passes exit code, output
        // and error text on unchanged, which is how the supervisor's own words can end up in the
        // sentences checked below.
        registration = std::make_shared<DaemonRegistration>(
            bundle->path(), launchd->paths().systemLaunchDaemons, [this](const std::vector<std::string>& arguments) {
                const auto result = launchd->launchctl(arguments);
                return LaunchctlOutcome{result.code, result.stdout, result.stderr};
            });
    }

    // Passing std::nullopt plays a copy signed by no team; the default is the test team. The
    // lambda holds its own copy of `team`, so the returned registry does not depend on this
    // parameter's lifetime.
    BundledDaemons registry(std::optional<std::string> team = std::string(FENMARL_TEST_TEAM)) const {
        return BundledDaemons{bundle->path(), registration, [team] { return team; }};
    }
    std::string installed(BundledDaemon daemon) const { return registration->installedPropertyList(plistName(daemon)); }
    // The form launchctl expects for a job in the system domain, `system/` followed by the label,
    // for example system/fenmarl.workspace.manager.http.
    std::string target(BundledDaemon daemon) const { return std::string("system/") + entryOf(daemon).identifier; }

    CommandResult curl(const std::vector<std::string>& arguments) const {
        // --silent with --show-error drops the progress meter but keeps the error text, and
        // --max-time 10 ends a request whose peer accepts and then says nothing. The exit code is
        // left to the caller, since one case below tells a refused connection from other failures.
        std::vector<std::string> all = {"--silent", "--show-error", "--max-time", "10"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return launchd->runner().run("/usr/bin/curl", all, {}, std::nullopt, 20.0, 100000, nullptr, std::nullopt);
    }
    // Only the body is returned, so a refused connection reads as an empty string and simply
    // differs from the expected page.
    std::string plainAnswer() const { return curl({"http://127.0.0.1/"}).stdout; }
    std::string secureAnswer() const {
        const std::string site = ForwardedNginx::hostname;
        return curl({"--cacert", nginx->authority(), "--resolve", site + ":443:127.0.0.1", "https://" + site + "/"})
            .stdout;
    }

    // The registry run as the signed application from the bundle's Contents/MacOS, by `user` (root
    // when empty): the resulting state, or "error: " and the sentence.
    std::string runApplication(const std::string& user, const std::string& command) const {
        const std::string application = bundle->path() + "/Contents/MacOS/Kestrow";
        std::vector<std::string> arguments = {application, launchd->root(), command, "http"};
        std::string program = application;
        // `arguments` starts with the application's path. Run as root, that path is already the
        // program and must go; run as a user, it has to stay as the command behind runuser's `--`.
        // For nobody and "state" the result is: runuser -u nobody -- .../Kestrow <root> state
        // http.
        if (user.empty()) {
            arguments.erase(arguments.begin());
        } else {
            arguments.insert(arguments.begin(), {"-u", user, "--"});
            program = "/usr/sbin/runuser";
        }
        const auto result =
            launchd->runner().run(program, arguments, {}, std::nullopt, 60.0, 100000, nullptr, std::nullopt);
        // A refused command is expected to exit with 0 too, because the refusal arrives as an
        // "error: " line in the output. Another code therefore means the program itself failed to
        // run properly.
        EXPECT_EQ(result.code, 0) << result.stderr;
        return result.stdout;
    }

    // Members are destroyed in reverse order, so the registration, whose callback uses `launchd`,
    // goes first, then the supervisor, then nginx, and the bundle last. Keep this order when
    // adding members.
    std::optional<HelperBundle> bundle;
    std::optional<ForwardedNginx> nginx;
    std::optional<LaunchdFixture> launchd;
    std::shared_ptr<DaemonRegistration> registration;
};

// Each helper makes the whole trip twice. The second round starts by expecting `unregistered`
// again, so anything the first unregistration left behind that blocks a new registration makes it
// fail.
TEST_F(BundledDaemonsUnderLaunchd, RegisterAndUnregisterRoundTripsThroughTheSupervisor) {
    const struct {
        BundledDaemon daemon;
        std::function<std::string()> answer;
        const char* expected;
    } cases[] = {
        {BundledDaemon::http, [&] { return plainAnswer(); }, ForwardedNginx::plainAnswer},
        {BundledDaemon::https, [&] { return secureAnswer(); }, ForwardedNginx::secureAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(entryOf(c.daemon).identifier);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(registry().state(c.daemon).kind, Kind::unregistered);
            EXPECT_EQ(registry().registerDaemon(c.daemon).kind, Kind::ready) << launchd->log();
            // The installed copy names the bundle's own executable and nothing that could be swapped.
            const std::string copy = readFile(installed(c.daemon));
            EXPECT_NE(copy.find("<string>" + executableFile(c.daemon, bundle->path()) + "</string>"), std::string::npos)
                << copy;
            // A BundleProgram path is relative to the application bundle, so the installed copy
            // has to carry the absolute path checked above in its place.
            EXPECT_EQ(copy.find("BundleProgram"), std::string::npos);
            struct stat status {};
            // This must be fatal: after a failed stat the zeroed struct would still report owner 0
            // and pass the next check.
            ASSERT_EQ(::stat(installed(c.daemon).c_str(), &status), 0);
            EXPECT_EQ(status.st_uid, 0u);
            // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so the
            // mode has to be 0644 exactly, not merely 0644 among the permission bits.
            EXPECT_EQ(status.st_mode & 07777, 0644u);
            // `ready` describes the registration, not a forwarder that already answers, so the
            // request is repeated until the page arrives.
            EXPECT_TRUE(eventually([&] { return c.answer() == c.expected; })) << launchd->log();

            registry().unregister(c.daemon);
            EXPECT_EQ(registry().state(c.daemon).kind, Kind::unregistered);
            EXPECT_FALSE(fs::exists(installed(c.daemon)));
            EXPECT_NE(c.answer(), c.expected) << "nothing listens on the helper's port any more";
        }
    }
}

// Walks one helper through changes made with launchctl directly, outside the registry. The steps
// build on each other: the copy deleted while the label is disabled decides which state the first
// bootout leads to.
TEST_F(BundledDaemonsUnderLaunchd, EveryStateIsReadBackFromTheSupervisor) {
    const BundledDaemon daemon = BundledDaemon::http;
    ASSERT_EQ(registry().registerDaemon(daemon).kind, Kind::ready) << launchd->log();

    // Disabled by an administrator: approval is required, and registering again does nothing.
    ASSERT_EQ(launchd->launchctl({"disable", target(daemon)}).code, 0);
    EXPECT_EQ(registry().state(daemon).kind, Kind::approvalRequired);
    // The copy is deleted so that an attempted registration would show: if registerDaemon() went
    // ahead in spite of the disabled label, the file would be back.
    fs::remove(installed(daemon));
    EXPECT_EQ(registry().registerDaemon(daemon).kind, Kind::approvalRequired);
    EXPECT_FALSE(fs::exists(installed(daemon))) << "no registration was attempted";
    ASSERT_EQ(launchd->launchctl({"enable", target(daemon)}).code, 0);
    // The label is still loaded although its file is gone, and that is enough for `ready`; the
    // state follows the supervisor rather than the folder.
    EXPECT_EQ(registry().state(daemon).kind, Kind::ready);

    // Unloaded behind the registry's back, its installed copy left: not found, and registering
    // installs and loads it again.
    ASSERT_EQ(launchd->launchctl({"bootout", target(daemon)}).code, 0);
    EXPECT_EQ(registry().state(daemon).kind, Kind::unregistered) << "the copy was removed above";
    ASSERT_EQ(registry().registerDaemon(daemon).kind, Kind::ready);
    ASSERT_EQ(launchd->launchctl({"bootout", target(daemon)}).code, 0);
    // This time the copy still exists. No job and no file reads `unregistered`, whereas no job
    // with a file left over reads `notDiscovered`; both allow a new registration.
    EXPECT_EQ(registry().state(daemon).kind, Kind::notDiscovered);
    EXPECT_EQ(registry().registerDaemon(daemon).kind, Kind::ready) << launchd->log();
    EXPECT_TRUE(eventually([&] { return plainAnswer() == ForwardedNginx::plainAnswer; })) << launchd->log();

    // With no supervisor to answer, the service cannot be found.
    launchd->stop();
    EXPECT_EQ(registry().state(daemon).kind, Kind::notDiscovered);
}

TEST_F(BundledDaemonsUnderLaunchd, ACopyThatCannotRunAHelperSaysWhyBeforeAskingTheSupervisor) {
    const std::string unsignedCopy = "Open the team-signed copy of Kestrow to enable this helper.";
    // A missing team is reported while the bundle's files are still whole, so this sentence cannot
    // come from the file checks tested next.
    for (const auto daemon : {BundledDaemon::hostname, BundledDaemon::http, BundledDaemon::https}) {
        EXPECT_EQ(registry(std::nullopt).registerDaemon(daemon), BundledDaemonState::unavailable(unsignedCopy));
    }
    // Two ways to be incomplete, one per helper: for HTTP the program exists but has lost its
    // execute bits, for HTTPS the property list is gone. Both give the same sentence, differing
    // only in the helper's name.
    ASSERT_EQ(::chmod(executableFile(BundledDaemon::http, bundle->path()).c_str(), 0644), 0);
    fs::remove(plistFile(BundledDaemon::https, bundle->path()));
    EXPECT_EQ(
        registry().registerDaemon(BundledDaemon::http).message,
        "This app copy is missing the FenmarlHTTPHelper helper or its property list. Extract the signed ZIP again.");
    EXPECT_EQ(
        registry().registerDaemon(BundledDaemon::https).message,
        "This app copy is missing the FenmarlHTTPSHelper helper or its property list. Extract the signed ZIP again.");
    // Nothing may have been installed by the refusals above. The folder itself may not exist yet,
    // and fs::is_empty throws for a missing path, so existence is tested first.
    EXPECT_TRUE(!fs::exists(launchd->paths().systemLaunchDaemons) ||
                fs::is_empty(launchd->paths().systemLaunchDaemons));
}

TEST_F(BundledDaemonsUnderLaunchd, ARefusedRegistrationLeavesNoCopyAndNamesTheSupervisorsReason) {
    // Port 80 taken by another listener: the supervisor cannot open the helper's socket.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(80);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    try {
        registry().registerDaemon(BundledDaemon::http);
        ADD_FAILURE() << "registered although port 80 is taken";
    } catch (const FenmarlError& error) {
        const std::string sentence = error.message();
        const std::string start =
            "The system could not register the helper. "
            "The service supervisor did not load fenmarl.workspace.manager.http: Bootstrap failed: ";
        const std::string end = " (SMAppServiceErrorDomain 2).";
        // rfind with position 0 matches only at the very start, so this is a prefix test. The
        // sentence is checked in three pieces, start, reason and end, which leaves the wording
        // between them free.
        EXPECT_EQ(sentence.rfind(start, 0), 0u) << sentence;
        EXPECT_NE(sentence.find("cannot listen on 127.0.0.1:80: Address already in use."), std::string::npos)
            << sentence;
        // The length is compared first because a sentence shorter than `end` would make the
        // unsigned subtraction wrap round, and substr would throw instead of reporting a mismatch.
        EXPECT_TRUE(sentence.size() > end.size() && sentence.substr(sentence.size() - end.size()) == end) << sentence;
    }
    ::close(other);
    EXPECT_FALSE(fs::exists(installed(BundledDaemon::http)));
    EXPECT_EQ(registry().state(BundledDaemon::http).kind, Kind::unregistered);

    // The platform layer's own codes: a disabled label is the user's denial, and what was never
    // registered cannot be unregistered.
    ASSERT_EQ(launchd->launchctl({"disable", target(BundledDaemon::https)}).code, 0);
    try {
        // Calls the registration directly. The registry reads the state first and would answer
        // `approvalRequired` for a disabled label, so this error would not be seen through it.
        registration->registerService(plistName(BundledDaemon::https));
        ADD_FAILURE() << "registered a disabled helper";
    } catch (const DaemonServiceError& error) {
        EXPECT_EQ(error.domain(), "SMAppServiceErrorDomain");
        EXPECT_EQ(error.code(), DaemonServiceErrors::launchDeniedByUser);
    }
    EXPECT_FALSE(fs::exists(installed(BundledDaemon::https)));
    // Unregistering does not wrap the platform's error in a FenmarlError as registering does, so
    // the caller catches DaemonServiceError with its code and plain description.
    try {
        registry().unregister(BundledDaemon::http);
        ADD_FAILURE() << "unregistered what was never registered";
    } catch (const DaemonServiceError& error) {
        EXPECT_EQ(error.code(), DaemonServiceErrors::jobNotFound);
        EXPECT_EQ(error.description(), "The helper fenmarl.workspace.manager.http is not registered.");
    }
}

TEST_F(BundledDaemonsUnderLaunchd, OnlyAHelperSignedAsItselfThatOnlyRootCanReplaceIsRegistered) {
    const std::string program = executableFile(BundledDaemon::http, bundle->path());
    const std::string folder = bundle->path() + "/Contents/MacOS";
    // Each case breaks one condition and leaves the others intact: the file's owner, the write
    // permission on its folder, the identity it is signed as, or the team in its signature. All
    // four end in the same refusal.
    const struct {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"owned by another user", [&] { ASSERT_EQ(::chown(program.c_str(), 65534, 65534), 0); }},
        {"in a folder others may write", [&] { ASSERT_EQ(::chmod(folder.c_str(), 0777), 0); }},
        {"signed as another helper", [&] { bundle->replaceHelper("FenmarlHTTPHelper", "https-helper"); }},
        {"signed without a team", [&] { bundle->replaceHelper("FenmarlHTTPHelper", "http-helper-no-team"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        try {
            registry().registerDaemon(BundledDaemon::http);
            ADD_FAILURE() << "registered";
        } catch (const FenmarlError& error) {
            EXPECT_EQ(error.message(), "The system could not register the helper. "
                                       "The helper fenmarl.workspace.manager.http "
                                       "is not a program signed as that helper that only root can replace. "
                                       "(SMAppServiceErrorDomain 3).");
        }
        EXPECT_FALSE(fs::exists(installed(BundledDaemon::http)));
        // Both repairs run after every case, whichever damage was done, so that the next refusal
        // has only its own cause. The final registration confirms that the repaired bundle is
        // accepted.
        bundle->replaceHelper("FenmarlHTTPHelper", "http-helper");
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
    EXPECT_EQ(registry().registerDaemon(BundledDaemon::http).kind, Kind::ready) << "the mended copy registers";
}

TEST_F(BundledDaemonsUnderLaunchd, TheApplicationFindsItsOwnBundleAndItsRegistrationAwaitsAnAdministrator) {
    const auto run = [&](const std::string& user, const std::string& command) { return runApplication(user, command); };
    EXPECT_EQ(run("nobody", "state"), "unregistered\n");
    // The unprivileged copy's registration waits for an administrator, and nothing of it runs.
    EXPECT_EQ(run("nobody", "register"), "approvalRequired\n") << launchd->log();
    EXPECT_EQ(run("nobody", "state"), "approvalRequired\n");
    const auto waiting = launchd->launchctl({"print", target(BundledDaemon::http)});
    EXPECT_EQ(waiting.code, 0);
    // State and program are matched as one piece of text, so the waiting entry must name this
    // bundle's helper on the line right after its state.
    EXPECT_NE(waiting.stdout.find("\tstate = awaiting approval\n\tprogram = " +
                                  executableFile(BundledDaemon::http, bundle->path()) + "\n"),
              std::string::npos)
        << waiting.stdout;
    EXPECT_FALSE(fs::exists(installed(BundledDaemon::http)));
    // Run as root, this plays the administrator's approval; nobody's next state query then reads
    // `ready` without registering again.
    ASSERT_EQ(launchd->launchctl({"enable", target(BundledDaemon::http)}).code, 0) << launchd->log();
    EXPECT_EQ(run("nobody", "state"), "ready\n");
    // Filed by nobody, the forwarder relays only to nobody's listeners: root's nginx gets nothing.
    EXPECT_TRUE(eventually([&] { return curl({"http://127.0.0.1/"}).code != 7; })) << launchd->log();
    EXPECT_NE(plainAnswer(), ForwardedNginx::plainAnswer) << launchd->log();

    // The copy removes its own registration; one root made stays root's, and relays to root's nginx.
    EXPECT_EQ(run("nobody", "unregister"), "unregistered\n") << launchd->log();
    EXPECT_FALSE(fs::exists(installed(BundledDaemon::http)));
    EXPECT_EQ(run("", "register"), "ready\n") << launchd->log();
    EXPECT_TRUE(eventually([&] { return plainAnswer() == ForwardedNginx::plainAnswer; })) << launchd->log();
    // Nobody can see root's registration but cannot remove it. The state read after this confirms
    // that the refused attempt left the helper running for root.
    EXPECT_EQ(run("nobody", "unregister").rfind("error: The service supervisor did not unload", 0), 0u);
    EXPECT_EQ(registry().state(BundledDaemon::http).kind, Kind::ready);
    EXPECT_EQ(run("", "unregister"), "unregistered\n");
}

TEST_F(BundledDaemonsUnderLaunchd, ALabelHeldByAnythingButThisBundlesHelperIsNeverTakenForItAndSaysWhatHoldsIt) {
    const passwd* account = ::getpwnam("kestrow-test");
    if (account == nullptr) {
        GTEST_SKIP() << "needs the unprivileged user kestrow-test beside nobody";
    }
    // The supervisor prints the filer as name and uid. The uid is read at once because getpwnam
    // returns storage that a later lookup may overwrite.
    const std::string other = "kestrow-test (uid " + std::to_string(account->pw_uid) + ")";
    // Runs the fixture's own launchctl under another account, so that the supervisor attributes
    // the request to that user and not to root.
    const auto launchctlAs = [&](const std::string& user, const std::vector<std::string>& arguments) {
        std::vector<std::string> command{"-u", user, "--", launchd->paths().launchctl};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return launchd->runner().run("/usr/sbin/runuser", command, {}, std::nullopt, 10.0, 100000, nullptr,
                                     std::nullopt);
    };
    const auto fileAs = [&](const std::string& user, const std::string& list) {
        const auto result = launchctlAs(user, {"bootstrap", "system", list});
        EXPECT_EQ(result.code, 0) << result.stderr << launchd->log();
    };
    // A job root loaded from another program holds the label.
    const std::string list = writeFile(launchd->base() + "/http.plist",
                                       plist::registration("fenmarl.workspace.manager.http", {"/usr/bin/sleep", "60"},
                                                           plist::entry("RunAtLoad", "<true/>")));
    ASSERT_EQ(launchd->launchctl({"bootstrap", "system", list}).code, 0) << launchd->log();
    EXPECT_EQ(runApplication("nobody", "state"), "notDiscovered\n");
    EXPECT_EQ(runApplication("nobody", "register"),
              "error: The system could not register the helper. The helper's label fenmarl.workspace.manager.http is "
              "taken by a loaded service that runs /usr/bin/sleep. (SMAppServiceErrorDomain 12).\n");
    EXPECT_FALSE(fs::exists(installed(BundledDaemon::http)));
    // Frees the label; otherwise the filings below would meet root's job instead of each other.
    ASSERT_EQ(launchd->launchctl({"bootout", target(BundledDaemon::http)}).code, 0) << launchd->log();

    // Another user's filing of the label, of another bundle's helper or of this one's, takes nothing
    // from this user: it reads unregistered, files its own, and both wait side by side.
    const HelperBundle elsewhere;
    for (const std::string& path : {elsewhere.path(), bundle->path()}) {
        SCOPED_TRACE(path);
        fileAs("kestrow-test", plistFile(BundledDaemon::http, path));
        EXPECT_EQ(runApplication("nobody", "state"), "unregistered\n");
        EXPECT_EQ(runApplication("nobody", "register"), "approvalRequired\n") << launchd->log();
        EXPECT_EQ(runApplication("nobody", "state"), "approvalRequired\n");
        // The second user's own filing counts as this bundle's helper only when it came from this
        // bundle. With the other bundle's list the same query reads `notDiscovered`, as it did for
        // the job running sleep.
        EXPECT_EQ(runApplication("kestrow-test", "state"),
                  path == bundle->path() ? "approvalRequired\n" : "notDiscovered\n");
        // Printed as root, the one label shows both filings, so nobody's registration was added
        // beside the first and did not replace it.
        const std::string printed = launchd->launchctl({"print", target(BundledDaemon::http)}).stdout;
        EXPECT_NE(printed.find("\tfiled by = " + other + "\n"), std::string::npos) << printed;
        EXPECT_NE(printed.find("\tfiled by = nobody (uid 65534)\n"), std::string::npos) << printed;
        EXPECT_FALSE(fs::exists(installed(BundledDaemon::http)));
        // Each user withdraws their own filing, so the second path starts with an unclaimed label
        // and nobody reads `unregistered` again.
        for (const std::string user : {"kestrow-test", "nobody"}) {
            ASSERT_EQ(launchctlAs(user, {"bootout", target(BundledDaemon::http)}).code, 0) << launchd->log();
        }
    }
}

} // namespace
} // namespace fenmarl::testing
