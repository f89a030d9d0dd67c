// The whole window at its first size in the light and the dark appearance, written into the build
// tree for review: after the launch discovery, with a search shown, and during the discovery.
#include <QApplication>

#include <gtest/gtest.h>

#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"
#include "FenmarlWorks/Workspace/Frame/SidebarRow.hpp"
#include "FenmarlWorks/Workspace/Frame/WorkspaceSidebar.hpp"
#include "FrameFixture.hpp"
#include "Model/ModelKegs.hpp"

namespace fenmarl::testing {
namespace {

class WorkspaceScreenshotTests : public FrameFixture {
protected:
    static Snapshot services() {
        Snapshot snapshot;
        snapshot.checkedAt = std::chrono::system_clock::time_point(std::chrono::hours(480000));
        snapshot.installed = {withService(nativeKeg(Component::nginx, "nginx", "1.27.1", "nginx"),
                                          serviceIn(ServiceState::ready, StartupPolicy::manual)),
                              withService(nativeKeg(Component::php, "php", "8.3.4", "php"),
                                          serviceIn(ServiceState::running, StartupPolicy::login))};
        snapshot.updates = {Update{
            .installationID = snapshot.installed[1].id(), .before = {"8.3.4"}, .available = "8.3.6", .pinned = false}};
        return snapshot;
    }
};

TEST_F(WorkspaceScreenshotTests, TheWindowInLightAndDark) {
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const std::string suffix = scheme == ColorScheme::light ? "light" : "dark";
        makeModel();
        Workspace& window = makeWorkspace();
        window.setPalette(schemePalette(scheme));
        window.setAutoFillBackground(true);
        window.show();
        setViewEnvironment(window, ViewEnvironment{.reduceMotion = true});
        QApplication::processEvents();
        writeScreenshot(window, "workspace-launching-" + suffix);

        finishLaunch(services());
        waitFor([&window] { return !window.launchOverlay().isVisible(); }, "the overlay to go");
        writeScreenshot(window, "workspace-overview-" + suffix);
        model().setSection(Section::services);
        QApplication::processEvents();
        EXPECT_EQ(window.size(), QSize(1300, 834));
        writeScreenshot(window, "workspace-" + suffix);

        // The window's smallest size.
        window.resize(1030, 650);
        QApplication::processEvents();
        EXPECT_EQ(window.width(), 1030) << "the frame fits the window's smallest width";
        const QRect badge = window.sidebar().row(Section::updates)->badge()->geometry();
        EXPECT_LE(badge.right(), window.sidebar().row(Section::updates)->width()) << "the badge is not cut";
        writeScreenshot(window, "workspace-smallest-" + suffix);
        window.resize(1300, 834);

        model().setSearch("php");
        QApplication::processEvents();
        writeScreenshot(window, "workspace-search-" + suffix);
        TearDown();
        destroyModel();
    }
    QCoreApplication::setApplicationVersion(QString());
}

} // namespace
} // namespace fenmarl::testing
