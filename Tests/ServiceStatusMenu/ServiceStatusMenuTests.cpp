// The menu-bar panel over the model on its scripted facade: the list by the number of services, the
// rows and their pills, the header's progress and check time, the issue line, the refresh it starts
// on showing (dropped when it is hidden) and "Open Services".
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "FenmarlWorks/Widgets/LastChecked.hpp"
#include "FenmarlWorks/ServiceStatusMenu/ServiceStatusList.hpp"
#include "FenmarlWorks/ServiceStatusMenu/ServiceStatusMenu.hpp"
#include "FenmarlWorks/ServiceStatusMenu/ServiceStatusPanel.hpp"
#include "FenmarlWorks/ServiceStatusMenu/ServiceStatusRow.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/BrandArtwork.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Widgets/StatusPill.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"
#include "Model/ModelFixture.hpp"

namespace fenmarl::testing {
namespace {

using Time = std::chrono::system_clock::time_point;
// A fixed time, so the expected text never depends on when the tests run. 480000 hours are exactly
// 20000 days, which puts the check at 00:17 UTC with no seconds left over.
const Time firstCheck = Time(std::chrono::hours(480000)) + std::chrono::minutes(17);
// Five minutes on, so a test can tell by the time alone which of two snapshots the model holds.
const Time laterCheck = firstCheck + std::chrono::minutes(5);

// Without a `state` the installation keeps an empty `service`, the case in which the panel has
// nothing to monitor. Provider and path are the same throughout, so items differ by component,
// formula, version and state.
Installation keg(Component component, const std::string& formula, const std::string& version,
                 std::optional<ServiceState> state) {
    Installation item;
    item.component = component;
    item.formula = formula;
    item.providerID = "/opt/homebrew";
    item.providerName = "Homebrew";
    item.version = version;
    if (state) {
        item.service = Service{.label = "homebrew.mxcl." + formula, .state = *state};
    }
    return item;
}

// `issues` stays empty, so a snapshot from here also stands for a check that found nothing wrong;
// tests that need an issue add it to the result.
Snapshot snapshotOf(std::vector<Installation> installed, Time checkedAt = firstCheck) {
    Snapshot snapshot;
    snapshot.installed = std::move(installed);
    snapshot.checkedAt = checkedAt;
    return snapshot;
}

// `count` services, every other kind of tool in turn.
std::vector<Installation> services(int count) {
    const std::vector<std::pair<Component, std::string>> kinds = {
        {Component::nginx, "nginx"},      {Component::php, "php"},           {Component::mysql, "mysql"},
        {Component::postgresql, "postgresql@16"}, {Component::mariadb, "mariadb"}, {Component::apache, "httpd"},
        {Component::php, "php@8.3"},      {Component::percona, "percona-server"}};
    std::vector<Installation> list;
    for (int index = 0; index < count; ++index) {
        // The eight kinds repeat from index 8 on, and the index is then added to the formula to
        // keep it distinct: index 8 gives "nginx8" at version "1.8", while index 0 gave "nginx" at
        // "1.0".
        const auto& [component, formula] = kinds[index % kinds.size()];
        list.push_back(keg(component, formula + (index >= 8 ? std::to_string(index) : ""), "1." + std::to_string(index),
                           ServiceState::ready));
    }
    return list;
}

class ServiceStatusMenuTests : public ModelFixture {
protected:
    // Environments and site starters get empty answers up front, so a test has to script only the
    // discovery. Discovery is left unanswered on purpose: tests either answer it or hold it open
    // to look at the panel in between.
    ServiceStatusMenuTests() {
        facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
        facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{});
    }

    // The panel in a popup as the menu-bar item holds it, recording what it asked of its surroundings.
    ServiceStatusPanel& makePanel() {
        // Needs makeModel() first. The callback notes the model's section and search at the moment
        // of the request, so the recorded text also proves that both were set before the window
        // was asked for, not afterwards.
        panel_ = std::make_unique<ServiceStatusPanel>(model(), [this](const QString& identifier) {
            requests.push_back("open " + identifier.toStdString() + " on " +
                               (model().section() ? rawValue(*model().section()) : "none") + " searching '" +
                               model().search() + "'");
            return true;
        });
        // A set palette keeps the colours independent of the machine's own light or dark setting;
        // the pill test resolves its expected tints for the light scheme.
        panel_->setPalette(schemePalette(ColorScheme::light));
        setViewEnvironment(*panel_, {.brandArtwork = std::make_shared<const BrandArtwork>(
                                         BrandArtwork::load(QStringLiteral(FENMARL_BRAND_ICONS_DIR)))});
        return *panel_;
    }
    ServiceStatusMenu& menu() { return panel_->menu(); }

