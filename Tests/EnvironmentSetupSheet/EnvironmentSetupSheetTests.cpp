// The environment setup sheet over a real model on the scripted facade: defaults, the package
// rules, the port row, the footer in each state, and one preview and install from start to end.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "FenmarlWorks/EnvironmentSetupSheet/EnvironmentSetupSheet.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupCheckbox.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupCompletion.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupFooter.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupOptionRow.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupPackageSelection.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupPlanReview.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupVersionMenu.hpp"
#include "FenmarlWorks/Widgets/ElidedLabel.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/HTTPPortField.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "Model/ModelFixture.hpp"
#include "Widgets/WidgetTestSupport.hpp"

namespace fenmarl::testing {
namespace {

// Builds one catalog entry by hand. Entries count as current unless the caller passes true for
// deprecated, which the default PHP rule depends on.
CatalogEntry entry(Component component, std::string formula, std::string version, bool deprecated = false) {
    return {
        .component = component, .formula = std::move(formula), .version = std::move(version), .deprecated = deprecated};
}

// Builds an installed Homebrew package whose paths all follow from the architecture: "arm64" gives
// /opt/homebrew, while any other value, such as "x86_64", gives /usr/local and so the brew at
// /usr/local/bin/brew. The prefix also serves as the provider's ID.
Installation keg(Component component, std::string formula, std::string version, std::string architecture = "arm64") {
    // Worked out before the return statement because the architecture string is moved into the
    // Brew value there.
    const std::string prefix = architecture == "arm64" ? "/opt/homebrew" : "/usr/local";
    return {.component = component,
            .formula = std::move(formula),
            .providerID = prefix,
            .providerName = "Homebrew",
            .version = std::move(version),
            .brew = Brew{.path = prefix + "/bin/brew", .prefix = prefix, .architecture = std::move(architecture)}};
}

std::vector<CatalogEntry> fullCatalog() {
    return {entry(Component::nginx, "nginx", "1.27.4"),
            entry(Component::apache, "httpd", "2.4.63"),
            entry(Component::php, "php", "8.5.0"),
            entry(Component::php, "php@8.4", "8.4.12"),
            entry(Component::php, "php@8.3", "8.3.20"),
            entry(Component::mysql, "mysql", "9.2.0"),
            entry(Component::mysql, "mysql@8.4", "8.4.4"),
            entry(Component::postgresql, "postgresql@17", "17.4"),
            entry(Component::postgresql, "postgresql@16", "16.8"),
            entry(Component::mariadb, "mariadb", "11.7.2"),
            entry(Component::mariadb, "mariadb@11.4", "11.4.5"),
            entry(Component::percona, "percona-server", "8.4.3"),
            entry(Component::percona, "percona-server@8.0", "8.0.40")};
}

// Each test builds its state through makeSheet, then acts on the real widgets with clicks and keys
// and reads the result back from both the widgets and the model. Backend calls stop at the
// scripted facade until the test answers them.
class EnvironmentSetupSheetTests : public ModelFixture {
protected:
    // Can be called again within a test, as the table-driven tests do, to start over with a fresh
    // model and sheet.
    EnvironmentSetupSheet& makeSheet(Snapshot snapshot, uid_t user = ordinaryUser) {
        makeModel(user);
        // The facade takes the snapshot as an lvalue first and the model gets it by move on the
        // next line. Swapping the two would script the facade with a moved-from snapshot.
        facade->discoverCalls.answer(snapshot);
        WorkspaceModelTesting::replaceDiscovery(model(), std::move(snapshot));
        sheet = std::make_unique<EnvironmentSetupSheet>(model());
        sheet->show();
        return *sheet;
    }
    // The usual case: the full catalog with the given packages installed. With no arguments
    // nothing is installed, so the default ticks are all pending.
    EnvironmentSetupSheet& makeSheet(std::vector<Installation> installed = {}, uid_t user = ordinaryUser) {
        return makeSheet(Snapshot{.installed = std::move(installed), .catalog = fullCatalog()}, user);
    }

