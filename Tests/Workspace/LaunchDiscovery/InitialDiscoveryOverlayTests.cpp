// The launch discovery overlay over a real model fed through the scripted discovery's progress
// callbacks: the checklist's states, the home folder as "~", the locations group, and how the
// overlay leaves when the discovery ends.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <gtest/gtest.h>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ElidedLabel.hpp"
#include "FenmarlWorks/Widgets/SymbolView.hpp"
#include "FenmarlWorks/Workspace/LaunchDiscovery/DiscoveryChecklistRow.hpp"
#include "FenmarlWorks/Workspace/LaunchDiscovery/DiscoveryLocationText.hpp"
#include "FenmarlWorks/Workspace/LaunchDiscovery/DiscoveryLocations.hpp"
#include "FenmarlWorks/Workspace/LaunchDiscovery/InitialDiscoveryOverlay.hpp"
#include "Model/ModelFixture.hpp"
#include "Widgets/WidgetTestSupport.hpp"

namespace fenmarl::testing {
namespace {

using State = DiscoveryActivity::State;

// An activity is identified by its check and target together. Reporting the same pair again with
// another state therefore describes a change to the same item, not a second one.
DiscoveryActivity item(DiscoveryCheck check, std::string target, State state) {
    return {.id = {.check = check, .target = std::move(target)}, .state = state};
}

// Each test calls start(), which leaves the launch discovery pending, then feeds it with report()
// and, where the ending matters, completes it with finish(). The window owns the button and the
// overlay through Qt's parent relation, so the raw pointers are valid as long as `window` is.
class InitialDiscoveryOverlayTests : public ModelFixture {
protected:
    // A window with a button the overlay covers, the model's launch discovery started.
    void start(bool reduceMotion = false) {
        makeModel();
        window = std::make_unique<QWidget>();
        window->resize(1300, 834);
        paintAsWindow(*window, ColorScheme::light);
        behind = new QPushButton("Behind", window.get());
        behind->setGeometry(20, 20, 120, 30);
        // Set before the overlay is created, so it is built with the motion setting already in
        // place.
        setEnvironment(*window, ColorSchemeContrast::standard, reduceMotion);
        overlay = new InitialDiscoveryOverlay(model(), window.get());
        window->show();
        model().refresh();
        // The refresh makes three separate facade calls. Each is kept so that the test decides
        // when it ends.
        discovery = facade->discoverCalls.next();
        environments = facade->environmentCalls.next();
        starters = facade->siteStarterCalls.next();
    }
    void report(const std::vector<DiscoveryActivity>& items) {
        for (const DiscoveryActivity& each : items) {
            // Argument 1 of the discovery call is the progress callback; argument 0 is the bool.
            discovery->argument<1>()(each);
        }
        // Waits until the model's checklist contains each reported activity, so callers can check
        // the overlay straight away even if the model applies a report after the callback has
        // returned.
        waitFor(
            [&] {
                const DiscoveryActivityList& checklist = model().discoveryActivity();
                return std::ranges::all_of(items, [&](const DiscoveryActivity& each) {
                    return std::ranges::find(checklist, each) != checklist.end();
                });
            },
            "the reports");
    }
    void finish() {
        // All three calls are answered before the wait, so that no part of the launch discovery is
        // left pending.
        discovery->resolve(Snapshot{});
        environments->resolve({});
        starters->resolve({});
        waitFor([this] { return !model().isDiscoveringAtLaunch(); }, "the end of the launch discovery");
    }
    // Uses the check's enum value as the index, so the overlay's rows must stay in the order of
    // the enum.
    DiscoveryChecklistRow& row(DiscoveryCheck check) { return *overlay->rows()[static_cast<std::size_t>(check)]; }
    // Finds what would receive a click at the widget's centre. childAt() passes over hidden
    // widgets and those transparent for mouse events. The geometry is relative to the parent, so
    // this works only for direct children of the window.
    QWidget* hit(QWidget& widget) { return window->childAt(widget.geometry().center()); }

