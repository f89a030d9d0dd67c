// The helper registry against a scripted daemon service on a bundle laid out in a temporary folder:
// what each platform status reads as, what stops a helper before the platform is asked, and how a
// registration's outcome is judged.

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlWorks/Helpers/BundledDaemon.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace fenmarl {
namespace {

using Kind = BundledDaemonState::Kind;
using testing::TemporaryDirectory;

// Checks the registry's decisions without a supervisor: the fixture lays out placeholder files for
// the three helpers, and a scripted service supplies the statuses and refusals. The registry reads
// them through the same DaemonServices interface it uses for a platform service, while the script
// records each call it receives. Tests set `statuses` and `refusal` first, then call the registry
// and compare the resulting state or error, or look in `calls` to see whether the service was
// reached. The service object is shared between the fixture and each registry it makes, so a
// script set on the fixture takes effect at once.
constexpr BundledDaemon allDaemons[] = {BundledDaemon::hostname, BundledDaemon::http, BundledDaemon::https};

// Answers `statuses` in turn (the last one from then on) and fails a registration with `refusal`.
class ScriptedServices : public DaemonServices {
public:
    // Must hold at least one status, since status() reads the front without a check. These members
    // are mutable because the interface's methods are const, yet answering uses up the script and
    // records the call.
    mutable std::vector<DaemonServiceStatus> statuses{DaemonServiceStatus::notRegistered};
    mutable std::vector<std::string> calls;
    // Left empty, registering and unregistering succeed. When set, it is expected to throw, and it
    // applies to both operations.
    std::function<void()> refusal;

    DaemonServiceStatus status(const std::string& plistName) const override {
        calls.push_back("status " + plistName);
        const auto answer = statuses.front();
        // The last entry is never removed. With {notRegistered, enabled} the first query answers
        // notRegistered and every later one enabled, which models a status that changes during a
        // registration.
        if (statuses.size() > 1) {
            statuses.erase(statuses.begin());
        }
        return answer;
    }
    void registerService(const std::string& plistName) const override {
        calls.push_back("register " + plistName);
        if (refusal) {
            refusal();
        }
    }
    void unregisterService(const std::string& plistName) const override {
        calls.push_back("unregister " + plistName);
        if (refusal) {
            refusal();
        }
    }
};

class BundledDaemonRegistry : public ::testing::Test {
protected:
    // Builds a complete bundle so that a test only has to damage what it is about. The contents
    // are placeholders: what these tests vary is whether a file exists and whether the program has
    // its execute bits.
    void SetUp() override {
        for (const auto daemon : allDaemons) {
            std::filesystem::create_directories(bundle / "Contents/MacOS");
            std::filesystem::create_directories(bundle / "Contents/Library/LaunchDaemons");
            testing::writeFile(plistFile(daemon, bundle.path()), "<plist/>");
            testing::writeFile(executableFile(daemon, bundle.path()), "#!/bin/sh\n");
            ::chmod(executableFile(daemon, bundle.path()).c_str(), 0755);
        }
    }

    // A team is present by default, so the other checks are reached; std::nullopt stands for a
    // copy without a team signature.
    BundledDaemons registry(std::optional<std::string> team = "KSTRWTEST1") const {
        return BundledDaemons{bundle.path(), services, [team] { return team; }};
    }

    TemporaryDirectory bundle;
    std::shared_ptr<ScriptedServices> services = std::make_shared<ScriptedServices>();
};

// Nothing exists under /A, so these functions only compose paths. The names cannot be derived from
// one another: the hostname helper's list is called "hostnames" while its program is
// FenmarlHostnameHelper.
TEST(BundledDaemonTable, NamesEachHelpersFilesInsideTheBundle) {
    EXPECT_EQ(plistFile(BundledDaemon::hostname, "/A/Kestrow.app"),
              "/A/Kestrow.app/Contents/Library/LaunchDaemons/fenmarl.workspace.manager.hostnames.plist");
    EXPECT_EQ(plistFile(BundledDaemon::http, "/A/Kestrow.app"),
              "/A/Kestrow.app/Contents/Library/LaunchDaemons/fenmarl.workspace.manager.http.plist");
    EXPECT_EQ(plistName(BundledDaemon::https), "fenmarl.workspace.manager.https.plist");
    EXPECT_EQ(executableFile(BundledDaemon::hostname, "/A/Kestrow.app"), "/A/Kestrow.app/Contents/MacOS/FenmarlHostnameHelper");
    EXPECT_EQ(executableFile(BundledDaemon::http, "/A/Kestrow.app"), "/A/Kestrow.app/Contents/MacOS/FenmarlHTTPHelper");
    EXPECT_EQ(executableFile(BundledDaemon::https, "/A/Kestrow.app"), "/A/Kestrow.app/Contents/MacOS/FenmarlHTTPSHelper");
}

TEST_F(BundledDaemonRegistry, EachPlatformStatusReadsAsItsState) {
    const struct {
        DaemonServiceStatus status;
        BundledDaemonState state;
    } cases[] = {
        {DaemonServiceStatus::notRegistered, BundledDaemonState::of(Kind::unregistered)},
        {DaemonServiceStatus::enabled, BundledDaemonState::of(Kind::ready)},
        {DaemonServiceStatus::requiresApproval, BundledDaemonState::of(Kind::approvalRequired)},
        {DaemonServiceStatus::notFound, BundledDaemonState::of(Kind::notDiscovered)},
        {DaemonServiceStatus::unknown,
         BundledDaemonState::unavailable("The system reported an unknown background service status.")},
    };
    for (const auto& c : cases) {
        // A list of one entry gives the same answer however often the registry asks.
        services->statuses = {c.status};
        EXPECT_EQ(registry().state(BundledDaemon::https), c.state) << static_cast<int>(c.status);
    }
    EXPECT_EQ(services->calls.back(), "status fenmarl.workspace.manager.https.plist");
}

TEST_F(BundledDaemonRegistry, AnUnsignedCopyIsUnavailableForEveryHelperBeforeThePlatformIsAsked) {
    // The service would answer `enabled`, so a registry that consulted it could not arrive at
    // `unavailable`; the empty call list then shows that it was not asked at all.
    services->statuses = {DaemonServiceStatus::enabled};
    for (const auto daemon : allDaemons) {
        const auto expected = BundledDaemonState::unavailable("Open the team-signed copy of Kestrow to enable this helper.");
        EXPECT_EQ(registry(std::nullopt).state(daemon), expected);
        EXPECT_EQ(registry(std::nullopt).registerDaemon(daemon), expected);
    }
    EXPECT_TRUE(services->calls.empty());
    // This test program carries no signature record, so the application's own registry finds no team.
    EXPECT_EQ(BundledDaemons::forApplication(CommandRunner(bundle.path(), PlatformPaths::linux(bundle.path())))
                  .state(BundledDaemon::http)
                  .message,
              "Open the team-signed copy of Kestrow to enable this helper.");
}

// Each case damages a different helper, so earlier damage can stay in place without affecting the
// next one. state() and registerDaemon() must agree, since both check the files before turning to
// the service.
TEST_F(BundledDaemonRegistry, AMissingOrUnexecutableFileNamesTheHelper) {
    const struct {
        BundledDaemon daemon;
        std::function<void(const std::string& bundle)> damage;
        const char* executable;
    } cases[] = {
        {BundledDaemon::http, [](const std::string& b) { ::chmod(executableFile(BundledDaemon::http, b).c_str(), 0644); },
         "FenmarlHTTPHelper"},
        {BundledDaemon::https, [](const std::string& b) { std::filesystem::remove(executableFile(BundledDaemon::https, b)); },
         "FenmarlHTTPSHelper"},
        {BundledDaemon::hostname, [](const std::string& b) { std::filesystem::remove(plistFile(BundledDaemon::hostname, b)); },
         "FenmarlHostnameHelper"},
    };
    for (const auto& c : cases) {
        c.damage(bundle.path());
        const auto expected = BundledDaemonState::unavailable(std::string("This app copy is missing the ") + c.executable +
                                                              " helper or its property list. Extract the signed ZIP again.");
        EXPECT_EQ(registry().state(c.daemon), expected);
        EXPECT_EQ(registry().registerDaemon(c.daemon), expected);
    }
    EXPECT_TRUE(services->calls.empty());
}

TEST_F(BundledDaemonRegistry, RegisteringOnlyWhatIsUnregisteredOrNotFound) {
    const struct {
        DaemonServiceStatus before;
        bool registers;
        Kind result;
    } cases[] = {
        {DaemonServiceStatus::enabled, false, Kind::ready},
        {DaemonServiceStatus::requiresApproval, false, Kind::approvalRequired},
        {DaemonServiceStatus::unknown, false, Kind::unavailable},
        {DaemonServiceStatus::notRegistered, true, Kind::ready},
        {DaemonServiceStatus::notFound, true, Kind::ready},
    };
    for (const auto& c : cases) {
        services->calls.clear();
        // The second status is `enabled` to expose a needless second query. With requiresApproval
        // first, a registry that asked again would report `ready` instead of `approvalRequired`.
        // The two registering rows do need it: they become `ready` only through the status read
        // after the registration.
        services->statuses = {c.before, DaemonServiceStatus::enabled};
        EXPECT_EQ(registry().registerDaemon(BundledDaemon::http).kind, c.result);
        const bool registered =
            std::find(services->calls.begin(), services->calls.end(), "register fenmarl.workspace.manager.http.plist") !=
            services->calls.end();
        EXPECT_EQ(registered, c.registers) << static_cast<int>(c.before);
    }
}

// After a refusal the state is read again, and `ready` or `approvalRequired` outweighs the error.
// Failing that, code 11 counts as the user's denial, but only in SMAppServiceErrorDomain; the same
// number from NSPOSIXErrorDomain is an ordinary failure. Whatever remains becomes a FenmarlError
// carrying description, domain and code.
TEST_F(BundledDaemonRegistry, ARefusedRegistrationIsJudgedByTheStateAfterItAndItsError) {
    const auto refusedWith = [](std::string domain, long code) {
        return [domain, code] { throw DaemonServiceError(domain, code, "The supervisor said no."); };
    };
    const struct {
        const char* name;
        std::function<void()> refusal;
        DaemonServiceStatus after;
        // Without a value, the case expects a FenmarlError with `sentence`; with one, the
        // registration must return that state and throw nothing.
        std::optional<Kind> result;
        std::string sentence;
    } cases[] = {
        {"enabled meanwhile", refusedWith("SMAppServiceErrorDomain", 2), DaemonServiceStatus::enabled, Kind::ready, ""},
        {"approval meanwhile", refusedWith("SMAppServiceErrorDomain", 1), DaemonServiceStatus::requiresApproval,
         Kind::approvalRequired, ""},
        {"denied by the user", refusedWith("SMAppServiceErrorDomain", 11), DaemonServiceStatus::notRegistered,
         Kind::approvalRequired, ""},
        {"code 11 of another domain", refusedWith("NSPOSIXErrorDomain", 11), DaemonServiceStatus::notRegistered,
         std::nullopt, "The system could not register the helper. The supervisor said no. (NSPOSIXErrorDomain 11)."},
        {"any other refusal", refusedWith("SMAppServiceErrorDomain", 1), DaemonServiceStatus::notFound, std::nullopt,
         "The system could not register the helper. The supervisor said no. (SMAppServiceErrorDomain 1)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services->refusal = c.refusal;
        // The first status lets the registration go ahead, and the second is what the registry
        // finds once it has been refused.
        services->statuses = {DaemonServiceStatus::notRegistered, c.after};
        if (c.result) {
            EXPECT_EQ(registry().registerDaemon(BundledDaemon::hostname).kind, *c.result);
        } else {
            try {
                registry().registerDaemon(BundledDaemon::hostname);
                ADD_FAILURE() << "no error";
            } catch (const FenmarlError& error) {
                EXPECT_EQ(error.message(), c.sentence);
            }
        }
    }
}

TEST_F(BundledDaemonRegistry, OtherErrorsAndUnregisteringRefusalsPassThroughUnchanged) {
    services->refusal = [] { throw std::runtime_error("not a platform error"); };
    // The inner catch checks the text and rethrows for EXPECT_THROW to see. The type alone would
    // not be enough, because an exception derived from std::runtime_error with a reworded message
    // would pass as well.
    EXPECT_THROW(
        {
            try {
                registry().registerDaemon(BundledDaemon::http);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "not a platform error");
                throw;
            }
        },
        std::runtime_error);
    // Unregistering has no such judgement by state: the platform's error reaches the caller with
    // code and description as thrown, without the sentence about registering.
    services->refusal = [] { throw DaemonServiceError("SMAppServiceErrorDomain", 6, "The helper is not registered."); };
    try {
        registry().unregister(BundledDaemon::http);
        ADD_FAILURE() << "no error";
    } catch (const DaemonServiceError& error) {
        EXPECT_EQ(error.code(), 6);
        EXPECT_EQ(error.description(), "The helper is not registered.");
    }
    // As the last recorded call is the unregistration itself, no status was read after the
    // refusal.
    EXPECT_EQ(services->calls.back(), "unregister fenmarl.workspace.manager.http.plist");
}

} // namespace
} // namespace fenmarl
