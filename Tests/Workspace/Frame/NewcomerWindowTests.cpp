// What a newcomer meets in the main window, at the window's first size and at the smallest it allows:
// every sentence true on this machine, every button inside the window, and a sheet over another one
// hiding it for as long as it stays open. Pictures of each go into the build tree.
#include <string>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "FenmarlCore/Configuration/SiteProbes.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/EnvironmentSetupSheet.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupCheckbox.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupCompletion.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupFooter.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupOptionRow.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupPackageSelection.hpp"
#include "FenmarlWorks/HTTPSSetupSheet/HTTPSSetupSheet.hpp"
#include "FenmarlWorks/HostnameSetupSheet/AdministratorPrompt.hpp"
#include "FenmarlWorks/HostnameSetupSheet/HostnameSetupSheet.hpp"
#include "FenmarlWorks/Widgets/HTTPPortField.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Workspace/Frame/WorkspaceStatusBar.hpp"
#include "Platform/PlatformPaths.hpp"
#include "SheetsInWindowFixture.hpp"
#include "Support/SocketHolder.hpp"

namespace fenmarl::testing {
namespace {

CatalogEntry offered(Component component, std::string formula, std::string version) {
    return {.component = component, .formula = std::move(formula), .version = std::move(version)};
}

// What the brew stand-in offers on Debian 12: no MySQL, no Percona Server.
std::vector<CatalogEntry> thisMachinesCatalog() {
    // The missing MySQL entry is what the database sheet's notices depend on. The setup test also
    // returns this list from the discovery after its install, so the offer stays the same
    // throughout.
    return {offered(Component::nginx, "nginx", "1.22.1"), offered(Component::php, "php", "8.2.29"),
            offered(Component::postgresql, "postgresql@15", "15.14"),
            offered(Component::mariadb, "mariadb", "10.11.14"), offered(Component::composer, "composer", "2.5.5")};
}

// Adds two lookups to the sheet fixture. The tests share one pattern: script the facade's answers,
// open a window at a given size, present a sheet, wait for its work to end, then check texts and
// rectangles and take a picture. Each pass closes its sheet and waits until idle, so no pending
// work reaches the next size.
class NewcomerWindowTests : public SheetsInWindowFixture {
protected:
    // The status line as the window shows it, which must lie inside the window.
    std::string statusLine() {
        // Both rectangles are in global coordinates, so they can be compared directly. The checks
        // here are EXPECT because a fatal assertion cannot be used in a function that returns a
        // value.
        FittedTextButton* line = window_->workspace().statusBar().statusLine();
        const QRect shown(line->mapToGlobal(QPoint(0, 0)), line->size());
        EXPECT_TRUE(line->isVisible() && windowFrame().contains(shown)) << "the status line at " << describe(shown);
        return line->fullText().toStdString();
    }