    std::unique_ptr<QWidget> window;
    QPushButton* behind = nullptr;
    InitialDiscoveryOverlay* overlay = nullptr;
    std::shared_ptr<ScriptedCall<Snapshot, bool, DiscoveryProgress>> discovery;
    std::shared_ptr<ScriptedCall<std::vector<RuntimeEnvironment>, std::vector<Project>, DiscoveryProgress>>
        environments;
    std::shared_ptr<ScriptedCall<std::map<Uuid, SiteStarter>, std::vector<Project>, DiscoveryProgress>> starters;
};

TEST_F(InitialDiscoveryOverlayTests, EachCheckShowsWaitingCheckingCheckedOrSkippedWithItsSymbolAndLocation) {
    start();
    // Stops the test on a wrong count, because row() indexes without a check.
    ASSERT_EQ(overlay->rows().size(), 8u);
    for (DiscoveryChecklistRow* each : overlay->rows()) {
        EXPECT_EQ(each->stateText()->text(), "Waiting");
        EXPECT_EQ(each->statusIcon()->symbol(), SymbolName("circle"));
        // Asks about visibility relative to the overlay, so the answer does not depend on the
        // window being on screen.
        EXPECT_FALSE(each->location()->isVisibleTo(overlay));
    }
    EXPECT_FALSE(overlay->locations()->disclosure()->isEnabled()) << "nothing reported yet";

    // Three checks get two reports each, and the row must show the later one. Packages goes from
    // checked to checking and shows the php path, external tools ends on "/opt/local", and
    // services ends as skipped although nginx was checked.
    report({item(DiscoveryCheck::packages, "/opt/homebrew/Cellar/nginx", State::checked),
            item(DiscoveryCheck::packages, "/opt/homebrew/Cellar/php", State::checking),
            item(DiscoveryCheck::externalTools, "/Applications/MAMP", State::checked),
            item(DiscoveryCheck::externalTools, "/opt/local", State::checked),
            item(DiscoveryCheck::services, "homebrew.mxcl.nginx", State::checked),
            item(DiscoveryCheck::services, "No PostgreSQL registration", State::skipped)});

    struct Case {
        DiscoveryCheck check;
        QString state;
        SymbolName symbol;
        QString location;
        bool monospaced;
        QColor stateColor;
    };
    // Resolved against the overlay, so the expected colours belong to the scheme that the window
    // has now.
    const QColor secondary = Tint::secondary().resolve(*overlay);
    const QColor link = AppColors::link().resolve(*overlay);
    // Homebrew had no report and stays as it began. Only a check in progress uses the link colour,
    // and only real paths are monospaced, not the sentence shown for a skipped check.
    for (const Case& c : std::vector<Case>{
             {DiscoveryCheck::homebrew, "Waiting", "circle", "", false, secondary},
             {DiscoveryCheck::packages, "Checking", "circle.dotted", "/opt/homebrew/Cellar/php", true, link},
             {DiscoveryCheck::externalTools, "Checked", "checkmark.circle.fill", "/opt/local", true, secondary},
             {DiscoveryCheck::services, "Skipped", "minus.circle", "No PostgreSQL registration", false, secondary}}) {
        SCOPED_TRACE(title(c.check));
        DiscoveryChecklistRow& shown = row(c.check);
        EXPECT_EQ(shown.stateText()->text(), c.state);
        EXPECT_EQ(shown.statusIcon()->symbol(), c.symbol);
        EXPECT_EQ(shown.stateText()->palette().color(QPalette::WindowText), c.stateColor);
        // An empty location in the table means there is none to compare.
        if (!c.location.isEmpty()) {
            EXPECT_EQ(shown.location()->fullText(), c.location);
            EXPECT_EQ(shown.location()->font().styleHint() == QFont::Monospace, c.monospaced);
        }
    }
    // Screen readers get the row as one name made of title, location and state.
    EXPECT_EQ(row(DiscoveryCheck::packages).accessibleName(),
              "Installed Homebrew packages, /opt/homebrew/Cellar/php, Checking");

    // Skipped items never reach the list; checks without any leave no heading.
    EXPECT_TRUE(overlay->locations()->disclosure()->isEnabled());
    // Headings and locations share one flat list, each heading followed by its own entries. Unlike
    // the row, the list keeps both packages paths and not just the latest.
    EXPECT_EQ(overlay->locations()->entries(),
              (QStringList{"Installed Homebrew packages", "/opt/homebrew/Cellar/nginx", "/opt/homebrew/Cellar/php",
                           "Other local tools", "/Applications/MAMP", "/opt/local",
                           "Service registrations and listeners", "homebrew.mxcl.nginx"}));
    overlay->locations()->disclosure()->click();
    EXPECT_TRUE(overlay->locations()->list()->isVisibleTo(overlay));
    // The opened list has a fixed height, whatever the number of entries.
    EXPECT_EQ(overlay->locations()->list()->height(), DiscoveryLocations::listHeight);

    // Saving an image does not create missing folders, so this has to come first.
    std::filesystem::create_directories(FENMARL_SCREENSHOT_DIR);
    EXPECT_TRUE(window->grab().save(FENMARL_SCREENSHOT_DIR "/launch-discovery-overlay.png"));
    // Changes the scheme under the existing overlay, which must then recolour the labels it
    // already has.
    paintAsWindow(*window, ColorScheme::dark);
    EXPECT_EQ(row(DiscoveryCheck::packages).stateText()->palette().color(QPalette::WindowText),
              AppColors::link().resolve(*overlay))
        << "the link colour of the dark scheme";
    EXPECT_TRUE(window->grab().save(FENMARL_SCREENSHOT_DIR "/launch-discovery-overlay-dark.png"));
}

TEST_F(InitialDiscoveryOverlayTests, PathsInTheHomeFolderStartWithATildeAndLongOnesAreCutInTheMiddle) {
    EXPECT_EQ(abbreviatedLocation("/home/ada/Sites/blog", "/home/ada"), "~/Sites/blog");
    // The home folder itself becomes a bare "~", and a slash at the end of the home path makes no
    // difference.
    EXPECT_EQ(abbreviatedLocation("/home/ada", "/home/ada/"), "~");
    // "/home/adam" begins with the same letters as "/home/ada" but is another folder, so the match
    // must end at a path separator.
    EXPECT_EQ(abbreviatedLocation("/home/adam/Sites", "/home/ada"), "/home/adam/Sites");
    // Without the leading slash this is a relative path and stays as it is.
    EXPECT_EQ(abbreviatedLocation("home/ada/Sites", "/home/ada"), "home/ada/Sites");
    EXPECT_EQ(abbreviatedLocation("No registered sites", "/home/ada"), "No registered sites");

    start();
    // Uses the real home folder, which the overlay shortens by. The 120 letters make the path too
    // long for the row even after that.
    const std::string deep = QDir::homePath().toStdString() + "/Sites/" + std::string(120, 'x') + "/public";
    report({item(DiscoveryCheck::sites, deep, State::checking)});
    ElidedLabel& location = *row(DiscoveryCheck::sites).location();
    const QString shortened = "~/Sites/" + QString(120, 'x') + "/public";
    // The full text and the tooltip hold the whole shortened path; only the drawn text is cut.
    EXPECT_EQ(location.fullText(), shortened);
    EXPECT_EQ(location.toolTip(), shortened);
    EXPECT_TRUE(location.text().startsWith("~/Sites/"));
    EXPECT_TRUE(location.text().endsWith("/public"));
    // U+2026 is the ellipsis. Together with the start and end checks above, it shows that the cut
    // lies in the middle.
    EXPECT_TRUE(location.text().contains(QChar(0x2026))) << location.text().toStdString();
    EXPECT_TRUE(overlay->locations()->entries().contains(shortened));
}

TEST_F(InitialDiscoveryOverlayTests, TheLocationsGroupStaysDisabledWhileEverythingWasSkipped) {
    start();
    // Skipped items carry a sentence instead of a place, so two reports still leave nothing to
    // list.
    report({item(DiscoveryCheck::sites, "No registered sites", State::skipped),
            item(DiscoveryCheck::environments, "No registered sites", State::skipped)});
    EXPECT_FALSE(overlay->locations()->disclosure()->isEnabled());
    EXPECT_TRUE(overlay->locations()->entries().isEmpty());
    // One item that is being checked is enough to enable the group; it need not be finished.
    report({item(DiscoveryCheck::homebrew, "/opt/homebrew", State::checking)});
    EXPECT_TRUE(overlay->locations()->disclosure()->isEnabled());
    // The item moving to skipped leaves the list again.
    report({item(DiscoveryCheck::homebrew, "/opt/homebrew", State::skipped)});
    EXPECT_FALSE(overlay->locations()->disclosure()->isEnabled());
}

TEST_F(InitialDiscoveryOverlayTests, ItTakesEveryClickUntilTheDiscoveryEndsThenFadesOut) {
    start();
    EXPECT_TRUE(overlay->isVisible());
    // The overlay or one of its children is hit instead of the button beneath it.
    EXPECT_NE(hit(*behind), behind);
    finish();
    // Clicks reach the window at once, while the overlay is still fading.
    EXPECT_EQ(hit(*behind), behind);
    // Fading and still visible, so the click above got through because the overlay lets it pass,
    // not because it had gone.
    EXPECT_TRUE(overlay->fading());
    EXPECT_TRUE(overlay->isVisible());
    QElapsedTimer clock;
    clock.start();
    waitFor([this] { return overlay->isHidden(); }, "the fade to end");
    // Half the duration is the lower limit because the clock starts late: part of the fade may
    // already have run while finish() was waiting.
    EXPECT_GE(clock.elapsed(), InitialDiscoveryOverlay::fadeMilliseconds / 2);
}

TEST_F(InitialDiscoveryOverlayTests, UnderReduceMotionItGoesAtOnce) {
    start(true);
    EXPECT_TRUE(overlay->isVisible());
    finish();
    // Checked with no further wait, so a fade of any length would fail here.
    EXPECT_TRUE(overlay->isHidden());
    EXPECT_FALSE(overlay->fading());
    EXPECT_EQ(hit(*behind), behind);
}

} // namespace
} // namespace fenmarl::testing
