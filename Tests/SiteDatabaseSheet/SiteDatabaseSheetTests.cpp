// The database sheet in link mode and its shared rules: opening values, the change handlers, the
// enabling of the primary button, the link's validation and the gates of a busy model or root.

#include <optional>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "FenmarlWorks/SiteDatabaseSheet/DatabaseActionPicker.hpp"
#include "FenmarlWorks/SiteDatabaseSheet/DatabaseSheetRules.hpp"
#include "SiteDatabaseSheet/DatabaseSheetFixture.hpp"

namespace fenmarl::testing {
namespace {

// Checks when a link may be saved or a creation submitted, first on canSubmit alone and then
// through the sheet's widgets. The two helpers work the engine and mode controls themselves, so
// the sheet's change handlers run as they do in use. Sheet tests call modelFor before openSheet
// and read the result from the widgets, the store or the model's status. A test that needs a
// second model first destroys the sheet, then closes the facade, destroys the model and sets a new
// facade before it calls modelFor again.
void chooseEngine(QWidget& sheet, DatabaseEngine engine) {
    auto* picker = sheet.findChild<QComboBox*>("DatabaseEngine");
    picker->setCurrentIndex(picker->findData(QString::fromStdString(rawValue(engine))));
}

// The segment is picked by the mode itself, true for creating and false for linking. Choose the
// engine first, since only MySQL and PostgreSQL show this control.
void chooseCreating(QWidget& sheet, bool creating) {
    sheet.findChild<DatabaseActionPicker*>("DatabaseAction")->segment(creating)->click();
}

// Needs no widget or model. The link and create cases start from a valid input and change one
// thing, so a wrong answer points to a single rule.
TEST(DatabaseSheetRules, CanSubmitFollowsTheEngineModeAndTrimmedFields) {
    struct Case {
        const char* what;
        DatabaseSheetInput input;
        bool changesAllowed;
        bool clientFound;
        bool expected;
    };
    const DatabaseSheetInput link{.engine = DatabaseEngine::mysql, .name = "shop", .endpoint = "127.0.0.1:3306"};
    DatabaseSheetInput create = link;
    create.creating = true;
    create.endpoint = "";
    create.administrator = "root";
    create.username = "shop";
    // A single space counts as a password. Unlike the name, the login and the administrator, it is
    // not trimmed before the check for emptiness.
    create.password = " ";
    // Takes the input by value, so each case changes its own copy and the base stays valid for the
    // next one.
    auto with = [](DatabaseSheetInput input, auto change) {
        change(input);
        return input;
    };
    // Trimming covers spaces and tabs but not line breaks, so a name of one line break can be
    // submitted and is left to validation. The client matters only to a creation: a link passes
    // with clientFound false.
    const std::vector<Case> cases{
        {"link with name and endpoint", link, true, false, true},
        {"refused changes", link, false, true, false},
        {"name of spaces and tabs", with(link, [](auto& i) { i.name = " \t "; }), true, false, false},
        {"name of a line break", with(link, [](auto& i) { i.name = "\n"; }), true, false, true},
        {"blank endpoint", with(link, [](auto& i) { i.endpoint = "  "; }), true, false, false},
        {"sqlite needs only a path", DatabaseSheetInput{.engine = DatabaseEngine::sqlite, .endpoint = "db.sqlite"},
         true, false, true},
        {"sqlite without a path", DatabaseSheetInput{.engine = DatabaseEngine::sqlite}, true, false, false},
        {"create with a client and an empty endpoint", create, true, true, true},
        {"create without a client", create, true, false, false},
        {"create without administrator", with(create, [](auto& i) { i.administrator = "\t"; }), true, true, false},
        {"create without login", with(create, [](auto& i) { i.username = " "; }), true, true, false},
        {"create without password", with(create, [](auto& i) { i.password = ""; }), true, true, false},
        {"create without name", with(create, [](auto& i) { i.name = ""; }), true, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(canSubmit(c.input, c.changesAllowed, c.clientFound), c.expected) << c.what;
    }
}

class SiteDatabaseSheetTests : public DatabaseSheetFixture {};

TEST_F(SiteDatabaseSheetTests, OpensOnTheStoredLinkOrTheValidLegacyEndpointAndOffersRemovalOfEither) {
    struct Case {
        const char* what;
        std::optional<SiteDatabase> link;
        std::optional<std::string> legacy;
        QString engine, name, endpoint, username;
        // Follows from whether anything is stored, not from whether it is valid. The invalid
        // legacy text leaves the endpoint field empty, yet removal is still offered, so the user
        // can get rid of it.
        bool removable;
    };
    // Legacy text names no engine, so it opens as MySQL and fills at most the endpoint. The text
    // with a scheme and a user is not a valid endpoint and fills nothing.
    const std::vector<Case> cases{
        {"a PostgreSQL link", SiteDatabase{DatabaseEngine::postgresql, "shop", "127.0.0.1:5432", "shopper"},
         std::nullopt, "PostgreSQL", "shop", "127.0.0.1:5432", "shopper", true},
        {"a SQLite link", SiteDatabase{DatabaseEngine::sqlite, std::nullopt, "/srv/shop.sqlite", std::nullopt},
         std::nullopt, "SQLite", "", "/srv/shop.sqlite", "", true},
        {"a valid legacy endpoint", std::nullopt, "localhost:3307", "MySQL", "", "localhost:3307", "", true},
        {"an invalid legacy endpoint", std::nullopt, "mysql://root@host", "MySQL", "", "", "", true},
        {"nothing stored", std::nullopt, std::nullopt, "MySQL", "", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Project project = site();
        project.databaseLink = c.link;
        project.databaseEndpoint = c.legacy;
        modelFor(project, {});
        auto sheet = openSheet(project);
        EXPECT_EQ(find<QComboBox>(*sheet, "DatabaseEngine")->currentText(), c.engine);
        EXPECT_EQ(edit(*sheet, "DatabaseName")->text(), c.name);
        EXPECT_EQ(edit(*sheet, "DatabaseEndpoint")->text(), c.endpoint);
        EXPECT_EQ(edit(*sheet, "DatabaseUsername")->text(), c.username);
        EXPECT_EQ(shown(*sheet, "RemoveLink"), c.removable);
        EXPECT_FALSE(sheet->input().creating);
        EXPECT_FALSE(shown(*sheet, "SheetError"));
        // The sheet goes first because it works on the model. The next round then gets a fresh
        // facade, and modelFor stores that round's project over this one.
        sheet.reset();
        facade->close();
        destroyModel();
        facade = std::make_shared<FakeWorkspaceFacade>();
    }
}

TEST_F(SiteDatabaseSheetTests, SavingALegacySiteStoresAProperLinkAndRemovingClearsTheText) {
    Project project = site();
    project.databaseEndpoint = "127.0.0.1:3306";
    modelFor(project, {});
    auto sheet = openSheet(project);
    // The spaces around the name are there to be trimmed; the link read back from the store holds
    // plain "shop".
    type(*sheet, "DatabaseName", " shop ");
    type(*sheet, "DatabaseUsername", "shopper");
    button(*sheet, "PrimaryAction")->click();
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    // Reads the registration back from the store, so the check covers what was written and not
    // just what the sheet or model holds.
    const Project saved = store.load().projects.at(0);
    EXPECT_EQ(saved.databaseLink, (SiteDatabase{DatabaseEngine::mysql, "shop", "127.0.0.1:3306", "shopper"}));
    // The proper link replaces the legacy text, so the site is not left with two endpoints that
    // could disagree.
    EXPECT_FALSE(saved.databaseEndpoint.has_value());
    EXPECT_EQ(model().status(), "Database link saved.");

    // Opened on the saved copy. The project from the top of the test no longer matches the
    // registration, and the store refuses a change from such a copy.
    auto again = openSheet(saved);
    button(*again, "RemoveLink")->click();
    EXPECT_EQ(again->result(), QDialog::Accepted);
    EXPECT_FALSE(store.load().projects.at(0).databaseLink.has_value());
    EXPECT_EQ(model().status(), "Database link removed.");
}

TEST_F(SiteDatabaseSheetTests, ALinkThatFailsValidationOrStorageKeepsTheSheetOpenWithItsSentence) {
    struct Case {
        DatabaseEngine engine;
        QString name, endpoint, username;
        QString sentence;
    };
    // These inputs fill every required field, so they get past the button and fail only at
    // validation. "shop.sqlite" is refused as a relative path, and "/srv/data/" because it ends in
    // a slash and so names a folder. The last user name hides a control character between its
    // letters.
    const std::vector<Case> cases{
        {DatabaseEngine::sqlite, "", "shop.sqlite", "", "Enter an absolute SQLite database file path."},
        {DatabaseEngine::sqlite, "", "/srv/data/", "", "Enter an absolute SQLite database file path."},
        {DatabaseEngine::mysql, "\n", "127.0.0.1", "",
         "Enter the database name using letters, numbers, spaces, or . _ $ -."},
        {DatabaseEngine::postgresql, "shop", "http://db", "", "Enter a host, host:port, or absolute Unix socket path."},
        {DatabaseEngine::mariadb, "shop", "127.0.0.1", QString("sh") + QChar(0x7) + "op",
         "Enter a database username without control characters."},
    };
    const Project project = site();
    modelFor(project, {});
    // A new sheet for each case keeps one case's sentence from standing in for the next. One model
    // is enough, because a refused link stores nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence.toStdString());
        auto sheet = openSheet(project);
        chooseEngine(*sheet, c.engine);
        // SQLite has no rows for a name or a user, only the path.
        if (c.engine != DatabaseEngine::sqlite) {
            type(*sheet, "DatabaseName", c.name);
            type(*sheet, "DatabaseUsername", c.username);
        }
        type(*sheet, "DatabaseEndpoint", c.endpoint);
        // A click on a disabled button would do nothing, so this makes sure the sentence below
        // comes from validation.
        ASSERT_TRUE(button(*sheet, "PrimaryAction")->isEnabled());
        button(*sheet, "PrimaryAction")->click();
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(noticeText(*sheet), c.sentence);
    }

    // The site changed elsewhere since the sheet opened: the store's sentence.
    Project changed = project;
    // Makes the sheet's copy differ from the registered site. The fields typed below are valid, so
    // the refusal can only come from the comparison with the store.
    changed.httpPort = 18081;
    auto stale = openSheet(changed);
    type(*stale, "DatabaseName", "shop");
    type(*stale, "DatabaseEndpoint", "127.0.0.1");
    button(*stale, "PrimaryAction")->click();
    EXPECT_TRUE(stale->isVisible());
    EXPECT_EQ(noticeText(*stale), "The site registration changed. Reopen Kestrow and try again.");
}

TEST_F(SiteDatabaseSheetTests, EngineRowsAndPlaceholdersFollowTheChosenEngine) {
    struct Case {
        DatabaseEngine engine;
        bool mode, name, username;
        QString label, placeholder, accessible;
    };
    // Create mode is offered for MySQL and PostgreSQL only. SQLite drops the name and user rows
    // and asks for a file in place of a host.
    const std::vector<Case> cases{
        {DatabaseEngine::mysql, true, true, true, "Host, port, or socket", "127.0.0.1:3306", "Database endpoint"},
        {DatabaseEngine::mariadb, false, true, true, "Host, port, or socket", "127.0.0.1:3306", "Database endpoint"},
        {DatabaseEngine::percona, false, true, true, "Host, port, or socket", "127.0.0.1:3306", "Database endpoint"},
        {DatabaseEngine::postgresql, true, true, true, "Host, port, or socket", "127.0.0.1:5432", "Database endpoint"},
        {DatabaseEngine::sqlite, false, false, false, "Database file", "/path/to/database.sqlite",
         "Database file path"},
    };
    const Project project = site();
    modelFor(project, {});
    auto sheet = openSheet(project);
    // One sheet goes through the engines in turn, so each case also checks that nothing is left
    // over from the engine before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(title(c.engine));
        chooseEngine(*sheet, c.engine);
        EXPECT_EQ(shown(*sheet, "DatabaseAction"), c.mode);
        EXPECT_EQ(shown(*sheet, "DatabaseName"), c.name);
        EXPECT_EQ(shown(*sheet, "DatabaseUsername"), c.username);
        QLineEdit* endpoint = edit(*sheet, "DatabaseEndpoint");
        EXPECT_EQ(endpoint->placeholderText(), c.placeholder);
        EXPECT_EQ(endpoint->accessibleName(), c.accessible);
        bool labelled = false;
        for (QLabel* label : sheet->findChildren<QLabel*>()) {
            // The caption is searched by its text. A hidden label with the right text doesn't
            // count, so a caption kept from another engine can't pass.
            labelled = labelled || (label->text() == c.label && label->isVisibleTo(sheet.get()));
        }
        EXPECT_TRUE(labelled) << c.label.toStdString();
    }
}

TEST_F(SiteDatabaseSheetTests, ChangingEngineOrModeDropsPasswordsAndErrorButKeepsTheTypedFields) {
    const Project project = site();
    modelFor(project, {postgresKeg()});
    auto sheet = openSheet(project);
    chooseEngine(*sheet, DatabaseEngine::postgresql);
    type(*sheet, "DatabaseName", "shop");
    type(*sheet, "DatabaseEndpoint", "127.0.0.1:5432");
    type(*sheet, "DatabaseUsername", "shopper");
    chooseCreating(*sheet, true);
    EXPECT_EQ(edit(*sheet, "NewUsername")->text(), "shopper"); // one user name in both modes
    type(*sheet, "AdministratorUser", "postgres");
    type(*sheet, "AdministratorPassword", "admin-secret");
    type(*sheet, "NewPassword", "new-secret");
    // Replaces the name that was valid so far, to have the creation refused. A refusal at
    // validation keeps the passwords typed, so the switch of engine below has both a notice and
    // passwords to drop.
    type(*sheet, "DatabaseName", "9shop");
    button(*sheet, "PrimaryAction")->click();
    // Without a notice and a panel on show here, finding them hidden after the switch would prove
    // nothing.
    ASSERT_FALSE(noticeText(*sheet).isEmpty());
    ASSERT_TRUE(shown(*sheet, "PostgreSQLPanel"));

    // MariaDB has no create mode, so choosing it also takes the sheet back to linking.
    chooseEngine(*sheet, DatabaseEngine::mariadb);
    EXPECT_FALSE(sheet->input().creating);
    EXPECT_FALSE(shown(*sheet, "DatabaseAction"));
    EXPECT_FALSE(shown(*sheet, "PostgreSQLPanel"));
    EXPECT_FALSE(shown(*sheet, "SheetError"));
    EXPECT_EQ(edit(*sheet, "AdministratorPassword")->text(), "");
    EXPECT_EQ(edit(*sheet, "NewPassword")->text(), "");
    EXPECT_EQ(edit(*sheet, "DatabaseName")->text(), "9shop");
    // The endpoint stays as typed, even with PostgreSQL's usual port; only the placeholder follows
    // the engine.
    EXPECT_EQ(edit(*sheet, "DatabaseEndpoint")->text(), "127.0.0.1:5432");
    EXPECT_EQ(edit(*sheet, "DatabaseUsername")->text(), "shopper");
    EXPECT_EQ(edit(*sheet, "AdministratorUser")->text(), "postgres");
    EXPECT_EQ(button(*sheet, "PrimaryAction")->text(), "Save Link");

    // Leaving create mode by the mode picker clears them the same way.
    chooseEngine(*sheet, DatabaseEngine::mysql);
    chooseCreating(*sheet, true);
    // Typed after both switches, since either of them would empty the fields again.
    type(*sheet, "AdministratorPassword", "admin-secret");
    type(*sheet, "NewPassword", "new-secret");
    chooseCreating(*sheet, false);
    EXPECT_EQ(edit(*sheet, "AdministratorPassword")->text(), "");
    EXPECT_EQ(edit(*sheet, "NewPassword")->text(), "");
    EXPECT_EQ(edit(*sheet, "AdministratorUser")->text(), "postgres");
}

TEST_F(SiteDatabaseSheetTests, ABusyModelDisablesSavingAndRemovalButNotCancelAndRootDisablesEveryChange) {
    Project project = site();
    project.databaseLink = SiteDatabase{DatabaseEngine::mysql, "shop", "127.0.0.1:3306", std::nullopt};
    modelFor(project, {mysqlKeg()});
    auto sheet = openSheet(project);
    ASSERT_TRUE(button(*sheet, "PrimaryAction")->isEnabled());
    // The operation starts while the sheet is open, so the buttons have to follow the model and
    // not just its state at opening.
    holdOperation("Checking shop.test");
    EXPECT_FALSE(button(*sheet, "PrimaryAction")->isEnabled());
    EXPECT_FALSE(button(*sheet, "RemoveLink")->isEnabled());
    // Another operation doesn't hold the sheet open. Cancel is blocked only while the sheet waits
    // for its own creation or server start.
    EXPECT_TRUE(button(*sheet, "Cancel")->isEnabled());
    release();
    // The buttons come back when the model is free, without any edit to the fields.
    EXPECT_TRUE(button(*sheet, "PrimaryAction")->isEnabled());
    sheet.reset();

    facade->close();
    destroyModel();
    facade = std::make_shared<FakeWorkspaceFacade>();
    // User id 0 is root. The keg is given again so that a missing client can't be what disables
    // the creation below.
    modelFor(project, {mysqlKeg()}, 0);
    auto asRoot = openSheet(project);
    EXPECT_FALSE(button(*asRoot, "PrimaryAction")->isEnabled());
    EXPECT_FALSE(button(*asRoot, "RemoveLink")->isEnabled());
    chooseCreating(*asRoot, true);
    // The name and endpoint come from the stored link, so these three fields complete the creation
    // and root is the one reason left for the disabled button.
    type(*asRoot, "AdministratorUser", "root");
    type(*asRoot, "NewUsername", "shop");
    type(*asRoot, "NewPassword", "secret");
    EXPECT_EQ(button(*asRoot, "PrimaryAction")->text(), "Create Database & Link");
    EXPECT_FALSE(button(*asRoot, "PrimaryAction")->isEnabled());
}

} // namespace
} // namespace fenmarl::testing
