// The review sheet over the model on the scripted facade: the seven review cases' sentences, where
// the listener-binding choice appears, confirming (the sheet closes, then the action runs with the
// toggle's value), the enablement rules and the package plan block.

#include <filesystem>
#include <future>

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include "FenmarlWorks/InspectorAndSheets/PackageSheets/ReviewSheet.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "InspectorAndSheets/PackageSheets/PackageSheetsFixture.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Widgets/WidgetTestSupport.hpp"

namespace fenmarl::testing {
namespace {

// The tests share three installations in different states: nginx is stopped under a manual policy
// and has one configuration file, PHP is ready and starts at login, and MySQL gets neither a
// service nor a file here. Reviews, snapshot and sites are all built from these members, so their
// ids agree and the sheet can match a review to the sites that use it.
class ReviewSheetUITests : public PackageSheetsFixture {
protected:
    Installation nginx = withConfiguration(withService(nativeKeg(Component::nginx, "nginx", "1.27.0", "nginx"),
                                                       serviceIn(ServiceState::stopped, StartupPolicy::manual)),
                                           {"/opt/homebrew/etc/nginx/nginx.conf"});
    Installation php = withService(nativeKeg(Component::php, "php", "8.3.1", "php"),
                                   serviceIn(ServiceState::ready, StartupPolicy::login));
    Installation mysql = nativeKeg(Component::mysql, "mysql", "8.4.2", "mysql");

    // Takes the installation by value and returns the changed copy, so a test can derive a variant
    // from a member without altering what snapshot() reports.
    static Installation withConfiguration(Installation installation, std::vector<std::string> files) {
        installation.configuration = std::move(files);
        return installation;
    }

    // The catalog is deliberately uneven: php has a newer version and two dependencies, nginx a
    // newer version with none listed, and mysql no entry. That is why an upgrade review of php
    // expects a reported dependencies line and one of mysql does not. nginx.brew is dereferenced,
    // so nginx must carry one.
    Snapshot snapshot() const {
        Snapshot snapshot;
        snapshot.brews = {*nginx.brew};
        snapshot.installed = {nginx, php, mysql};
        snapshot.catalog = {
            CatalogEntry{.component = Component::php,
                         .formula = "php",
                         .version = "8.3.4",
                         .dependencies = {"icu4c", "openssl@3"}},
            CatalogEntry{.component = Component::nginx, .formula = "nginx", .version = "1.27.1"},
        };
        snapshot.checkedAt = now;
        return snapshot;
    }