    // Searches the whole tree below `parent`, not just its direct children. The type defaults to a
    // button, and other widgets name theirs, as in child<QLabel>. A missing widget is recorded as
    // a failure and null is returned.
    template <typename Widget = QAbstractButton> static Widget* child(QWidget& parent, const char* name) {
        auto* found = parent.findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

// The administrator's prompt over the hostname sheet over the HTTPS sheet: only the prompt shows, and
// once it is answered the hostname sheet comes back, still alone over the window.
TEST_F(NewcomerWindowTests, TheHostnameSheetsPasswordPromptKeepsTheHTTPSSheetHidden) {
    // This test keeps one window and resizes it between passes, so closing the sheets at the end
    // of a pass has to leave it as it was at the start.
    WorkspaceWindow& window = openWindow();
    for (const WindowSize& size : sizes()) {
        SCOPED_TRACE(size.name);
        window.resize(size.size);
        settle();
        const auto [https, hostname, add] = openHostnameOverHTTPS();
        ASSERT_NE(add, nullptr);
        QTest::mouseClick(add, Qt::LeftButton);
        // The request stays unanswered while the prompt is open, so the hostname sheet is still
        // working when the visibility of the three dialogs is checked.
        auto request = facade->addHostnameCalls.next();
        // The hosts-file helper asks for an administrator from its own thread, as the real one does.
        std::thread asking([&] { facade->hostnameConfirmation.load()->confirm("Kestrow wants to add shop.test."); });
        // The question comes from another thread, so the prompt may not exist yet. The wait looks
        // it up again on each try and ends only once it is visible, not merely created.
        AdministratorPromptDialog* prompt = nullptr;
        waitFor(
            [&] {
                prompt = hostname->findChild<AdministratorPromptDialog*>();
                return prompt != nullptr && prompt->isVisible();
            },
            "the administrator prompt");
        settle();

        expectInsideWindow(*prompt, std::string("the prompt, ") + size.name);
        EXPECT_FALSE(https->isVisible()) << "the HTTPS sheet at " << describe(https->geometry())
                                         << " shows behind the prompt";
        EXPECT_FALSE(hostname->isVisible()) << "the hostname sheet shows behind the prompt";
        writePicture({https, hostname, prompt}, std::string("newcomer-password-prompt-") + size.name);

        // The prompt is answered before the join, so the test never waits for the asking thread
        // with the prompt still open. Only then is the held request resolved, which lets the
        // hostname sheet finish its work.
        prompt->reject();
        asking.join();
        request->resolve(Done{});
        waitFor([&] { return !hostname->working(); }, "the hostname sheet after the prompt");
        settle();
        EXPECT_TRUE(hostname->isVisible()) << "the hostname sheet comes back";
        EXPECT_FALSE(https->isVisible()) << "the HTTPS sheet stays hidden under the hostname sheet";
        writePicture({https, hostname}, std::string("newcomer-after-password-prompt-") + size.name);

        // Closing the hostname sheet uncovers the HTTPS sheet, which runs a check of its own. That
        // check has to end before the sheet is closed in turn, or its work would run on into the
        // next size.
        hostname->reject();
        settle();
        waitFor([&] { return !https->working(); }, "the check on closing");
        EXPECT_TRUE(https->isVisible()) << "the HTTPS sheet comes back";
        https->reject();
        waitUntilIdle();
    }
}

// The setup's last page after Nginx, PHP and PostgreSQL names where each of them starts, and no MySQL.
TEST_F(NewcomerWindowTests, TheSetupsLastPageSaysWhereEachInstalledServerStarts) {
    // `installed` is what the scripted install and the discovery after it both return; `hint` is
    // the whole sentence expected on the last page.
    struct Case {
        std::vector<Installation> installed;
        const char* hint;
    };
    // The first case mixes two ways to start: Nginx and PHP-FPM from Services, PostgreSQL from a
    // Database sheet. The second has MariaDB alone, which is started from a terminal, so neither
    // of the other sentences may appear.
    const std::vector<Case> cases = {
        {{nginx(), php(), nativeKeg(Component::postgresql, "postgresql@15", "15.14", "psql")},
         "Open Services to start Nginx or PHP-FPM. Start PostgreSQL from a site’s Database sheet."},
        {{nativeKeg(Component::mariadb, "mariadb", "10.11.14", "mariadb")},
         "Start MariaDB from a terminal with brew services start mariadb."}};
    for (std::size_t index = 0; index < cases.size(); ++index) {
        // The setup's sheet opens on its last page once it installed: a new window for each case.
        for (const char* sizeName : {"first", "smallest"}) {
            SCOPED_TRACE(sizeName);
            WorkspaceWindow& window = openWindow({}, thisMachinesCatalog());
            // The window's minimum size stops the shrinking, so asking for one pixel by one gives
            // the smallest size it allows without naming that size here.
            if (std::string(sizeName) == "smallest") {
                window.resize(1, 1);
            }
            settle();
            auto* setup = qobject_cast<EnvironmentSetupSheet*>(present(SheetKind::setup));
            ASSERT_NE(setup, nullptr);
            // PostgreSQL is ticked in both cases, even where MariaDB is what gets installed. The
            // sentence on the last page therefore has to follow from the installed list, not from
            // the selection.
            setup->selectionPage()->row(Component::postgresql)->checkbox()->click();
            pump();
            // A click on a disabled button does nothing, and no preview request would then be
            // there to answer. Checking first makes the test stop at the real cause.
            ASSERT_TRUE(setup->footer()->preview()->isVisible());
            ASSERT_TRUE(setup->footer()->preview()->isEnabled());
            setup->footer()->preview()->click();
            // The preview has to be answered before Install is clicked, since the install works on
            // the previewed packages. Each facade call is taken with next() in the order the sheet
            // makes it: preview, install, discovery.
            facade->previewSetupCalls.next()->resolve(
                {.packages = {offered(Component::postgresql, "postgresql@15", "15.14")}, .prefix = "/opt/homebrew"});
            settle();
            setup->footer()->install()->click();
            pump();
            facade->installPackagesCalls.next()->resolve(cases[index].installed);
            // The discovery after the install finds what it installed.
            facade->discoverCalls.next()->resolve(
                Snapshot{.installed = cases[index].installed, .catalog = thisMachinesCatalog(), .checkedAt = now});
            settle();

            SetupCompletion* completion = setup->completion();
            // isVisibleTo asks whether the widget would show whenever the sheet does, so the
            // answer depends only on the page chosen within the sheet.
            ASSERT_TRUE(completion->isVisibleTo(setup));
            ASSERT_TRUE(completion->servicesHint()->isVisibleTo(setup));
            EXPECT_EQ(completion->servicesHint()->text().toStdString(), cases[index].hint);
            expectInsideWindow(*setup, "the setup's last page");
            // Mapped into the sheet's own coordinates, to match setup->rect(), which starts at 0,
            // 0.
            const QRect hint(completion->servicesHint()->mapTo(setup, QPoint(0, 0)),
                             completion->servicesHint()->size());
            EXPECT_TRUE(setup->rect().contains(hint)) << "the sentence at " << describe(hint);
            writePicture({setup}, "newcomer-setup-completion-" + std::to_string(index) + "-" + sizeName);
            setup->reject();
            // The next pass opens a new window, so this one first has to let go of its setup
            // sheet.
            waitFor([&] { return window.workspace().sheets().sheet(SheetKind::setup) == nullptr; },
                    "the setup to close");
            waitUntilIdle();
        }
    }
}

// The status line follows what the user did since: a review closed without applying, HTTPS verified.
TEST_F(NewcomerWindowTests, TheStatusLineDropsSentencesThatNoLongerHold) {
    facade->enableHTTPSCalls.answer(ConfigurationRecovery{});
    // A running Nginx, which the HTTPS listener is added to.
    facade->currentCalls.answer([](const Installation& installation) {
        // Changes a copy and leaves the installation passed in untouched. One without a service
        // has no process to give and comes back as it was.
        Installation running = installation;
        if (running.service) {
            running.service->pid = 4242;
        }
        return running;
    });
    for (const WindowSize& size : freshSizes()) {
        SCOPED_TRACE(size.name);
        openWindowAt(size);
        // The hostname starts out unmapped and is mapped only further down, so HTTPS cannot be
        // verified before the earlier sentences have been checked.
        facade->hostnameStatusCalls.answer(LocalHostnameStatus::unmapped());
        settle();

        QDialog* review = present(SheetKind::configuration);
        ASSERT_NE(review, nullptr);
        ASSERT_EQ(statusLine(), "Project configuration is ready to review.");
        // Rejecting the review is the step that must replace "ready to review": the old sentence
        // would invite the user to something already closed.
        review->reject();
        settle();
        EXPECT_EQ(statusLine(), "Configuration review closed. Nothing was applied.");
        writePicture({}, std::string("newcomer-status-review-cancelled-") + size.name);

        // Prepares through the model with no HTTPS sheet open, so the sentence about approving the
        // certificate is in place before the sheet's checks make it outdated.
        model().prepareHTTPS(site());
        settle();
        ASSERT_EQ(statusLine(), "HTTPS configuration prepared. Approve the local certificate in Set Up HTTPS.");
        // Trusted, served, forwarded and mapped: every check of the HTTPS sheet passes.
        facade->hostnameStatusCalls.answer(LocalHostnameStatus::mapped());
        auto* https = qobject_cast<HTTPSSetupSheet*>(present(SheetKind::https));
        ASSERT_NE(https, nullptr);
        waitFor([&] { return !https->working(); }, "the HTTPS checks");
        settle();
        // The Open button serves as the sign that every check passed. Without it, a wrong status
        // line could not be told from a failed check.
        ASSERT_TRUE(child(*https, "OpenHTTPS")->isVisible()) << "the checks all passed";
        EXPECT_EQ(statusLine(), "HTTPS is verified for shop.test.");
        writePicture({https}, std::string("newcomer-status-https-verified-") + size.name);
        https->reject();
        waitUntilIdle();
    }
}

// On a machine whose Homebrew offers no MySQL the database sheet opens on an engine it offers, and
// MySQL, chosen anyway, says what this machine offers instead of an install that finds nothing.
TEST_F(NewcomerWindowTests, TheDatabaseSheetOpensOnWhatThisMachineOffersAndSaysSoForMySQL) {
    for (const WindowSize& size : freshSizes()) {
        SCOPED_TRACE(size.name);
        // Nothing is installed here, so whichever engine the sheet opens on has its package
        // missing and the notice has to show.
        WorkspaceWindow& window = openWindowAt(size, {}, thisMachinesCatalog());
        settle();
        // Opens the sheet by way of the model, as choosing a project's database does, and then
        // fetches it from the workspace's sheets.
        model().setDatabaseProject(site());
        settle();
        QDialog* sheet = window.workspace().sheets().sheet(SheetKind::database);
        ASSERT_NE(sheet, nullptr);
        auto* engine = child<QComboBox>(*sheet, "DatabaseEngine");
        EXPECT_EQ(engine->currentData().toString().toStdString(), "postgresql");
        auto* notice = child<QLabel>(*sheet, "MissingPackageText");
        auto* install = child(*sheet, "InstallPackage");
        ASSERT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->text().toStdString(), "Install PostgreSQL here if you need a local server.");
        EXPECT_TRUE(install->isVisible());
        EXPECT_EQ(install->text().toStdString(), "Install PostgreSQL…");
        expectInsideWindow(*sheet, "opened");
        writePicture({sheet}, std::string("newcomer-database-opens-") + size.name);

        struct Choice {
            bool creating;
            const char* notice;
        };
        // Looks the engine up by its stored value, not by its label or place in the list. MySQL
        // can still be chosen although the catalog lacks it.
        engine->setCurrentIndex(engine->findData(QStringLiteral("mysql")));
        for (const Choice& choice :
             {Choice{false, "Homebrew here offers no MySQL package. It offers MariaDB and PostgreSQL."},
              Choice{true, "A native Homebrew MySQL client is required. Homebrew here offers no MySQL package. It "
                           "offers MariaDB and PostgreSQL."}}) {
            // The bool doubles as the segment's index: false is 0, linking an existing database,
            // and true is 1, creating one. The notice and the install button are the same widgets
            // throughout, so their earlier pointers stay good.
            sheet->findChild<DatabaseActionPicker*>("DatabaseAction")->segment(choice.creating)->click();
            settle();
            ASSERT_TRUE(notice->isVisible());
            EXPECT_EQ(notice->text().toStdString(), choice.notice);
            EXPECT_FALSE(install->isVisible()) << "an install that finds no package";
            const QRect shown(notice->mapToGlobal(QPoint(0, 0)), notice->size());
            EXPECT_TRUE(sheet->geometry().contains(shown)) << "the notice at " << describe(shown);
            expectInsideWindow(*sheet, choice.notice);
            writePicture({sheet},
                         std::string("newcomer-database-mysql-") + (choice.creating ? "create-" : "link-") + size.name);
        }
        sheet->reject();
        waitUntilIdle();
    }
}

// A PostgreSQL that already accepts connections at the endpoint is shown as such, with no offer to
// start it; one that does not is offered its start.
TEST_F(NewcomerWindowTests, TheDatabaseSheetOffersNoStartToAPostgreSQLThatAcceptsConnections) {
    // An empty `accepting` means that no server answers at the endpoint. A filled one is the exact
    // sentence the sheet has to show.
    struct Case {
        std::optional<std::string> accepting;
        const char* button;
    };
    for (const Case& c : {Case{"PostgreSQL is accepting connections at 127.0.0.1:5432.", "Check PostgreSQL"},
                          Case{std::nullopt, "Start PostgreSQL"}}) {
        for (const WindowSize& size : freshSizes()) {
            SCOPED_TRACE(std::string(size.name) + ", " + c.button);
            facade->acceptingPostgreSQLCalls.answer(c.accepting);
            openWindowAt(size, {postgreSQL()}, thisMachinesCatalog());
            settle();
            // Counted before the sheet opens, so that questions asked while the window was opening
            // do not end the wait. With 2 asked so far, the wait lasts until the count reaches 3,
            // and only then do the button and text reflect an answer.
            const int asked = facade->acceptingPostgreSQLCalls.count();
            QDialog* sheet = present(SheetKind::database);
            ASSERT_NE(sheet, nullptr);
            waitFor([&] { return facade->acceptingPostgreSQLCalls.count() > asked; }, "the readiness question");
            settle();
            // Both cases use the same button under the same name. Only its text tells checking
            // from starting, so visibility alone would prove nothing.
            auto* start = child(*sheet, "StartPostgreSQL");
            ASSERT_TRUE(start->isVisible());
            EXPECT_EQ(start->text().toStdString(), c.button);
            auto* ready = child<QLabel>(*sheet, "PostgreSQLReadyText");
            EXPECT_EQ(ready->isVisible(), c.accepting.has_value());
            if (c.accepting) {
                EXPECT_EQ(ready->text().toStdString(), *c.accepting);
            }
            expectInsideWindow(*sheet, c.button);
            writePicture({sheet}, std::string("newcomer-database-postgresql-") +
                                      (c.accepting ? "accepting-" : "stopped-") + size.name);
            sheet->reject();
            waitUntilIdle();
        }
    }
}

// Another program on the HTTPS listener's port: Set Up HTTPS says whose port it is and who holds it,
// in the words the port check finds on this machine (this test has a network of its own).
TEST_F(NewcomerWindowTests, SetUpHTTPSSaysThePortItNeedsIsHTTPSsOwnAndWhoHoldsIt) {
    // Takes the port before any window opens and holds it until the test ends, so every size meets
    // the same conflict.
    const SocketHolder holder({"tcp4", std::to_string(LocalTLS::upstreamPort)});
    const TemporaryDirectory folder;
    const CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    // Runs the real port check where the other tests script a plain answer, so the sentence
    // compared below is the check's own. The lambda refers to `runner`, which outlives each
    // window's use of it within this test.
    facade->enableHTTPSCalls.answer([&](const Project&, const NginxContext&, std::optional<int>,
                                        const ProjectConfiguration::ReloadAction&,
                                        const ProjectConfiguration::CommitAction&) -> ConfigurationRecovery {
        checkTCPPort(runner, LocalTLS::upstreamPort, 4242, PortRole::https);
        return {};
    });
    facade->currentCalls.answer([](const Installation& installation) {
        Installation running = installation;
        if (running.service) {
            // The same process number is passed to the port check above, so the running Nginx and
            // the check agree. The socket holder has a different one and is reported as another
            // program.
            running.service->pid = 4242;
        }
        return running;
    });
    // The process number is read from the holder because it changes with each run. The rest is
    // compared word for word.
    const std::string said = "TCP port 8443, where Nginx serves HTTPS for every site behind port 443, is already in "
                             "use on loopback or a wildcard address by socket-holder (process " +
                             std::to_string(holder.pid()) +
                             "). Stop that program or move it to another port: HTTPS needs this one.";
    // With HTTPS already on, the first step would not offer "Prepare HTTPS". The window is opened
    // after this change, so it starts from the changed site.
    site_.https = false;
    for (const WindowSize& size : freshSizes()) {
        SCOPED_TRACE(size.name);
        openWindowAt(size);
        settle();
        auto* https = qobject_cast<HTTPSSetupSheet*>(present(SheetKind::https));
        ASSERT_NE(https, nullptr);
        waitFor([&] { return !https->working(); }, "the HTTPS checks");
        QAbstractButton* prepare = child(*https, "StepButton");
        ASSERT_EQ(prepare->text(), "Prepare HTTPS");
        QTest::mouseClick(prepare, Qt::LeftButton);
        settle();
        // Preparing is work that ends in a refusal here. The sheet has to finish it before the
        // error row can be read.
        waitFor([&] { return !https->working(); }, "the sheet after preparing");
        settle();

        auto* error = child<NoticeRow>(*https, "HTTPSError");
        ASSERT_TRUE(error->isVisible());
        EXPECT_EQ(error->message().toStdString(), said);
        // The sheet and the model's status have to carry the same sentence, so the reason is still
        // there after the sheet closes.
        EXPECT_EQ(model().status(), said);
        const QRect shown(error->mapToGlobal(QPoint(0, 0)), error->size());
        EXPECT_TRUE(https->geometry().contains(shown)) << "the sentence at " << describe(shown);
        expectInsideWindow(*https, "the refused preparation");
        writePicture({https}, std::string("newcomer-https-port-taken-") + size.name);
        https->reject();
        waitUntilIdle();
    }
}

// The port 80 page with its route verified: Done and Open Site stand inside the sheet and the window.
TEST_F(NewcomerWindowTests, ThePort80PagesButtonsStayInsideTheWindowOnceTheRouteIsVerified) {
    // Both answers are needed for a verified route: the hostname leads to this machine and port 80
    // leads to the project. The site starts on 8080, so entering 80 is a real change.
    facade->hostnameStatusCalls.answer(LocalHostnameStatus::mapped());
    facade->routesProjectCalls.answer(true);
    site_.httpPort = 8080;
    for (const WindowSize& size : freshSizes()) {
        SCOPED_TRACE(size.name);
        openWindowAt(size);
        settle();
        QDialog* sheet = present(SheetKind::changePort);
        ASSERT_NE(sheet, nullptr);
        sheet->findChild<HTTPPortField*>()->setPort(QStringLiteral("80"));
        settle();
        QAbstractButton* openSite = nullptr;
        // The Open Site button may not exist until the route is verified, so it is looked up again
        // on each try. Its appearance ends the wait.
        waitFor(
            [&] {
                openSite = sheet->findChild<QAbstractButton*>(QStringLiteral("OpenSite"));
                return openSite != nullptr && openSite->isVisible();
            },
            "the verified route");
        settle();
        QAbstractButton* done = child(*sheet, "Done");
        ASSERT_TRUE(done->isVisible());
        expectInsideWindow(*sheet, "the verified port 80 page");
        // Each button is checked against the sheet, and the sheet was checked against the window
        // above. Together these place the buttons inside the window as well.
        for (QAbstractButton* button : {done, openSite}) {
            const QRect shown(button->mapTo(sheet, QPoint(0, 0)), button->size());
            EXPECT_TRUE(sheet->rect().contains(shown)) << button->text().toStdString() << " at " << describe(shown)
                                                       << " in a sheet of " << describe(sheet->rect());
        }
        writePicture({sheet}, std::string("newcomer-port80-verified-") + size.name);
        sheet->reject();
        waitUntilIdle();
    }
}

} // namespace
} // namespace fenmarl::testing
