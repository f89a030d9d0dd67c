// The database sheet in create mode: the credentials, the missing-client notice with its install
// sheet, handing a creation to the model and showing its outcome, and the PostgreSQL start panel.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

#include "FenmarlWorks/SiteDatabaseSheet/DatabaseActionPicker.hpp"
#include "FenmarlWorks/SiteDatabaseSheet/PostgreSQLPanel.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"
#include "SiteDatabaseSheet/DatabaseSheetFixture.hpp"

namespace fenmarl::testing {
namespace {

// Drives the sheet's own widgets in create mode, while a fake facade stands in for the slow work
// behind the model. A test calls modelFor first, because the sheet is built over that model, then
// createSheet, then types and clicks by object name. A click that starts work leaves a pending
// call in one of the facade's queues; the test takes it with next(), checks its arguments and
// settles it with resolve or fail. Between the click and that answer the sheet is in its progress
// state, and waitUntilIdle has to run before the outcome is read.
class CreateAndStartTests : public DatabaseSheetFixture {
protected:
    // The engine is found by its raw value in the item data, so the order of the rows doesn't
    // matter. It is chosen before the mode because a switch of engine can end create mode, as one
    // to MariaDB does.
    std::unique_ptr<SiteDatabaseSheet> createSheet(DatabaseEngine engine) {
        auto sheet = openSheet(project);
        auto* picker = sheet->findChild<QComboBox*>("DatabaseEngine");
        picker->setCurrentIndex(picker->findData(QString::fromStdString(rawValue(engine))));
        sheet->findChild<DatabaseActionPicker*>("DatabaseAction")->segment(true)->click();
        return sheet;
    }
    // Call this after createSheet, since a change of engine or mode empties the password fields.
    // The two passwords differ, so a test that reads the handed creation would notice if the sheet
    // swapped them.
    void fillCreation(QWidget& sheet, const QString& endpoint = "127.0.0.1:5432") {
        type(sheet, "DatabaseName", "shop");
        type(sheet, "DatabaseEndpoint", endpoint);
        type(sheet, "AdministratorUser", "postgres");
        type(sheet, "AdministratorPassword", "admin-secret");
        type(sheet, "NewUsername", "shopper");
        type(sheet, "NewPassword", "new-Secret1");
    }
    static QString label(QWidget& sheet, const char* name) { return find<QLabel>(sheet, name)->text(); }