    // Each site refers to the shared nginx as well as to the PHP it is given, so it counts as a
    // dependent of both. The id is random, which makes two sites of the same name distinct; the
    // port is the same for all of them.
    Project site(const std::string& name, const Installation& usedPHP) const {
        Project project;
        project.id = Uuid::random();
        project.name = name;
        project.hostname = name + ".test";
        project.httpPort = 8080;
        project.phpID = usedPHP.id();
        project.nginxID = nginx.id();
        return project;
    }
};

// Runs a table of reviews against one model with two sites, alpha and beta, which use php and
// nginx but not mysql. The detail lines are compared as a whole list, so a missing, additional or
// reordered sentence fails the case.
TEST_F(ReviewSheetUITests, EachReviewCaseShowsItsHeadingSentencesAndConfirmLabel) {
    facade->loginProfilePath = "/Users/ada/.zprofile";
    WorkspaceModel& model = modelShowing(snapshot());
    // Without a service there is no policy to name, so the expected sentence says "current user
    // policy" where php itself gives "current at login policy". The alpha and beta line is still
    // expected, which relies on the copy keeping php's id.
    Installation phpWithoutService = withService(php, std::nullopt);
    Installation mysqlWithoutExecutable = mysql;
    // With no executable the terminal review is expected to drop the path line altogether: three
    // details remain where php gives four.
    mysqlWithoutExecutable.executable.reset();
    WorkspaceModelTesting::setProjects(model, {site("alpha", php), site("beta", php)});

    struct Case {
        Review review;
        std::string heading;
        std::vector<std::string> lines;
        std::string confirm;
    };
    // The groups list exactly the installations handed to the review. The stop group still names
    // nginx and php although alpha and beta use them, and only adds the sentence about excluded
    // services; the start group has no such sentence.
    const std::vector<Case> cases{
        {{Review::Install{CatalogEntry{.component = Component::nginx, .formula = "nginx", .version = "1.27.1"}}},
         "Install nginx",
         {"Install nginx 1.27.1 from Homebrew core."},
         "Install nginx"},
        {{Review::Upgrade{Update{.installationID = php.id(), .available = "8.3.4"}, php}},
         "Upgrade php",
         {"8.3.1 → 8.3.4",
          "The app backs up discovered configuration before replacing the formula. If its service is running, the "
          "app attempts a restart under the same policy and checks readiness.",
          "Homebrew may change transitive dependencies. Formula upgrades and configuration backups have separate "
          "recovery paths.",
          "Reported dependencies · icu4c, openssl@3", "Registered project dependencies · alpha, beta"},
         "Upgrade Formula"},
        // Nothing in the catalog lists nginx's dependencies and no site uses this one's id.
        {{Review::Upgrade{Update{.installationID = mysql.id(), .available = "9.0.1"}, mysql}},
         "Upgrade mysql",
         {"8.4.2 → 9.0.1",
          "The app backs up discovered configuration before replacing the formula. If its service is running, the "
          "app attempts a restart under the same policy and checks readiness.",
          "Homebrew may change transitive dependencies. Formula upgrades and configuration backups have separate "
          "recovery paths."},
         "Upgrade Formula"},
        {{Review::ServiceChange{ServiceAction::restart, php}},
         "Restart · php",
         {"Apply this action to php under its current at login policy.",
          "Registered project dependencies · alpha, beta"},
         "Restart"},
        {{Review::ServiceChange{ServiceAction::start, phpWithoutService}},
         "Start now · php",
         {"Apply this action to php under its current user policy.", "Registered project dependencies · alpha, beta"},
         "Start now"},
        {{Review::ServiceChange{ServiceAction::enableLogin, mysql}},
         "Start at login · mysql",
         {"Homebrew starts the service now and registers it for this user’s next login."},
         "Start at login"},
        {{Review::ServiceChange{ServiceAction::disableLogin, mysql}},
         "Disable start at login · mysql",
         {"Homebrew removes the login registration. An active service returns to on-demand operation."},
         "Disable start at login"},
        {{Review::Group{ServiceAction::start, {nginx, php}}},
         "Start All",
         {"Apply start now to these managed user services.", "nginx, php"},
         "Start All"},
        {{Review::Group{ServiceAction::stop, {nginx, php, mysql}}},
         "Stop All",
         {"Apply stop now to these managed user services.", "nginx, php, mysql",
          "Services referenced by registered projects are excluded."},
         "Stop All"},
        {{Review::TerminalChoice{php}},
         "Choose PHP for Terminal",
         {"Prepend the installed formula’s bin directory to your login shell’s PATH.", "/opt/homebrew/opt/php/bin/php",
          "/Users/ada/.zprofile",
          "The app preserves the surrounding profile and checks a fresh login shell for aliases, functions, and "
          "version managers that override PATH."},
         "Update Shell PATH"},
        {{Review::TerminalChoice{mysqlWithoutExecutable}},
         "Choose MySQL for Terminal",
         {"Prepend the installed formula’s bin directory to your login shell’s PATH.", "/Users/ada/.zprofile",
          "The app preserves the surrounding profile and checks a fresh login shell for aliases, functions, and "
          "version managers that override PATH."},
         "Update Shell PATH"},
        {{Review::UseTerminalPATH{std::nullopt}},
         "Use Terminal PATH for PHP and MySQL",
         {"Remove Kestrow’s PHP and MySQL overrides from your login shell profile.",
          "New Terminal sessions will follow your existing PATH.", "/Users/ada/.zprofile"},
         "Restore Terminal PATH"},
        {{Review::UseTerminalPATH{Component::mysql}},
         "Use Terminal PATH for MySQL",
         {"Remove Kestrow’s MySQL override from your login shell profile.",
          "New Terminal sessions will follow your existing PATH.", "/Users/ada/.zprofile"},
         "Restore Terminal PATH"},
        {{Review::RefreshMetadata{}},
         "Refresh Homebrew metadata",
         {"Run brew update to refresh Homebrew and its metadata. Availability is checked again after the command "
          "completes."},
         "Refresh Metadata"},
    };
    // A new sheet is built for each case and never shown, which works because the helpers test
    // visibility relative to the sheet. The heading is traced because it tells the cases apart
    // when one fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        ReviewSheet sheet(model, c.review);
        EXPECT_EQ(sheet.findChild<SheetHeading*>()->title().toStdString(), c.heading);
        EXPECT_EQ(shownTexts(sheet, "ReviewDetail"), c.lines);
        EXPECT_EQ(child<QPushButton>(sheet, "ConfirmReview").text().toStdString(), c.confirm);
        EXPECT_TRUE(child<QPushButton>(sheet, "ConfirmReview").isEnabled());
        // The expectation follows the variant held by the review, so just the php and mysql
        // upgrades offer a preview; installing nginx, though also a package change, must not.
        EXPECT_EQ(shows(sheet, "PreviewPackageChanges"), std::holds_alternative<Review::Upgrade>(c.review.action));
    }