    // Puts the snapshot straight into the model with no facade call, so rows can be set up without
    // a refresh running or a scripted discovery being used up.
    void publish(std::vector<Installation> installed, Time checkedAt = firstCheck) {
        WorkspaceModelTesting::replaceDiscovery(model(), snapshotOf(std::move(installed), checkedAt));
    }

    template <typename Widget> Widget& child(const char* name) {
        auto* found = panel_->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }
    // Visibility is asked relative to the panel, so it is true for a widget that would show once
    // the panel does. Tests can therefore check the header and the issue line without opening the
    // popup.
    bool shown(const char* name) { return child<QWidget>(name).isVisibleTo(panel_.get()); }

    // Writes a picture of the panel as it shows on screen. A hidden panel is shown first; the quick
    // refresh that starts then finds what the model already holds.
    void screenshot(const std::string& name, ColorScheme scheme = ColorScheme::light) {
        // The palette stays on the panel after the call, so a dark picture leaves it dark until
        // the next call sets a scheme again.
        panel_->setPalette(schemePalette(scheme));
        if (!panel_->isVisible()) {
            // With a scan or an operation under way no answer is scripted. In the "checking"
            // picture the test itself holds the discovery open and resolves it later.
            const bool refreshes = !model().scanning() && !model().operation();
            if (refreshes) {
                // The refresh replaces what the panel shows, so its answer repeats the present
                // state: the same installations, the service issue alone if there is one, and the
                // time of the last service check. Otherwise taking a picture would change what
                // later expectations see.
                Snapshot same = model().snapshot();
                same.issues.clear();
                if (model().serviceStatusIssue()) {
                    same.issues.push_back(*model().serviceStatusIssue());
                }
                same.checkedAt = model().servicesCheckedAt();
                facade->discoverCalls.answer(same);
            }
            panel_->popUp(QPoint(0, 0));
            if (refreshes) {
                waitUntilScanned();
                // An empty answer takes the scripted one away again; left in place, it would
                // settle later discoveries with this old snapshot before a test could take them
                // with next().
                facade->discoverCalls.answer(decltype(facade->discoverCalls)::Answer{});
            }
        }
        runPendingEvents();
        const std::filesystem::path folder(FENMARL_SCREENSHOT_DIR);
        std::filesystem::create_directories(folder);
        panel_->grab().save(QString::fromStdString((folder / ("service-status-" + name + ".png")).string()));
    }

    void waitUntilScanned() {
        waitFor([this] { return !model().scanning(); }, "the refresh to end");
    }

