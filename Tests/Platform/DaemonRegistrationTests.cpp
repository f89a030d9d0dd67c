// The daemon-registration layer against a scripted launchctl: how the supervisor's answers read as
// statuses (what holds the label counts only when it is this bundle's helper), and the bundle
// property lists it refuses before anything is written or run.

#include "Platform/DaemonRegistration.hpp"
#include "Support/PropertyListText.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fenmarl {
namespace {

using testing::writeFileCreatingFolders;
namespace plist = testing::plist;

// Runs DaemonRegistration with its surroundings replaced: the app bundle and the LaunchDaemons
// folder lie in temporary directories, and a lambda stands in for launchctl, recording each
// argument list and returning a prepared outcome. The status test sets the outcomes and the
// installed file for each case and compares what status() makes of them. The refusal test writes
// unfit property lists into the bundle, expects registerService to throw, and then uses the
// recorded calls and the system folder to show that nothing was run or written.
constexpr const char* name = "test.helper.plist";

class ScriptedDaemonRegistration : public ::testing::Test {
protected:
    std::string app() const { return bundle.path() + "/Lab.app"; }
    std::string program() const { return app() + "/Contents/MacOS/Helper"; }
    // Builds a new object on each call, so the state that lasts from one call to the next is the
    // fixture's. The lambda captures this, so the object must not outlive the fixture.
    DaemonRegistration registration() {
        return DaemonRegistration(app(), system.path() + "/LaunchDaemons",
                                  [this](const std::vector<std::string>& arguments) {
                                      calls.push_back(arguments);
                                      // The first argument alone picks the answer: print-disabled
                                      // gets the list of disabled services and any other command
                                      // gets printed. The argument list must not be empty.
                                      return arguments.front() == "print-disabled" ? disabled : printed;
                                  });
    }
    // Writes the bundle's own property list. The installed one lies under the system folder and is
    // written separately, so a test can have either without the other.
    void bundlePlist(const std::string& entries) {
        writeFileCreatingFolders(app() + "/Contents/Library/LaunchDaemons/" + name, plist::document(entries));
    }

    testing::TemporaryDirectory bundle;
    // LaunchDaemons is not created inside it here, so a test can take the folder's existence as a
    // sign that something was installed.
    testing::TemporaryDirectory system;
    std::vector<std::vector<std::string>> calls;
    // Together the two defaults describe a supervisor that has disabled nothing and knows no such
    // job.
    LaunchctlOutcome disabled{0, "disabled services = {\n}\n", ""};
    LaunchctlOutcome printed{113, "", "Could not find service \"test.helper\" in domain system.\n"};
};

// What `launchctl print system/test.helper` shows of a loaded job and of a registration awaiting approval.
std::string loadedJob(const std::string& program) {
    return "system/test.helper = {\n\tpath = /Library/LaunchDaemons/test.helper.plist\n\tstate = running\n\n"
           "\tprogram = " +
           program + "\n\targuments = {\n\t\t" + program + "\n\t}\n\n}\n";
}
std::string waitingJob(const std::string& program, uid_t filer) {
    // Unlike a loaded job, this text names the uid that filed it. Two cases below differ in that
    // number alone and expect different statuses.
    return "system/test.helper = {\n\tstate = awaiting approval\n\tprogram = " + program + "\n\targuments = {\n\t\t" +
           program + "\n\t}\n\tusername = root\n\tfiled by = someone (uid " + std::to_string(filer) + ")\n}\n";
}

TEST_F(ScriptedDaemonRegistration, TheSupervisorsAnswersReadAsStatuses) {
    // This list stays the same through all cases, so the helper that the printed jobs are measured
    // against is always program().
    bundlePlist(plist::entry("Label", plist::string("test.helper")) +
                plist::entry("BundleProgram", plist::string("Contents/MacOS/Helper")));
    const std::string listed = "disabled services = {\n\t\"test.helper\" => disabled\n}\n";
    // The tested label is a prefix of this one, so a search for the bare text test.helper would
    // wrongly find it disabled. The cases use this list wherever the label itself is not disabled.
    const std::string other = "disabled services = {\n\t\"test.helper.other\" => disabled\n}\n";
    const uid_t self = ::geteuid();
    // Many cases are pairs that differ in one thing. A loaded job of this bundle is enabled, but
    // requires approval once its label is listed as disabled, and is notFound when it runs another
    // program. With exit code 113 and no disabling, the installed file decides: notRegistered
    // without it, notFound with it.
    const struct {
        const char* name;
        LaunchctlOutcome disabled;
        LaunchctlOutcome printed;
        bool installed;
        DaemonServiceStatus status;
    } cases[] = {
        {"loaded", {0, other, ""}, {0, loadedJob(program()), ""}, true, DaemonServiceStatus::enabled},
        {"loaded from another program",
         {0, other, ""},
         {0, loadedJob("/usr/bin/bash"), ""},
         true,
         DaemonServiceStatus::notFound},
        {"loaded and disabled",
         {0, listed, ""},
         {0, loadedJob(program()), ""},
         true,
         DaemonServiceStatus::requiresApproval},
        {"disabled, nothing loaded", {0, listed, ""}, {113, "", ""}, false, DaemonServiceStatus::requiresApproval},
        {"this bundle's helper filed by this user",
         {0, listed, ""},
         {0, waitingJob(program(), self), ""},
         false,
         DaemonServiceStatus::requiresApproval},
        // Another user's filing of the label waits beside this user's and holds nothing against it.
        {"this bundle's helper filed by another user only",
         {0, listed, ""},
         {0, waitingJob(program(), self + 1), ""},
         false,
         DaemonServiceStatus::notRegistered},
        {"this user's filing after another user's",
         {0, listed, ""},
         {0, waitingJob("/usr/bin/bash", self + 1) + waitingJob(program(), self), ""},
         false,
         DaemonServiceStatus::requiresApproval},
        {"another program filed by this user",
         {0, listed, ""},
         {0, waitingJob("/usr/bin/bash", self), ""},
         false,
         DaemonServiceStatus::notFound},
        {"neither loaded nor installed", {0, other, ""}, {113, "", ""}, false, DaemonServiceStatus::notRegistered},
        {"installed, not loaded", {0, other, ""}, {113, "", ""}, true, DaemonServiceStatus::notFound},
        {"supervisor unreachable", {75, "", "could not reach"}, {75, "", ""}, false, DaemonServiceStatus::notFound},
        {"an unexpected answer", {0, other, ""}, {5, "", ""}, false, DaemonServiceStatus::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The runner reads these members when it is called, so setting them here is enough to
        // script the answers for this case.
        disabled = c.disabled;
        printed = c.printed;
        // Clears what an earlier case installed. remove_all does not treat a missing folder as an
        // error, so the first case passes through here as well.
        std::filesystem::remove_all(system.path() + "/LaunchDaemons");
        if (c.installed) {
            // A bare element will do, because the cases differ in whether the file exists and not
            // in what it says.
            writeFileCreatingFolders(system.path() + "/LaunchDaemons/" + name, "<plist/>");
        }
        EXPECT_EQ(registration().status(name), c.status);
    }
    // The calls of all cases pile up, so only the last is looked at. It asks for the label in the
    // system domain, without the .plist ending of the name passed in.
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"print", "system/test.helper"}));
}