    // A login shell without a supported profile leaves the profile line out and says nothing else.
    facade->loginProfilePath.reset();
    // The sheet is made after the profile path is cleared, so this covers a missing path at
    // construction, not one that disappears while a sheet is open. Two lines remain of the three
    // seen with a profile.
    ReviewSheet sheet(model, Review{Review::UseTerminalPATH{Component::php}});
    EXPECT_EQ(shownTexts(sheet, "ReviewDetail"),
              (std::vector<std::string>{"Remove Kestrow’s PHP override from your login shell profile.",
                                        "New Terminal sessions will follow your existing PATH."}));
}

// The sheet is built while no site is registered, so the later line can only come from the sheet
// following the model's changes.
TEST_F(ReviewSheetUITests, TheDependentSitesLineFollowsTheRegisteredSitesWhileOpen) {
    WorkspaceModel& model = modelShowing(snapshot());
    ReviewSheet sheet(model, Review{Review::ServiceChange{ServiceAction::stop, nginx}});
    EXPECT_EQ(shownTexts(sheet, "ReviewDetail").size(), 1U);

    // gamma is made with php, yet it must appear in a review of nginx, because site() also gives
    // it nginx's id. The sheet is read straight after the change, with no wait in between, so it
    // has to be up to date by the time setProjects returns.
    WorkspaceModelTesting::setProjects(model, {site("gamma", php)});
    EXPECT_EQ(shownTexts(sheet, "ReviewDetail").back(), "Registered project dependencies · gamma");
}

// Two conditions are separated here: the choice needs an action that starts nginx, alone or within
// a group, while the button that opens the configuration also needs a file to open.
TEST_F(ReviewSheetUITests, TheListenerBindingChoiceAppearsOnlyForStartsOfNginx) {
    WorkspaceModel& model = modelShowing(snapshot());
    const Installation bareNginx = withConfiguration(nginx, {});
    // This second nginx has a file of its own and stands after bareNginx in one group. That case
    // expects the choice but no button, so the first nginx in the group decides and the sheet must
    // not fall back to a later one's file.
    Installation secondNginx = withConfiguration(nginx, {"/opt/homebrew/etc/nginx@1.26/nginx.conf"});
    secondNginx.formula = "nginx@1.26";

    struct Case {
        std::string name;
        Review review;
        bool choice;
        bool openButton;
    };
    const std::vector<Case> cases{
        {"start", {Review::ServiceChange{ServiceAction::start, nginx}}, true, true},
        {"restart", {Review::ServiceChange{ServiceAction::restart, nginx}}, true, true},
        {"start at login", {Review::ServiceChange{ServiceAction::enableLogin, nginx}}, true, true},
        {"stop", {Review::ServiceChange{ServiceAction::stop, nginx}}, false, false},
        {"disable start at login", {Review::ServiceChange{ServiceAction::disableLogin, nginx}}, false, false},
        {"start without configuration", {Review::ServiceChange{ServiceAction::start, bareNginx}}, true, false},
        {"start of PHP", {Review::ServiceChange{ServiceAction::start, php}}, false, false},
        {"group start", {Review::Group{ServiceAction::start, {php, nginx}}}, true, true},
        {"group start, first Nginx without file",
         {Review::Group{ServiceAction::start, {php, bareNginx, secondNginx}}},
         true,
         false},
        {"group stop", {Review::Group{ServiceAction::stop, {nginx, php}}}, false, false},
        {"group start without Nginx", {Review::Group{ServiceAction::start, {php, mysql}}}, false, false},
        {"upgrade",
         {Review::Upgrade{Update{.installationID = nginx.id(), .available = "1.27.1"}, nginx}},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReviewSheet sheet(model, c.review);
        EXPECT_EQ(shows(sheet, "AllowExistingLAN"), c.choice);
        EXPECT_EQ(shows(sheet, "BindingsCaption"), c.choice);
        EXPECT_EQ(shows(sheet, "OpenNginxConfiguration"), c.openButton);
        // Checked for every case, including those without the choice: a sheet that never offers
        // the toggle must still report false, since that is the value a confirmation would pass
        // on.
        EXPECT_FALSE(sheet.allowExistingLAN());
        if (c.choice) {
            EXPECT_FALSE(child<QCheckBox>(sheet, "AllowExistingLAN").isChecked());
        }
    }

    ReviewSheet sheet(model, Review{Review::Group{ServiceAction::start, {php, nginx}}});
    // Shown for real this time, because the last check uses isVisible(), which is false for a
    // window that was never shown.
    sheet.show();
    screenshot(sheet, "review-sheet-group-start-nginx");
    click(sheet, "OpenNginxConfiguration");
    // Comparing the whole list also proves that none of the sheets built in the loop opened a file
    // by itself.
    EXPECT_EQ(openedPaths, std::vector<std::string>{"/opt/homebrew/etc/nginx/nginx.conf"});
    EXPECT_TRUE(sheet.isVisible()) << "opening the file leaves the review open";
}

// Follows one confirmation from the toggle through the click to the scripted service call, then
// checks that a second sheet inherits nothing from the first.
TEST_F(ReviewSheetUITests, ConfirmingClosesTheSheetAndThenRunsTheActionWithTheToggle) {
    WorkspaceModel& model = modelShowing(snapshot());
    ReviewSheet sheet(model, Review{Review::ServiceChange{ServiceAction::start, nginx}});
    sheet.show();
    child<QCheckBox>(sheet, "AllowExistingLAN").click();
    // Starts at -1 so that a finished signal that never arrives differs from one that arrives
    // before any service call, which records 0.
    int callsWhenClosed = -1;
    // The count is taken inside the signal because order is the point: after the click returns,
    // the call may already have been made, and a count read then could not show which came first.
    QObject::connect(&sheet, &QDialog::finished, &sheet, [&] { callsWhenClosed = facade->serviceActionCalls.count(); });

    click(sheet, "ConfirmReview");
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(callsWhenClosed, 0) << "the sheet closes before the action runs";
    EXPECT_EQ(model.operation(), "Start now · nginx");
    // Takes the pending call so the test can inspect its arguments and decide its outcome: the
    // action, the installation, then the toggle's value. The operation stays open until the call
    // is resolved, so the wait for idle has to come after that.
    const auto call = facade->serviceActionCalls.next();
    EXPECT_EQ(call->argument<0>(), ServiceAction::start);
    EXPECT_EQ(call->argument<1>().id(), nginx.id());
    EXPECT_TRUE(call->argument<2>()) << "the toggle's value goes with the action";
    call->resolve(withService(nginx, serviceIn(ServiceState::ready, StartupPolicy::manual)));
    waitUntilIdle();

    // A fresh sheet for the same action starts with the toggle off; Cancel only closes it.
    ReviewSheet again(model, Review{Review::ServiceChange{ServiceAction::start, nginx}});
    again.show();
    EXPECT_FALSE(child<QCheckBox>(again, "AllowExistingLAN").isChecked());
    click(again, "CancelReview");
    EXPECT_EQ(again.result(), QDialog::Rejected);
    // The count includes the call already taken and resolved above, so 1 means that Cancel added
    // none.
    EXPECT_EQ(facade->serviceActionCalls.count(), 1);
}

// Each case applies one obstacle to the same upgrade review, so a failure points to a single rule.
// Confirm is disabled in all three, while Cancel has to work in each.
TEST_F(ReviewSheetUITests, RootUnreadablePreferencesAndBusyDisableConfirmButNeverCancel) {
    const Review upgrade{Review::Upgrade{Update{.installationID = php.id(), .available = "8.3.4"}, php}};
    struct Case {
        std::string name;
        uid_t user;
        bool unreadablePreferences;
        bool busy;
    };
    for (const Case& c : std::vector<Case>{{"root", 0, false, false},
                                           {"unreadable preferences", ordinaryUser, true, false},
                                           {"an operation runs", ordinaryUser, false, true}}) {
        SCOPED_TRACE(c.name);
        // The file has to be in place before modelShowing makes the model, so that the model meets
        // it from the start.
        if (c.unreadablePreferences) {
            writeFile(store.preferencesPath(), "[]");
        }
        WorkspaceModel& model = modelShowing(snapshot(), c.user);
        // Declared in every round, though only the busy case waits on it. It must outlive the
        // operation, which holds a future from it until the value is set below.
        std::promise<void> release;
        if (c.busy) {
            // Keeps the model busy for as long as the test needs by starting an operation that
            // blocks on the promise. A plain future can only be moved; share() makes the captured
            // one copyable, and so the lambda too.
            WorkspaceModelTesting::begin(model, "Holding", false, false, {}, {},
                                         [future = release.get_future().share()](const OperationContext&) {
                                             future.wait();
                                             return std::string("Done.");
                                         });
        }
        ReviewSheet sheet(model, upgrade);
        sheet.show();
        EXPECT_FALSE(child<QPushButton>(sheet, "ConfirmReview").isEnabled());
        EXPECT_TRUE(child<QPushButton>(sheet, "CancelReview").isEnabled());
        // The preview reads only: only a running operation holds it back.
        EXPECT_EQ(child<QPushButton>(sheet, "PreviewPackageChanges").isEnabled(), !c.busy);
        if (c.busy) {
            screenshot(sheet, "review-sheet-upgrade-busy");
        }
        // Must precede the wait, or the busy case would wait for an operation that cannot end. In
        // the other cases nothing listens and setting the value has no effect.
        release.set_value();
        waitUntilIdle();
        click(sheet, "CancelReview");
        EXPECT_EQ(sheet.result(), QDialog::Rejected);
        // The next round makes its model on the same store, so a leftover file would disable
        // Confirm there for the wrong reason. Removing a file that does not exist is not an error,
        // so the rounds that wrote none pass through as well.
        std::filesystem::remove(store.preferencesPath());
    }
}

// Takes one open sheet through the life of a plan: none at first, then a preview's result, then a
// failure's text, and none again after a discovery. The sheet is never rebuilt, so each step also
// shows that it follows the model.
TEST_F(ReviewSheetUITests, ThePackagePlanShowsWhatTheLastPreviewStoredUnderItsKey) {
    WorkspaceModel& model = modelShowing(snapshot());
    ReviewSheet sheet(model, Review{Review::Upgrade{Update{.installationID = php.id(), .available = "8.3.4"}, php}});
    sheet.show();
    EXPECT_FALSE(shows(sheet, "PackagePlanPanel"));

    click(sheet, "PreviewPackageChanges");
    auto call = facade->previewPackageCalls.next();
    EXPECT_EQ(call->argument<0>(), "php");
    EXPECT_TRUE(call->argument<1>()) << "an upgrade plan";
    // The call is still unanswered here, so the preview counts as a running operation and the
    // button is held back until it ends.
    EXPECT_FALSE(child<QPushButton>(sheet, "PreviewPackageChanges").isEnabled());
    // While it runs the status line names it, with its ellipsis (U+2026).
    EXPECT_EQ(model.status(), "Previewing php\u2026");
    // The text has several lines and ends in a long path without spaces, so the pictures show how
    // the panel handles both. It must reach the label unchanged, line breaks included.
    const std::string plan = "==> Would upgrade 1 outdated package:\nphp 8.3.1 -> 8.3.4\n==> Would upgrade icu4c\n"
                             "==> Would install 3 dependencies for php: brotli, libsodium, "
                             "/opt/homebrew/Cellar/openssl@3/3.4.0/lib/pkgconfig/openssl.pc";
    call->resolve(plan);
    waitUntilIdle();
    EXPECT_TRUE(shows(sheet, "PackagePlanPanel"));
    EXPECT_EQ(child<QLabel>(sheet, "PackagePlanText").text().toStdString(), plan);
    // The key joins the kind of preview and the formula, here "upgrade:php".
    EXPECT_EQ(model.packagePlans().count("upgrade:php"), 1U);
    screenshot(sheet, "review-sheet-upgrade-plan");
    // Registering a site while the plan is shown adds the dependent sites line, so the dark
    // picture contains both.
    WorkspaceModelTesting::setProjects(model, {site("alpha", php)});
    paintAsWindow(sheet, ColorScheme::dark);
    screenshot(sheet, "review-sheet-upgrade-plan-dark");

    // A failed preview's text takes the panel's place of the plan.
    click(sheet, "PreviewPackageChanges");
    // The button has to be enabled again after the first preview, since click fails on a disabled
    // one. The failure is expected in the same label, with no trace of the earlier plan.
    facade->previewPackageCalls.next()->fail("Homebrew could not resolve php.");
    waitUntilIdle();
    EXPECT_EQ(child<QLabel>(sheet, "PackagePlanText").text().toStdString(), "Homebrew could not resolve php.");

    // A discovery empties the plans and the panel goes.
    model.refresh();
    // modelShowing was left at its default of answering discoveries, so this one can finish
    // without further help from the test. The panel is checked only once scanning has ended.
    waitFor([&] { return !model.scanning(); }, "the discovery");
    EXPECT_FALSE(shows(sheet, "PackagePlanPanel"));
}

} // namespace
} // namespace fenmarl::testing
