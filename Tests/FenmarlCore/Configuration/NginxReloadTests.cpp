// The Nginx reload through a scripted launchctl in a temporary platform root: who may be signalled, the
// exact kill request, and the sentences of a failed one.

#include "FenmarlCore/Services/ServiceController.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/ScriptedLaunchctl.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

using testing::messageOf;
using testing::ScriptedLaunchctl;
using testing::TemporaryDirectory;

// All refusals share this sentence, whether the service, its process, the permission or the label
// is the problem.
constexpr const char* noProcess = "There is no verified, controllable Nginx process to reload.";

class NginxReload : public ::testing::Test {
protected:
    // A service that may be reloaded; the refusal tests each spoil one property of it. No process
    // is started for the process ID, which merely has to be present.
    static Installation running() {
        Installation installation;
        installation.component = Component::nginx;
        installation.formula = "nginx";
        installation.service = Service{.label = "homebrew.mxcl.nginx",
                                       .pid = 812,
                                       .state = ServiceState::ready,
                                       .policy = StartupPolicy::login,
                                       .canControl = true};
        return installation;
    }

    // Gives the error text, or "(no error)" when the reload succeeds, so both outcomes can be
    // compared as strings.
    std::string reload(const Installation& installation) const {
        return messageOf([&] { controller.reloadNginx(installation); });
    }

    TemporaryDirectory root;
    // The controller's runner and the scripted launchctl share these paths, which is how the
    // script gets called in place of the real program.
    PlatformPaths paths = PlatformPaths::linux(root.path());
    ServiceController controller{HomebrewProvider(CommandRunner(root / "home", paths), std::nullopt)};
    ScriptedLaunchctl launchctl{paths};
};

TEST_F(NginxReload, SignalsTheServiceInTheUsersGuiDomain) {
    EXPECT_EQ(reload(running()), "(no error)");
    // The whole list is compared, so a second call would fail the test too. The request names the
    // service by its label; the process ID does not appear in it.
    EXPECT_EQ(launchctl.calls(),
              (std::vector<std::string>{"kill SIGHUP " + ScriptedLaunchctl::guiDomain() + "/homebrew.mxcl.nginx"}));
}

TEST_F(NginxReload, RefusesWithoutAControllableProcessBeforeRunningLaunchctl) {
    // The label becomes part of the launchctl target, so one that is empty, holds a line break or
    // contains a path is refused before it gets there.
    const std::vector<std::pair<std::string, std::function<void(Installation&)>>> refusals = {
        {"no service", [](Installation& i) { i.service.reset(); }},
        {"not controllable", [](Installation& i) { i.service->canControl = false; }},
        {"no process", [](Installation& i) { i.service->pid.reset(); }},
        {"a label with a line break", [](Installation& i) { i.service->label = "homebrew.mxcl.nginx\n"; }},
        {"a label that climbs folders", [](Installation& i) { i.service->label = "../x"; }},
        {"an empty label", [](Installation& i) { i.service->label = ""; }},
    };
    for (const auto& [what, change] : refusals) {
        SCOPED_TRACE(what);
        Installation installation = running();
        change(installation);
        EXPECT_EQ(reload(installation), noProcess);
    }
    // Without this check, a refusal that came after the signal would look the same.
    EXPECT_TRUE(launchctl.calls().empty());
}

TEST_F(NginxReload, ReportsAFailedSignalUnderItsLabel) {
    launchctl.reply("kill", "", 3, "Could not find service \"homebrew.mxcl.nginx\" in domain for user gui: 501\n");
    EXPECT_EQ(reload(running()),
              "Reload Nginx exited with status 3. Could not find service \"homebrew.mxcl.nginx\" in domain for "
              "user gui: 501\n");

    // Restores a successful answer, so that the output size alone decides the next two results.
    launchctl.reply("kill", "");
    launchctl.flood("kill", 2'000'000);
    EXPECT_EQ(reload(running()), "(no error)") << "at the output limit";
    // The limit is inclusive: 2,000,000 passes and one more is an error, even though the command
    // itself succeeds.
    launchctl.flood("kill", 2'000'001);
    EXPECT_EQ(reload(running()), "Reload Nginx returned more output than can be inspected.");

    // Stands last because the script is gone afterwards and no further reload could reach it.
    std::filesystem::remove(paths.launchctl);
    EXPECT_EQ(reload(running()), "Executable is unavailable at " + paths.launchctl + ".");
}

} // namespace
} // namespace fenmarl