TEST_F(ScriptedDaemonRegistration, APropertyListThatDoesNotNameItsProgramInsideTheBundleIsRefused) {
    const std::string label = plist::entry("Label", plist::string("test.helper"));
    const struct {
        const char* name;
        std::string entries;
        long code;
    } cases[] = {
        {"no label", plist::entry("BundleProgram", plist::string("Contents/MacOS/Helper")),
         DaemonServiceErrors::invalidPlist},
        {"no program", label, DaemonServiceErrors::invalidPlist},
        {"a program out of the bundle", label + plist::entry("BundleProgram", plist::string("../../bin/sh")),
         DaemonServiceErrors::invalidPlist},
        {"an absolute program", label + plist::entry("BundleProgram", plist::string("/bin/sh")),
         DaemonServiceErrors::invalidPlist},
        {"a program outside Contents/MacOS",
         label + plist::entry("BundleProgram", plist::string("Contents/Resources/Helper")),
         DaemonServiceErrors::invalidPlist},
        {"an explicit Program beside it",
         label + plist::entry("BundleProgram", plist::string("Contents/MacOS/Helper")) +
             plist::entry("Program", plist::string("/bin/sh")),
         DaemonServiceErrors::invalidPlist},
        {"a program that carries no signature",
         label + plist::entry("BundleProgram", plist::string("Contents/MacOS/Helper")),
         DaemonServiceErrors::invalidSignature},
    };
    // The helper has to exist but be unsigned, so that the last case gets past the property list
    // checks and fails with invalidSignature instead of invalidPlist.
    writeFileCreatingFolders(program(), "#!/bin/sh\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bundlePlist(c.entries);
        // Only DaemonServiceError is caught. Another exception type would leave the loop and fail
        // the test without trying the remaining cases.
        try {
            registration().registerService(name);
            // Reached when registerService returns normally. ADD_FAILURE records that and lets the
            // other cases run.
            ADD_FAILURE() << "registered";
        } catch (const DaemonServiceError& error) {
            EXPECT_EQ(error.domain(), "SMAppServiceErrorDomain");
            EXPECT_EQ(error.code(), c.code) << error.description();
        }
    }
    // With the file gone, the next call meets a valid name that has no property list behind it.
    std::filesystem::remove(app() + "/Contents/Library/LaunchDaemons/" + name);
    EXPECT_THROW(registration().registerService(name), DaemonServiceError);
    // The ../ would lead out of the bundle's LaunchDaemons folder, so the name itself must be
    // refused.
    EXPECT_THROW(registration().registerService("../escape.plist"), DaemonServiceError);
    // GoogleTest builds a new fixture for each test, so calls started empty and this covers every
    // attempt above.
    EXPECT_TRUE(calls.empty()) << "nothing reaches the supervisor";
    EXPECT_FALSE(std::filesystem::exists(system.path() + "/LaunchDaemons"));
}

} // namespace
} // namespace fenmarl