    // One entry for each request in order, so comparing the whole list also shows that nothing was
    // asked twice.
    std::vector<std::string> requests;
    // As a member of the derived fixture the panel is destroyed before the ModelFixture part,
    // which supplies the model it refers to.
    std::unique_ptr<ServiceStatusPanel> panel_;
};

TEST_F(ServiceStatusMenuTests, TheListShowsALineTheRowsOrAScrollAreaByTheNumberOfServices) {
    makeModel();
    makePanel();
    const ServiceStatusList& list = menu().list();
    EXPECT_EQ(list.emptyLine().text(), "No monitored services found");
    EXPECT_TRUE(list.emptyLine().isVisibleTo(&menu()));
    EXPECT_FALSE(list.scrollArea().isVisibleTo(&menu()));
    screenshot("none");

    // An installation without a service yields no row.
    publish({keg(Component::composer, "composer", "2.8.1", std::nullopt)});
    EXPECT_TRUE(list.rows().empty());
    EXPECT_EQ(list.emptyLine().text(), "No monitored services found");

    // The two ends of the range that must not scroll; seven, further down, is the first number
    // that does.
    for (int count : {1, 6}) {
        publish(services(count));
        // Layout work is queued as events, so sizes and scroll ranges are read only after those
        // have run.
        runPendingEvents();
        EXPECT_FALSE(list.emptyLine().isVisibleTo(&menu())) << count;
        // Stops the test on a wrong count, because back() below needs at least one row.
        ASSERT_EQ(list.rows().size(), static_cast<std::size_t>(count));
        EXPECT_FALSE(list.scrolls()) << count;
        EXPECT_EQ(list.scrollArea().verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // Every row lies wholly inside what the list shows: nothing to scroll to.
        EXPECT_EQ(list.scrollArea().verticalScrollBar()->maximum(), 0) << count;
        const QWidget* last = list.rows().back();
        EXPECT_LE(last->geometry().bottom(), list.scrollArea().viewport()->height()) << count;
    }
    screenshot("six");

    publish(services(7));
    runPendingEvents();
    EXPECT_TRUE(list.scrolls());
    EXPECT_EQ(list.rows().size(), 7u);
    EXPECT_EQ(list.scrollArea().height(), ServiceStatusList::scrollHeight);
    EXPECT_EQ(list.scrollArea().verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_GT(list.scrollArea().verticalScrollBar()->maximum(), 0) << "the seventh row is reached by scrolling";
    EXPECT_EQ(menu().width(), ServiceStatusMenu::panelWidth);
    screenshot("seven");
    screenshot("seven-dark", ColorScheme::dark);
}

// Covers the name, version, pill text and tint for seven states, then what a second check does to
// rows that already exist.
TEST_F(ServiceStatusMenuTests, RowsAreNamedByTheirToolAndShowTheStateInItsPill) {
    makeModel();
    makePanel();
    struct Case {
        ServiceState state;
        const char* text;
        std::optional<AdaptiveColor> tint; // none: the secondary text colour
    };
    const std::vector<Case> cases = {
        {ServiceState::stopped, "Stopped", std::nullopt},
        {ServiceState::starting, "Starting", AppColors::link()},
        {ServiceState::running, "Running", AppColors::link()},
        {ServiceState::ready, "Ready", AppColors::positive()},
        {ServiceState::unhealthy, "Unhealthy", AppColors::warning()},
        {ServiceState::failed, "Failed", AppColors::danger()},
        {ServiceState::unknown, "Unknown", AppColors::warning()},
    };
    std::vector<Installation> list;
    for (const Case& row : cases) {
        list.push_back(keg(Component::mysql, "mysql@" + std::string(row.text), "9.1.0", row.state));
    }
    // The first entry becomes PHP to show that its service is named "PHP-FPM". The others have
    // formulas such as "mysql@Starting" yet must read "MySQL", so the name comes from the
    // component and not from the formula.
    list.front() = keg(Component::php, "php", "8.4.2", ServiceState::stopped);
    publish(list);

    const std::vector<ServiceStatusRow*> rows = menu().list().rows();
    // Rows follow the order of the published list, so row and case share an index from here on; a
    // wrong count must stop the test before the indexing.
    ASSERT_EQ(rows.size(), cases.size());
    EXPECT_EQ(rows[0]->name(), "PHP-FPM");
    EXPECT_EQ(rows[0]->version(), "8.4.2");
    EXPECT_EQ(rows[1]->name(), "MySQL");
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const StatusPill& pill = rows[index]->pill();
        EXPECT_EQ(pill.text(), cases[index].text);
        const QColor expected = cases[index].tint ? cases[index].tint->resolve(ColorScheme::light)
                                                  : pill.palette().color(QPalette::PlaceholderText);
        // The tint is checked through the function that maps a state to its pill, resolved against
        // the real pill widget, rather than by reading painted pixels.
        EXPECT_EQ(serviceStatePill(cases[index].state).tint.resolve(pill), expected) << cases[index].text;
    }
    EXPECT_TRUE(rows[5]->accessibleName().endsWith("Failed"));
    screenshot("states");

    // A later check updates the same rows in place and drops a service that went away.
    const ServiceStatusRow* php = rows[0];
    // The first service goes from Stopped to Ready and the last one, Unknown, is removed, so seven
    // rows become six.
    list.front().service->state = ServiceState::ready;
    list.pop_back();
    publish(list, laterCheck);
    ASSERT_EQ(menu().list().rows().size(), cases.size() - 1);
    // Comparing pointers proves that the widget was kept and not rebuilt with equal contents; it
    // is also what makes reading `php` on the next line valid.
    EXPECT_EQ(menu().list().rows()[0], php);
    EXPECT_EQ(php->pill().text(), "Ready");
}

TEST_F(ServiceStatusMenuTests, TheHeaderShowsProgressWhileARefreshRunsElseTheCheckTime) {
    makeModel();
    makePanel();
    auto& progress = child<QProgressBar>("ServiceStatusProgress");
    auto& checked = child<QLabel>("ServiceStatusChecked");
    EXPECT_EQ(progress.accessibleName(), "Checking local services");
    EXPECT_FALSE(shown("ServiceStatusProgress"));
    EXPECT_FALSE(shown("ServiceStatusChecked")) << "no time before the first check";

    model().refresh();
    // Taking the launch without resolving it holds the refresh open, so the busy state can be
    // examined for as long as needed.
    auto launch = facade->discoverCalls.next();
    EXPECT_TRUE(shown("ServiceStatusProgress"));
    EXPECT_FALSE(shown("ServiceStatusChecked"));
    // With no rows yet the empty line tells a running check from a finished one that found
    // nothing.
    EXPECT_EQ(menu().list().emptyLine().text(), "Checking local services\u2026");
    EXPECT_FALSE(child<QPushButton>("RefreshServiceStatus").isEnabled());
    screenshot("checking");
    launch->resolve(snapshotOf(services(2)));
    waitUntilScanned();

    EXPECT_FALSE(shown("ServiceStatusProgress"));
    EXPECT_TRUE(shown("ServiceStatusChecked"));
    EXPECT_EQ(checked.text(), checkedAt(firstCheck));
    // The expected text is built a second time from the raw time, so the check does not rest on
    // checkedAt() alone.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(firstCheck.time_since_epoch()).count();
    // The locale's short time, hours and minutes only.
    EXPECT_EQ(checked.text(), "Checked " + QDateTime::fromMSecsSinceEpoch(milliseconds).time().toString(
                                               shortTimeFormat(QLocale())));
    // Two colon groups in a row would mean seconds, as in "10:17:00"; "10:17" does not match.
    EXPECT_FALSE(checked.text().contains(QRegularExpression(QStringLiteral(":\\d\\d:\\d\\d"))))
        << checked.text().toStdString();
    EXPECT_TRUE(child<QPushButton>("RefreshServiceStatus").isEnabled());
}

TEST_F(ServiceStatusMenuTests, TheIssueLineShowsOnlyWhileSetAndIsCutAfterThreeLines) {
    makeModel();
    makePanel();
    publish(services(2));
    EXPECT_FALSE(shown("ServiceStatusIssue"));

    const std::string issue =
        "The MySQL service could not be inspected because launchctl did not answer within the time it was "
        "given, and the PHP-FPM socket at /opt/homebrew/var/run/php-fpm.sock was missing when the check ran, "
        "so both are shown with the states of the last discovery until the next check succeeds.";
    // Scripted as a function that builds its snapshot when the discovery is made. It carries two
    // issues to show that only the first reaches the line.
    facade->discoverCalls.answer([issue](bool, const DiscoveryProgress&) {
        Snapshot quick = snapshotOf(services(2), laterCheck);
        quick.issues = {issue, "A second issue."};
        return quick;
    });
    child<QPushButton>("RefreshServiceStatus").click();
    waitUntilScanned();
    ASSERT_TRUE(shown("ServiceStatusIssue"));
    const auto& text = child<QLabel>("ServiceStatusIssueText");
    EXPECT_EQ(text.toolTip().toStdString(), issue) << "the whole first issue";
    // Three lines are joined by two line breaks. The label's text is already broken and cut, so
    // the whole issue is found only in the tooltip.
    EXPECT_EQ(text.text().count('\n'), ServiceStatusMenu::issueLines - 1);
    EXPECT_TRUE(text.text().endsWith(QChar(0x2026))) << text.text().toStdString();
    // Each line is measured in the label's own font, since a break in the wrong place would run
    // past its width without changing the number of lines.
    for (const QString& line : text.text().split('\n')) {
        EXPECT_LE(text.fontMetrics().horizontalAdvance(line), text.width()) << line.toStdString();
    }
    screenshot("issue");

    // A short issue stays whole on one line; a check without issues hides the line.
    facade->discoverCalls.answer([](bool, const DiscoveryProgress&) {
        Snapshot quick = snapshotOf(services(2), laterCheck);
        quick.issues = {"Homebrew is busy."};
        return quick;
    });
    child<QPushButton>("RefreshServiceStatus").click();
    waitUntilScanned();
    EXPECT_EQ(text.text(), "Homebrew is busy.");
    // This snapshot has no issues, so the line has to disappear although the one before it was
    // set.
    facade->discoverCalls.answer(snapshotOf(services(2), laterCheck));
    child<QPushButton>("RefreshServiceStatus").click();
    waitUntilScanned();
    EXPECT_FALSE(shown("ServiceStatusIssue"));
}

TEST_F(ServiceStatusMenuTests, ShowingThePanelRefreshesAndHidingItDropsThatRefreshButNotTheButtons) {
    makeModel();
    ServiceStatusPanel& panel = makePanel();
    publish(services(1));
    // A copy, not a reference, so it still holds the single service after the dropped refresh has
    // been resolved.
    const Snapshot before = model().snapshot();

    panel.popUp(QPoint(40, 40));
    auto onShow = facade->discoverCalls.next();
    EXPECT_FALSE(onShow->argument<0>()) << "the quick refresh";
    EXPECT_TRUE(model().scanning());
    panel.close();
    // The late answer differs in both count and time, three services against one and five minutes
    // later, so taking in either part of it would be noticed.
    onShow->resolve(snapshotOf(services(3), laterCheck));
    waitUntilScanned();
    EXPECT_EQ(model().snapshot().installed, before.installed) << "the answer of a closed panel is dropped";
    EXPECT_EQ(model().servicesCheckedAt(), firstCheck);

    // Reopened, it refreshes again; its Refresh button's refresh outlives the panel.
    panel.popUp(QPoint(40, 40));
    facade->discoverCalls.next()->resolve(snapshotOf(services(2), laterCheck));
    waitUntilScanned();
    EXPECT_EQ(menu().list().rows().size(), 2u);
    // The same discovery as on showing, but asked for by the user, so closing the panel must not
    // cancel it.
    child<QPushButton>("RefreshServiceStatus").click();
    auto fromButton = facade->discoverCalls.next();
    panel.close();
    fromButton->resolve(snapshotOf(services(4), laterCheck + std::chrono::minutes(1)));
    waitUntilScanned();
    EXPECT_EQ(model().snapshot().installed.size(), 4u);
    // The rows follow the model even while the panel is closed.
    EXPECT_EQ(menu().list().rows().size(), 4u);
}

TEST_F(ServiceStatusMenuTests, RefreshIsDisabledDuringAnOperation) {
    makeModel();
    makePanel();
    publish(services(1));
    auto& refresh = child<QPushButton>("RefreshServiceStatus");
    EXPECT_TRUE(refresh.isEnabled());
    // The operation's work waits on the scripted diagnosis, so it stays open until the test
    // resolves that call. The lambda holds its own shared pointer to the facade.
    WorkspaceModelTesting::begin(model(), "Checking login shell", false, false, {}, {},
                                 [facade = facade](const OperationContext&) {
                                     return facade->diagnoseCLI(std::nullopt, std::nullopt).report();
                                 });
    EXPECT_FALSE(refresh.isEnabled());
    facade->diagnoseCLICalls.next()->resolve(CLIDiagnostic("php: /opt/homebrew/bin/php", true));
    waitUntilIdle();
    EXPECT_TRUE(refresh.isEnabled());
}

TEST_F(ServiceStatusMenuTests, OpenServicesClearsTheSearchClosesThePanelAndOpensTheWindowOnServices) {
    makeModel();
    ServiceStatusPanel& panel = makePanel();
    publish(services(1));
    // Showing the panel starts a refresh; with its answer ready, that refresh is over before the
    // button is pressed.
    facade->discoverCalls.answer(snapshotOf(services(1), laterCheck));
    // Search and section start away from the expected end state, so the request below can read
    // "Services" and '' only if the button changed both.
    model().setSearch("nginx");
    model().setSection(Section::sites);
    panel.popUp(QPoint(40, 40));
    waitUntilScanned();
    ASSERT_TRUE(panel.isVisible());

    child<QPushButton>("OpenServices").click();
    EXPECT_FALSE(panel.isVisible()) << "the panel closed";
    EXPECT_EQ(requests, std::vector<std::string>({"open workspace on Services searching ''"}));
}

} // namespace
} // namespace fenmarl::testing