    SetupOptionRow& row(Component component) { return *sheet->selectionPage()->row(component); }
    SetupFooter& footer() { return *sheet->footer(); }
    // Asks whether the widget is unhidden up to the sheet, leaving out whether the sheet itself is
    // on screen. A widget on a hidden page therefore counts as not shown, even if it was never
    // hidden itself.
    bool shown(const QWidget* widget) { return widget->isVisibleTo(sheet.get()); }
    // Reads the boxes rather than the selection, then compares the two, so each call also proves
    // that the widgets and the sheet's state agree.
    std::set<Component> ticked() {
        std::set<Component> components;
        for (const Component component : SetupSelection::components) {
            if (row(component).checkbox()->isChecked()) {
                components.insert(component);
            }
        }
        EXPECT_EQ(components, sheet->selection().selected) << "the boxes follow the selection";
        return components;
    }
    void choose(Component component, const QString& title) {
        for (QAction* action : row(component).versionMenu()->entries()->actions()) {
            if (action->text() == title) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no version " << title.toStdString();
    }
    // Sends key events instead of setting the text, so the field goes through the same path as a
    // user's edit, with any validator and edit signals taking part.
    void typePort(const QString& text) {
        QLineEdit* field = sheet->selectionPage()->portField()->textField();
        // Selecting the old text makes the first key replace it; otherwise "9090" would be added
        // to the port already there.
        field->selectAll();
        // Typing an empty string sends no key at all and would leave the old port, so clearing the
        // field needs a Delete on the selection.
        if (text.isEmpty()) {
            QTest::keyClick(field, Qt::Key_Delete);
        } else {
            QTest::keyClicks(field, text);
        }
    }
    // The one primary button on screen.
    QPushButton* primary() {
        // Stays null when none of the three buttons is shown, so a caller that isn't sure of one
        // must check before using it. If two are shown, the expectation fails and the later one is
        // returned.
        QPushButton* shownButton = nullptr;
        for (QPushButton* each : {footer().preview(), footer().install(), footer().openServices()}) {
            if (shown(each)) {
                EXPECT_EQ(shownButton, nullptr) << "two primary buttons";
                shownButton = each;
            }
        }
        return shownButton;
    }
    // A fatal assertion here only leaves this helper: the test is marked as failed but goes on
    // with its next step.
    void screenshot(const std::string& name) {
        std::filesystem::create_directories(FENMARL_SCREENSHOT_DIR);
        // Fits the sheet to its current page first, since the pages differ in height and the grab
        // takes the widget at its present size.
        sheet->adjustSize();
        ASSERT_TRUE(sheet->grab().save(QString::fromStdString(std::string(FENMARL_SCREENSHOT_DIR) + "/" + name)));
    }

    // As a member of the derived fixture it is destroyed before the members of ModelFixture, so
    // the sheet goes before the base fixture's own state.
    std::unique_ptr<EnvironmentSetupSheet> sheet;
};

TEST_F(EnvironmentSetupSheetTests, OpensWithNginxAndPHPTickedOnTheCatalogsDefaultPHPAndNoDatabase) {
    struct Case {
        std::string name;
        std::vector<CatalogEntry> catalog;
        std::vector<Installation> installed;
        QString phpTitle;
        QString phpStatus;
        std::vector<std::string> pending;
    };
    std::vector<CatalogEntry> deprecated84 = fullCatalog();
    deprecated84[3].deprecated = true;
    std::vector<CatalogEntry> without84 = fullCatalog();
    without84.erase(without84.begin() + 3);
    const std::vector<Case> cases{
        {"php@8.4 in the catalog", fullCatalog(), {}, "8.4.12 \u00b7 php@8.4", "", {"nginx", "php@8.4"}},
        {"php@8.4 deprecated", deprecated84, {}, "8.5.0 \u00b7 php", "", {"nginx", "php"}},
        {"php@8.4 absent", without84, {}, "8.5.0 \u00b7 php", "", {"nginx", "php"}},
        {"a native PHP installed",
         fullCatalog(),
         {keg(Component::php, "php@8.3", "8.3.19")},
         "8.3.19 \u00b7 php@8.3",
         "Installed 8.3.19",
         {"nginx"}},
        {"a PHP only in an Intel Homebrew",
         fullCatalog(),
         {keg(Component::php, "php@8.3", "8.3.19", "x86_64")},
         "8.4.12 \u00b7 php@8.4",
         "",
         {"nginx", "php@8.4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeSheet(Snapshot{.installed = c.installed, .catalog = c.catalog});
        EXPECT_EQ(ticked(), (std::set<Component>{Component::nginx, Component::php}));
        EXPECT_EQ(row(Component::php).versionMenu()->text(), c.phpTitle);
        EXPECT_EQ(row(Component::php).statusText()->text(), c.phpStatus);
        // Pending means ticked but not yet installed. The comparison includes the order, with
        // Nginx ahead of PHP.
        std::vector<std::string> pending;
        for (const CatalogEntry& each : sheet->selection().pending(model().snapshot())) {
            pending.push_back(each.formula);
        }
        EXPECT_EQ(pending, c.pending);
        // One catalog entry is a plain version, not a menu; no entry at all cannot be ticked.
        EXPECT_FALSE(shown(row(Component::nginx).versionMenu()));
        EXPECT_EQ(row(Component::nginx).versionText()->text(), "1.27.4");
        EXPECT_EQ(sheet->subtitle()->text(), "Check a tool or choose a version to add it to the setup.");
    }
    // Taken from the sheet of the last case, where nothing counts as installed and both default
    // packages are pending.
    screenshot("setup-selection.png");
    // The same page after the window turned dark: every secondary text and rule follows.
    paintAsWindow(*sheet, ColorScheme::dark);
    screenshot("setup-selection-dark.png");
}

TEST_F(EnvironmentSetupSheetTests, MySQLMariaDBAndPerconaExcludeOneAnotherWhilePostgreSQLStays) {
    // PostgreSQL 16 is installed although the catalog lists postgresql@17 first, so the row's
    // default can be seen to come from the installation.
    makeSheet(std::vector<Installation>{keg(Component::postgresql, "postgresql@16", "16.8")});
    row(Component::mysql).checkbox()->click();
    row(Component::postgresql).checkbox()->click();
    EXPECT_EQ(ticked(),
              (std::set<Component>{Component::nginx, Component::php, Component::mysql, Component::postgresql}));

    // One click must both tick MariaDB and untick MySQL. PostgreSQL is outside that group and
    // keeps its tick.
    row(Component::mariadb).checkbox()->click();
    EXPECT_EQ(ticked(),
              (std::set<Component>{Component::nginx, Component::php, Component::mariadb, Component::postgresql}));

    // A version picked from an unticked row's menu ticks it, and the pick survives unticking.
    choose(Component::percona, "8.0.40 \u00b7 percona-server@8.0");
    EXPECT_EQ(ticked(),
              (std::set<Component>{Component::nginx, Component::php, Component::percona, Component::postgresql}));
    // The first click unticks Percona and the second ticks it again. The title must still be the
    // 8.0.40 picked above, not the 8.4.3 that comes first in the catalog.
    row(Component::percona).checkbox()->click();
    row(Component::percona).checkbox()->click();
    EXPECT_EQ(row(Component::percona).versionMenu()->text(), "8.0.40 \u00b7 percona-server@8.0");
    const QList<QAction*> versions = row(Component::percona).versionMenu()->entries()->actions();
    ASSERT_EQ(versions.size(), 2);
    EXPECT_FALSE(versions[0]->isChecked());
    EXPECT_TRUE(versions[1]->isChecked());

    // The installed PostgreSQL is its row's default and counts as installed; the rest is pending.
    EXPECT_EQ(row(Component::postgresql).versionMenu()->text(), "16.8 \u00b7 postgresql@16");
    EXPECT_EQ(row(Component::postgresql).statusText()->text(), "Installed 16.8");
    EXPECT_EQ(row(Component::percona).statusText()->text(), "Package only");
    EXPECT_EQ(row(Component::mysql).statusText()->text(), "");
}

// The port row belongs to an Nginx that is still to be installed. The Apache warning depends on
// that port only while the row is shown: 8080 warns and 8081 does not. With Nginx already
// installed, Apache beside it warns in any case.
TEST_F(EnvironmentSetupSheetTests, PortRowShowsForANewNginxAndApacheWarnsWhenTheListenersCanMeet) {
    struct Case {
        std::string name;
        bool nginxInstalled;
        bool apache;
        QString port;
        bool portRow;
        bool warning;
    };
    // " 8080 " must be read as 8080 and still warn, while an empty port matches nothing and does
    // not.
    for (const Case& c : std::vector<Case>{{"new Nginx alone", false, false, "8080", true, false},
                                           {"new Nginx on 8080 beside Apache", false, true, "8080", true, true},
                                           {"spaces around 8080", false, true, " 8080 ", true, true},
                                           {"new Nginx on 8081", false, true, "8081", true, false},
                                           {"no port at all", false, true, "", true, false},
                                           {"installed Nginx beside Apache", true, true, "8081", false, true},
                                           {"installed Nginx alone", true, false, "8080", false, false}}) {
        SCOPED_TRACE(c.name);
        makeSheet(c.nginxInstalled ? std::vector<Installation>{keg(Component::nginx, "nginx", "1.27.4")}
                                   : std::vector<Installation>{});
        if (c.apache) {
            row(Component::apache).checkbox()->click();
        }
        // Where Nginx is installed the row is hidden and the case's port is never typed, so the
        // 8081 in "installed Nginx beside Apache" has no part in its warning.
        if (shown(sheet->selectionPage()->portRow())) {
            typePort(c.port);
        }
        EXPECT_EQ(shown(sheet->selectionPage()->portRow()), c.portRow);
        EXPECT_EQ(shown(sheet->selectionPage()->apacheWarning()), c.warning);
    }

    // Editing the port or ticking a box drops a shown preview error.
    makeSheet();
    // The error is put straight into the model, so the notice can be tested without running a
    // preview that fails.
    model().setSetupError("Choose a port from 1024 to 65535.");
    EXPECT_TRUE(shown(sheet->errorNotice()));
    EXPECT_EQ(sheet->errorNotice()->message(), "Choose a port from 1024 to 65535.");
    typePort("9090");
    EXPECT_EQ(sheet->selection().nginxPort, "9090");
    EXPECT_FALSE(shown(sheet->errorNotice()));
    model().setSetupError("Again.");
    row(Component::mysql).checkbox()->click();
    // Checks the model rather than the notice: the error itself is gone, not just hidden.
    EXPECT_EQ(model().setupError(), std::nullopt);
}

TEST_F(EnvironmentSetupSheetTests, FooterOffersOneNextStepForEachState) {
    // A ready-made plan handed to the model directly, so the footer's review state needs no
    // preview call.
    const PackageInstallPlan plan{.packages = {entry(Component::nginx, "nginx", "1.27.4")},
                                  .prefix = "/opt/homebrew",
                                  .output = "==> Would install 1 formula:\nnginx",
                                  .nginxHTTPPort = 8080};
    // The defaults let each case name only what sets it apart. Designated initializers must keep
    // the order of these fields, so a new field has to be placed with the cases in mind.
    struct Case {
        std::string name;
        std::vector<Installation> installed;
        bool tickNothing = false;
        bool withPlan = false;
        bool withError = false;
        uid_t user = ModelFixture::ordinaryUser;
        bool unreadablePreferences = false;
        QString primary;
        bool primaryEnabled;
        bool back;
    };
    // These match the two components ticked by default, so nothing is pending and the footer can
    // move on to Open Services.
    const std::vector<Installation> both{keg(Component::nginx, "nginx", "1.27.4"),
                                         keg(Component::php, "php@8.4", "8.4.12")};
    // An error takes precedence over "everything installed": the footer goes back to Preview
    // Setup, which stays disabled because nothing is pending. A plan keeps its Install button on
    // screen even when root or unreadable preferences forbid installing, and Back stays usable as
    // the way out.
    const std::vector<Case> cases{
        {.name = "packages to add", .primary = "Preview Setup", .primaryEnabled = true, .back = false},
        {.name = "nothing ticked",
         .tickNothing = true,
         .primary = "Preview Setup",
         .primaryEnabled = false,
         .back = false},
        {.name = "everything installed",
         .installed = both,
         .primary = "Open Services",
         .primaryEnabled = true,
         .back = false},
        {.name = "everything installed after an error",
         .installed = both,
         .withError = true,
         .primary = "Preview Setup",
         .primaryEnabled = false,
         .back = false},
        {.name = "a previewed plan",
         .withPlan = true,
         .primary = "Install Selected Packages",
         .primaryEnabled = true,
         .back = true},
        {.name = "a plan as root",
         .withPlan = true,
         .user = 0,
         .primary = "Install Selected Packages",
         .primaryEnabled = false,
         .back = true},
        {.name = "a plan with unreadable preferences",
         .withPlan = true,
         .unreadablePreferences = true,
         .primary = "Install Selected Packages",
         .primaryEnabled = false,
         .back = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is settled before the sheet and its model are made. Removing it in the other
        // cases keeps one case's bad preferences out of the next, and removing a file that isn't
        // there is no error.
        if (c.unreadablePreferences) {
            // The stream is a temporary, closed at the end of this statement, so the text is on
            // disk before makeSheet runs. It is well-formed JSON with a number under "projects".
            std::ofstream(store.preferencesPath()) << "{\"projects\": 7}";
        } else {
            std::filesystem::remove(store.preferencesPath());
        }
        makeSheet(c.installed, c.user);
        if (c.tickNothing) {
            row(Component::nginx).checkbox()->click();
            row(Component::php).checkbox()->click();
        }
        // The error and the plan come after makeSheet because each call starts with a new model,
        // which would not have them.
        if (c.withError) {
            model().setSetupError("The reviewed Homebrew prefix changed.");
        }
        if (c.withPlan) {
            model().setSetupPlan(plan);
        }
        // Fatal, since the lines below dereference the result.
        ASSERT_NE(primary(), nullptr);
        EXPECT_EQ(primary()->text(), c.primary);
        EXPECT_EQ(primary()->isEnabled(), c.primaryEnabled);
        EXPECT_TRUE(primary()->isDefault());
        EXPECT_EQ(shown(footer().back()), c.back);
        EXPECT_FALSE(shown(footer().progressRow()));
        EXPECT_EQ(footer().closing()->text(), "Close");
        EXPECT_TRUE(footer().closing()->isEnabled());
        if (c.back) {
            EXPECT_TRUE(footer().back()->isEnabled());
        }
    }
}

TEST_F(EnvironmentSetupSheetTests, PreviewsReviewsAndInstallsThePendingPackages) {
    // PostgreSQL is ticked as well as installed, so it must be left out of the preview request yet
    // be named in the review as already installed.
    makeSheet(std::vector<Installation>{keg(Component::postgresql, "postgresql@17", "17.4")});
    row(Component::postgresql).checkbox()->click();
    typePort("8090");
    footer().preview()->click();

    // Busy: every input and the button row wait, the progress row shows the status, Escape is refused.
    auto previewCall = facade->previewSetupCalls.next();
    std::vector<std::string> asked;
    for (const CatalogEntry& each : previewCall->argument<0>()) {
        asked.push_back(each.formula);
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"nginx", "php@8.4"}));
    // The text typed in the field reaches the facade as a number.
    EXPECT_EQ(previewCall->argument<1>(), 8090);
    EXPECT_TRUE(shown(footer().progressRow()));
    EXPECT_EQ(footer().progressText()->fullText(), "Previewing environment setup\u2026");
    EXPECT_FALSE(row(Component::mysql).checkbox()->isEnabled());
    EXPECT_FALSE(row(Component::php).versionMenu()->isEnabled());
    EXPECT_FALSE(sheet->selectionPage()->portField()->isEnabled());
    EXPECT_FALSE(footer().closing()->isEnabled());
    EXPECT_FALSE(primary()->isEnabled());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());

    // The output starts with two download lines ahead of "==> Would install 2 formulae:". The
    // review is expected to begin at that heading and to drop the final line break, until the full
    // output is asked for.
    previewCall->resolve(
        {.packages = {entry(Component::nginx, "nginx", "1.27.4"), entry(Component::php, "php@8.4", "8.4.12")},
         .prefix = "/opt/homebrew",
         .output = "==> Fetching downloads for nginx\n==> Downloading https://ghcr.io/v2/nginx\n"
                   "==> Would install 2 formulae:\nnginx 1.27.4\nphp@8.4 8.4.12\n",
         .nginxHTTPPort = 8090});
    waitUntilIdle();
    // This reference is used again after Back and a second preview, so the sheet must keep one
    // review widget and refill it rather than build a new one.
    SetupPlanReview& review = *sheet->review();
    ASSERT_TRUE(shown(&review));
    EXPECT_FALSE(shown(sheet->selectionPage()));
    EXPECT_EQ(sheet->subtitle()->text(), "Review package changes in /opt/homebrew");
    EXPECT_EQ(review.packageRows(), (QStringList{"Nginx\tnginx \u00b7 1.27.4", "PHP\tphp@8.4 \u00b7 8.4.12"}));
    EXPECT_EQ(review.alreadyInstalled()->text(), "Already installed \u00b7 postgresql@17 17.4");
    EXPECT_EQ(review.output()->toPlainText(), "==> Would install 2 formulae:\nnginx 1.27.4\nphp@8.4 8.4.12");
    EXPECT_EQ(review.nginxNote()->text(), "Fresh Nginx configuration uses 127.0.0.1:8090.");
    EXPECT_EQ(primary()->text(), "Install Selected Packages");
    screenshot("setup-plan-review.png");
    paintAsWindow(*sheet, ColorScheme::dark);
    screenshot("setup-plan-review-dark.png");
    // Back to light, so the completion screenshot later on isn't taken in dark colors.
    paintAsWindow(*sheet, ColorScheme::light);

    review.fullOutputToggle()->click();
    EXPECT_TRUE(review.output()->toPlainText().startsWith("==> Fetching downloads for nginx"));

    // Back returns to the selection; any change of it drops the full-output choice.
    footer().back()->click();
    EXPECT_EQ(model().setupPlan(), std::nullopt);
    ASSERT_TRUE(shown(sheet->selectionPage()));
    // Two clicks leave the selection as it was, but each one counts as a change and so resets the
    // full-output choice made above.
    row(Component::apache).checkbox()->click();
    row(Component::apache).checkbox()->click();
    EXPECT_FALSE(sheet->showFullPlan());
    footer().preview()->click();
    // This plan carries no Nginx port, unlike the first with its 8090, which is what turns the
    // note into keeping the existing configuration.
    facade->previewSetupCalls.next()->resolve({.packages = {entry(Component::nginx, "nginx", "1.27.4")},
                                               .prefix = "/opt/homebrew",
                                               .output = "==> Would install 1 formula:\nnginx"});
    waitUntilIdle();
    EXPECT_FALSE(review.fullOutputToggle()->isChecked());
    EXPECT_EQ(review.nginxNote()->text(), "Setup will keep the existing Nginx configuration.");

    // Installing: the footer follows Homebrew's newest line on one line.
    footer().install()->click();
    auto install = facade->installPackagesCalls.next();
    // The fourth argument is the callback for Homebrew's output. The text has two lines on
    // purpose, to show that the footer's label stays on one.
    install->argument<3>()("==> Pouring nginx--1.27.4.arm64_sonoma.bottle.tar.gz\nwith a second line");
    // The line may reach the label only after events have run, so the test waits for it instead of
    // checking at once.
    waitFor([&] { return footer().progressText()->fullText().startsWith("==> Pouring nginx"); }, "the streamed line");
    EXPECT_FALSE(footer().progressText()->text().contains('\n'));
    EXPECT_FALSE(footer().closing()->isEnabled());
    install->resolve({keg(Component::nginx, "nginx", "1.27.4")});
    waitUntilIdle();

    ASSERT_TRUE(shown(sheet->completion()));
    EXPECT_EQ(sheet->completion()->lines(), QStringList{"nginx 1.27.4"});
    EXPECT_TRUE(shown(sheet->completion()->servicesHint()));
    EXPECT_EQ(sheet->subtitle()->text(), "The selected packages are ready to use.");
    EXPECT_EQ(footer().closing()->text(), "Done");
    EXPECT_FALSE(shown(footer().back()));
    screenshot("setup-completion.png");
    ASSERT_EQ(primary(), footer().openServices());
    // Moves to another section first, so that finding Services below proves the button's click
    // went there.
    model().setSection(Section::overview);
    primary()->click();
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(model().section(), Section::services);
}

// Follows a preview that succeeds and an install that fails, which must leave the user able to try
// again.
TEST_F(EnvironmentSetupSheetTests, AFailedInstallReturnsToTheSelectionWithItsError) {
    makeSheet();
    footer().preview()->click();
    facade->previewSetupCalls.next()->resolve(
        {.packages = {entry(Component::nginx, "nginx", "1.27.4")}, .prefix = "/opt/homebrew", .output = "plan"});
    waitUntilIdle();
    footer().install()->click();
    // The message carries a token, as a tool's output might. The notice must show the model's
    // error with the token's value removed.
    facade->installPackagesCalls.next()->fail("brew install exited with status 1. token=abc123");
    waitUntilIdle();
    EXPECT_TRUE(shown(sheet->selectionPage()));
    EXPECT_TRUE(shown(sheet->errorNotice()));
    EXPECT_EQ(sheet->errorNotice()->message(), QString::fromStdString(*model().setupError()));
    EXPECT_FALSE(sheet->errorNotice()->message().contains("abc123"));
    // The packages are still pending, so Preview Setup is enabled despite the error, unlike in the
    // footer case where everything was already installed.
    EXPECT_EQ(primary(), footer().preview());
    EXPECT_TRUE(primary()->isEnabled());
}

TEST_F(EnvironmentSetupSheetTests, AnEmptyCatalogLeadsToSettings) {
    // An empty snapshot has neither installations nor a catalog. With no Nginx entry to install
    // there is no port to choose, and with nothing pending there is nothing to preview.
    makeSheet(Snapshot{});
    EXPECT_TRUE(shown(sheet->selectionPage()->catalogPanel()));
    EXPECT_FALSE(shown(sheet->selectionPage()->portRow()));
    EXPECT_FALSE(footer().preview()->isEnabled());
    // Found by its object name, so renaming that button in the panel breaks this lookup. The
    // assertion stops the test before a null pointer is clicked.
    auto* openSettings = sheet->selectionPage()->catalogPanel()->findChild<QPushButton*>("OpenSettings");
    ASSERT_NE(openSettings, nullptr);
    openSettings->click();
    // The sheet closes as accepted and the model has already moved to Settings, the same way Open
    // Services leaves the sheet.
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(model().section(), Section::settings);
}

} // namespace
} // namespace fenmarl::testing