    // The same value goes to modelFor and to the sheet. The store refuses a save from a sheet
    // whose copy of the site differs from the registered one.
    Project project = site();
};

TEST_F(CreateAndStartTests, MySQLCreateModeShowsItsCaptionsAndNoPostgreSQLPanel) {
    modelFor(project, {mysqlKeg(), postgresKeg()});
    auto sheet = createSheet(DatabaseEngine::mysql);
    // The MySQL keg here lets the account that installed it in through its socket, under its own name.
    const passwd* self = ::getpwuid(::getuid());
    // The lookup gives null for a user id without an account entry, so the test stops here before
    // it reads the name.
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(edit(*sheet, "AdministratorUser")->placeholderText(), QString::fromLocal8Bit(self->pw_name));
    EXPECT_EQ(label(*sheet, "AdministratorCaption"),
              "Use an account that can create databases and users and grant database privileges.");
    EXPECT_EQ(label(*sheet, "NewLoginCaption"), "The new login gets privileges on this database. The link saves the "
                                                "username. Keep the password for your project configuration.");
    EXPECT_TRUE(shown(*sheet, "ServerCaption"));
    EXPECT_EQ(label(*sheet, "ServerCaption"), "Use a running local MySQL server for this connection.");
    EXPECT_FALSE(shown(*sheet, "PostgreSQLPanel"));
    EXPECT_FALSE(shown(*sheet, "MissingPackage"));
    // This row belongs to link mode; in create mode NewUsername takes its place and carries the
    // same user name.
    EXPECT_FALSE(shown(*sheet, "DatabaseUsername"));
    EXPECT_FALSE(shown(*sheet, "LinkExplanation"));
    EXPECT_EQ(edit(*sheet, "NewPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit(*sheet, "AdministratorPassword")->echoMode(), QLineEdit::Password);
    screenshot(*sheet, "site-database-create-mysql.png");
}

TEST_F(CreateAndStartTests, WithoutANativeClientCreationStaysDisabledAndTheNoticeAsksForIt) {
    Installation outside = mysqlKeg();
    outside.brew.reset(); // a MySQL server from outside Homebrew has no native client
    modelFor(project, {outside});
    auto sheet = createSheet(DatabaseEngine::mysql);
    // An empty endpoint is accepted in create mode and the other fields are filled, so only the
    // missing client can hold the button back.
    fillCreation(*sheet, "");
    EXPECT_FALSE(button(*sheet, "PrimaryAction")->isEnabled());
    EXPECT_TRUE(shown(*sheet, "MissingPackage"));
    EXPECT_EQ(label(*sheet, "MissingPackageText"), "A native Homebrew MySQL client is required.");
    EXPECT_EQ(button(*sheet, "InstallPackage")->text(), "Install MySQL…");
    EXPECT_FALSE(shown(*sheet, "ServerCaption"));
}

TEST_F(CreateAndStartTests, CreatingEmptiesBothPasswordsAndShowsTheModelsFailureOnlyAfterASubmit) {
    modelFor(project, {postgresKeg()});
    // An earlier creation failed: its sentence is the model's, not this opening's.
    model().createDatabase(DatabaseCreation(DatabaseEngine::postgresql, "old", "", "postgres", "", "old", "pw"),
                           project);
    // Taking and settling this call leaves the model idle with its error stored, and leaves the
    // queue empty for the sheet's own creation.
    facade->createDatabaseCalls.next()->fail("The administrator login was refused.");
    waitUntilIdle();
    // Without a stored error the check that the new sheet shows none would prove nothing.
    ASSERT_TRUE(model().databaseCreationError().has_value());

    auto sheet = createSheet(DatabaseEngine::postgresql);
    // The model holds a failure, yet the sheet stays quiet because it has not submitted anything
    // itself.
    EXPECT_FALSE(shown(*sheet, "SheetError"));
    fillCreation(*sheet);
    button(*sheet, "PrimaryAction")->click();
    // Checked before the facade has answered: the passwords leave the fields when the creation is
    // handed over, not when it ends. From then on the handed creation carries them, as its
    // arguments show further down.
    EXPECT_EQ(edit(*sheet, "AdministratorPassword")->text(), "");
    EXPECT_EQ(edit(*sheet, "NewPassword")->text(), "");
    EXPECT_TRUE(sheet->applying());
    EXPECT_TRUE(shown(*sheet, "CreationProgress"));
    // The sheet has submitted by now, so this shows that a new creation also removes the older
    // failure from view.
    EXPECT_FALSE(shown(*sheet, "SheetError"));
    EXPECT_FALSE(find<QWidget>(*sheet, "DatabaseFields")->isEnabled());
    EXPECT_FALSE(find<QWidget>(*sheet, "Credentials")->isEnabled());
    EXPECT_FALSE(button(*sheet, "Cancel")->isEnabled());
    EXPECT_TRUE(sheet->dismissalBlocked());
    screenshot(*sheet, "site-database-creating.png");
    // Escape normally rejects a QDialog, so the sheet has to ignore it while dismissal is blocked.
    // Otherwise it would close before the outcome of the running creation could be shown.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());

    auto call = facade->createDatabaseCalls.next();
    const DatabaseCreation& handed = call->argument<0>();
    EXPECT_EQ(handed.administratorPassword, "admin-secret");
    EXPECT_EQ(handed.password, "new-Secret1");
    // The link is put together from the typed fields: engine, database name, endpoint and the new
    // login. The administrator's name is not part of it.
    EXPECT_EQ(handed.link, (SiteDatabase{DatabaseEngine::postgresql, "shop", "127.0.0.1:5432", "shopper"}));
    call->fail("The new login could not connect to shop.");
    waitUntilIdle();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(noticeText(*sheet), "The new login could not connect to shop.");
    EXPECT_TRUE(button(*sheet, "Cancel")->isEnabled());
    EXPECT_FALSE(button(*sheet, "PrimaryAction")->isEnabled()); // the password must be typed again
    screenshot(*sheet, "site-database-creation-failed.png");

    // Only the new password is typed again. The administrator password was emptied too and stays
    // empty, and the click still submits, because that field is not required.
    type(*sheet, "NewPassword", "new-Secret2");
    button(*sheet, "PrimaryAction")->click();
    EXPECT_FALSE(shown(*sheet, "SheetError"));
    // The facade answers with the finished link, and the status then names both the database and
    // the site.
    facade->createDatabaseCalls.next()->resolve(
        SiteDatabase{DatabaseEngine::postgresql, "shop", "127.0.0.1:5432", "shopper"});
    waitUntilIdle();
    EXPECT_EQ(model().status(), "Created and linked shop for shop.test.");
}

TEST_F(CreateAndStartTests, AValidationFailureKeepsThePasswordsTyped) {
    modelFor(project, {postgresKeg()});
    auto sheet = createSheet(DatabaseEngine::postgresql);
    // A well-formed address on another machine. The button only needs the endpoint not to be
    // blocked by an empty required field, so the click goes through and the refusal comes from
    // validation, which accepts local servers only.
    fillCreation(*sheet, "192.168.1.20");
    button(*sheet, "PrimaryAction")->click();
    EXPECT_EQ(noticeText(*sheet), "Choose a local server at 127.0.0.1, [::1], or an absolute Unix socket path.");
    EXPECT_EQ(edit(*sheet, "NewPassword")->text(), "new-Secret1");
    EXPECT_EQ(edit(*sheet, "AdministratorPassword")->text(), "admin-secret");
    // A refusal at validation comes before the hand-over, so the sheet does not count as
    // submitted, the fields keep their passwords and the facade gets no call.
    EXPECT_FALSE(sheet->submitted());
    EXPECT_EQ(facade->createDatabaseCalls.count(), 0);
}

TEST_F(CreateAndStartTests, ThePostgreSQLPanelStartsTheServerAndTitlesItsControlByTheLastOutcome) {
    const Installation server = postgresKeg();
    modelFor(project, {server});
    auto sheet = createSheet(DatabaseEngine::postgresql);
    EXPECT_EQ(edit(*sheet, "AdministratorUser")->placeholderText(),
              QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name));
    ASSERT_TRUE(shown(*sheet, "PostgreSQLPanel"));
    EXPECT_TRUE(shown(*sheet, "PostgreSQLWaiting"));
    EXPECT_EQ(button(*sheet, "StartPostgreSQL")->text(), "Start PostgreSQL");
    // With a single server a plain button is enough; the menu takes its place when there are
    // several.
    EXPECT_FALSE(shown(*sheet, "StartPostgreSQLMenu"));
    // The endpoint has to be in its field before the start is clicked, because it is handed over
    // with the server as the second argument.
    fillCreation(*sheet);
    screenshot(*sheet, "site-database-postgresql-panel.png");

    button(*sheet, "StartPostgreSQL")->click();
    EXPECT_TRUE(shown(*sheet, "PostgreSQLStarting"));
    EXPECT_FALSE(shown(*sheet, "StartPostgreSQL"));
    // The fields are locked during the start, so the endpoint can't move away from the one the
    // answer will be about.
    EXPECT_FALSE(find<QWidget>(*sheet, "DatabaseFields")->isEnabled());
    EXPECT_FALSE(button(*sheet, "Cancel")->isEnabled());
    auto call = facade->startPostgreSQLCalls.next();
    EXPECT_EQ(call->argument<0>(), server);
    EXPECT_EQ(call->argument<1>(), "127.0.0.1:5432");
    call->resolve("PostgreSQL accepts connections at 127.0.0.1:5432.");
    waitUntilIdle();
    EXPECT_TRUE(shown(*sheet, "PostgreSQLReady"));
    EXPECT_EQ(label(*sheet, "PostgreSQLReadyText"), "PostgreSQL accepts connections at 127.0.0.1:5432.");
    // The title follows the last outcome: Start while waiting, Check once ready, Retry after a
    // failure.
    EXPECT_EQ(button(*sheet, "StartPostgreSQL")->text(), "Check PostgreSQL");
    EXPECT_TRUE(button(*sheet, "Cancel")->isEnabled());
    screenshot(*sheet, "site-database-postgresql-ready.png");

    // A check goes through the same facade call as a start, so a server that was ready a moment
    // ago can end up in the failed state.
    button(*sheet, "StartPostgreSQL")->click();
    facade->startPostgreSQLCalls.next()->fail("PostgreSQL did not accept connections at 127.0.0.1:5432.");
    waitUntilIdle();
    EXPECT_TRUE(shown(*sheet, "PostgreSQLFailure"));
    EXPECT_EQ(find<NoticeRow>(*sheet, "PostgreSQLFailure")->message(),
              "PostgreSQL did not accept connections at 127.0.0.1:5432.");
    EXPECT_EQ(button(*sheet, "StartPostgreSQL")->text(), "Retry PostgreSQL Start");
    screenshot(*sheet, "site-database-postgresql-failed.png");

    // An outcome holds only for the endpoint it was found at. Going from port 5432 to 5433 drops
    // the failure and takes the panel back to waiting.
    type(*sheet, "DatabaseEndpoint", "127.0.0.1:5433");
    EXPECT_TRUE(shown(*sheet, "PostgreSQLWaiting"));
    EXPECT_EQ(button(*sheet, "StartPostgreSQL")->text(), "Start PostgreSQL");
}

TEST_F(CreateAndStartTests, ARefusedStartFailsAtOnceAndAClosedSheetIgnoresALateAnswer) {
    modelFor(project, {postgresKeg()});
    auto sheet = createSheet(DatabaseEngine::postgresql);
    holdOperation("Checking shop.test");
    // Called directly because the button is disabled while the model is busy, and a click on a
    // disabled button does nothing. The refusal is stored in the sheet at once, with no waiting
    // before it is read.
    sheet->startPostgreSQL(model().postgreSQLInstallations().at(0));
    EXPECT_EQ(sheet->postgreSQLStartup(),
              (PostgreSQLStartup{PostgreSQLStartup::State::failed,
                                 "Wait for the current operation before starting PostgreSQL."}));
    EXPECT_FALSE(button(*sheet, "StartPostgreSQL")->isEnabled());
    // The operation has to end before the click below, or the disabled button would ignore it.
    release();

    button(*sheet, "StartPostgreSQL")->click();
    auto call = facade->startPostgreSQLCalls.next();
    // Destroys the sheet while its start is still pending. The late answer must not touch the
    // sheet, yet it still reaches the model, which outlives it and reports the text as its status.
    sheet.reset();
    call->resolve("PostgreSQL accepts connections.");
    waitUntilIdle();
    EXPECT_EQ(model().status(), "PostgreSQL accepts connections.");
}

TEST_F(CreateAndStartTests, WithTwoServersAMenuOffersEachByFormulaAndVersion) {
    const Installation sixteen = postgresKeg("postgresql@16", "16.4");
    const Installation seventeen = postgresKeg("postgresql@17", "17.2");
    modelFor(project, {sixteen, seventeen});
    auto sheet = createSheet(DatabaseEngine::postgresql);
    EXPECT_FALSE(shown(*sheet, "StartPostgreSQL"));
    ASSERT_TRUE(shown(*sheet, "StartPostgreSQLMenu"));
    EXPECT_EQ(button(*sheet, "StartPostgreSQLMenu")->text(), "Start PostgreSQL");
    QMenu* menu = find<QMenu>(*sheet, "PostgreSQLServers");
    std::vector<QString> titles;
    for (QAction* action : menu->actions()) {
        titles.push_back(action->text());
    }
    // Each title joins the formula and the version, and the entries keep the order in which the
    // installations were given.
    EXPECT_EQ(titles, (std::vector<QString>{"postgresql@16 · 16.4", "postgresql@17 · 17.2"}));
    // The second entry is triggered because the first would also pass if the menu started the
    // first server whatever was chosen.
    menu->actions().at(1)->trigger();
    EXPECT_EQ(facade->startPostgreSQLCalls.next()->argument<0>(), seventeen);
}

TEST_F(CreateAndStartTests, InstallingPostgreSQLFromCreateModeStartsTheNewServerButNotFromLinkMode) {
    modelFor(project, {});
    auto sheet = createSheet(DatabaseEngine::postgresql);
    EXPECT_FALSE(shown(*sheet, "PostgreSQLPanel"));
    ASSERT_TRUE(shown(*sheet, "MissingPackage"));
    EXPECT_EQ(label(*sheet, "MissingPackageText"), "A native Homebrew PostgreSQL client is required.");
    EXPECT_EQ(button(*sheet, "InstallPackage")->text(), "Install PostgreSQL…");
    screenshot(*sheet, "site-database-missing-client.png");

    button(*sheet, "InstallPackage")->click();
    EXPECT_EQ(requested, std::vector<Component>{Component::postgresql});
    EXPECT_EQ(sheet->prerequisite(), Component::postgresql);
    // Calling an empty std::function throws, so the test stops here if create mode gave no
    // callback.
    ASSERT_TRUE(installed);
    // The install sheet's discovery found the new server before it reports the install.
    const Installation server = postgresKeg();
    // The callback gets only a catalog entry, so the server it is to start must already be among
    // the model's installations when it runs.
    discover({server});
    installer->accept();
    installed(CatalogEntry{.component = Component::postgresql, .formula = "postgresql@17", .version = "17.2"});
    EXPECT_FALSE(sheet->prerequisite().has_value());
    EXPECT_TRUE(shown(*sheet, "PostgreSQLStarting"));
    // This call comes from the install callback alone; nobody clicked the start button.
    auto start = facade->startPostgreSQLCalls.next();
    EXPECT_EQ(start->argument<0>(), server);
    start->resolve("PostgreSQL accepts connections.");
    waitUntilIdle();

    // From link mode the install sheet gets no callback, and closing it changes nothing else.
    auto linking = openSheet(project);
    // Only the engine is chosen here, so the sheet stays in the link mode it opened in.
    auto* picker = linking->findChild<QComboBox*>("DatabaseEngine");
    picker->setCurrentIndex(picker->findData("postgresql"));
    discover({});
    ASSERT_TRUE(shown(*linking, "MissingPackage"));
    EXPECT_EQ(label(*linking, "MissingPackageText"), "Install PostgreSQL here if you need a local server.");
    button(*linking, "InstallPackage")->click();
    EXPECT_EQ(requested.size(), 2U);
    // The second request overwrote the callback kept from the first sheet, so an empty one here
    // belongs to link mode.
    EXPECT_FALSE(installed);
    installer->reject();
    EXPECT_FALSE(linking->prerequisite().has_value());
    EXPECT_EQ(linking->input().engine, DatabaseEngine::postgresql);
}

TEST_F(CreateAndStartTests, LinkModeScreenshot) {
    Project linked = project;
    linked.databaseLink = SiteDatabase{DatabaseEngine::mysql, "shop", "127.0.0.1:3306", "shopper"};
    modelFor(linked, {mysqlKeg()});
    auto sheet = openSheet(linked);
    screenshot(*sheet, "site-database-link.png");
    EXPECT_TRUE(shown(*sheet, "LinkExplanation"));
    EXPECT_FALSE(shown(*sheet, "Credentials"));
    paintAsWindow(*sheet, ColorScheme::dark);
    screenshot(*sheet, "site-database-link-dark.png");

    // The engine's artwork follows the scheme it is shown in: drawn in the dark scheme's light text
    // colour on the dark picker, never in the light scheme's dark one.
    auto* engine = find<QComboBox>(*sheet, "DatabaseEngine");
    // The sheet was last painted dark, so both rounds are a real change of scheme and artwork kept
    // from the round before would fail.
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SCOPED_TRACE(scheme == ColorScheme::light ? "light" : "dark");
        paintAsWindow(*sheet, scheme);
        const QImage artwork = engine->itemIcon(engine->currentIndex()).pixmap(QSize(14, 14)).toImage();
        const QColor text = schemePalette(scheme).color(QPalette::Text);
        int inked = 0;
        int matching = 0;
        for (int y = 0; y < artwork.height(); ++y) {
            for (int x = 0; x < artwork.width(); ++x) {
                const QColor pixel = artwork.pixelColor(x, y);
                // Leaves out the soft edges and the clear background, whose colour says little
                // about the ink.
                if (pixel.alphaF() > 0.8) {
                    ++inked;
                    // Lightness runs from 0 to 255. With a text lightness of 230, for example,
                    // pixels from 191 up count as matching.
                    matching += std::abs(pixel.lightness() - text.lightness()) < 40 ? 1 : 0;
                }
            }
        }
        ASSERT_GT(inked, 0) << "the artwork is drawn";
        // More than eight tenths must match, in whole numbers: of 50 inked pixels, 40 are too few
        // and 41 are enough.
        EXPECT_GT(matching, inked * 8 / 10) << "in the text colour of the scheme";
    }
    const QColor danger = AppColors::danger().resolve(ColorScheme::dark);
    paintAsWindow(*sheet, ColorScheme::dark);
    EXPECT_EQ(find<QPushButton>(*sheet, "RemoveLink")->palette().color(QPalette::ButtonText), danger);
}

} // namespace
} // namespace fenmarl::testing
