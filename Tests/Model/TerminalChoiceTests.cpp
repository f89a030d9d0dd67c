/*
 * Checks the functions that turn a choice of PHP or MySQL for Terminal into saved preferences. A
 * choice first goes through terminalSelection, which combines it with the saved default of the
 * other kind and either returns a TerminalSelection or throws a message for the user. That
 * selection and the chosen installation then go to withTerminalSelection, which returns
 * preferences with the changed defaults stored or removed. The result sentence and the lookup by
 * ID are tested separately, on plain values. The tests share constant installations and touch
 * neither disk nor processes.
 */
#include "FenmarlWorks/Model/TerminalChoice.hpp"

#include "Support/ErrorMessage.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

using testing::messageOf;

Installation installation(Component component, const std::string& formula) {
    Installation item;
    item.component = component;
    item.formula = formula;
    item.providerID = "/opt/homebrew";
    return item;
}

const Installation php83 = installation(Component::php, "php@8.3");
const Installation php84 = installation(Component::php, "php");
const Installation mysql = installation(Component::mysql, "mysql");
const Installation mariadb = installation(Component::mariadb, "mariadb");

Preferences defaults(std::optional<std::string> php, std::optional<std::string> mysql) {
    Preferences preferences;
    preferences.phpDefault = std::move(php);
    preferences.mysqlDefault = std::move(mysql);
    return preferences;
}

// One row of input and expected result. An empty component stands for both kinds at once, and an
// empty chosen installation means going back to the PATH.
struct SelectionCase {
    const char* name;
    std::optional<Component> component;
    std::optional<Installation> chosen;
    Preferences saved;
    TerminalSelection expected;
};

TEST(TerminalChoice, KeepsTheOtherKindsSavedInstallationAndChangesOnlyTheChosenKind) {
    const std::vector<Installation> installed = {php83, php84, mysql, mariadb};
    // In the second row php83 and mysql are saved and php84 is chosen: the result holds php84 and
    // the saved mysql, but only changesPHP is set, so the MySQL default is carried along without
    // being marked as changed. MariaDB counts as the MySQL kind, so choosing it fills the mysql
    // field and sets changesMySQL.
    const std::vector<SelectionCase> cases = {
        {"php, nothing saved",
         Component::php,
         php84,
         defaults(std::nullopt, std::nullopt),
         {.php = php84, .changesPHP = true}},
        {"php keeps the saved mysql",
         Component::php,
         php84,
         defaults(php83.id(), mysql.id()),
         {.php = php84, .mysql = mysql, .changesPHP = true}},
        {"php back to the PATH keeps the saved mysql",
         Component::php,
         std::nullopt,
         defaults(php83.id(), mysql.id()),
         {.mysql = mysql, .changesPHP = true}},
        {"mariadb is the mysql kind",
         Component::mariadb,
         mariadb,
         defaults(php83.id(), std::nullopt),
         {.php = php83, .mysql = mariadb, .changesMySQL = true}},
        {"both back to the PATH ignore a missing saved one",
         std::nullopt,
         std::nullopt,
         defaults("/opt/homebrew:php@7.4", "/opt/homebrew:mysql@5.7"),
         {.changesPHP = true, .changesMySQL = true}},
    };
    for (const SelectionCase& row : cases) {
        // Declared outside the lambda because messageOf returns the error text, not the selection.
        // Checking for "(no error)" first makes a throwing row report its message as well as a
        // mismatch.
        TerminalSelection selection;
        EXPECT_EQ(messageOf([&] { selection = terminalSelection(row.component, row.chosen, row.saved, installed); }),
                  "(no error)")
            << row.name;
        EXPECT_EQ(selection, row.expected) << row.name;
    }
}

TEST(TerminalChoice, RefusesWhenTheOtherKindsSavedInstallationIsGoneOrTheToolIsNoTerminalKind) {
    // The saved IDs used below name formulas that are absent from this list, which is what makes
    // them missing.
    const std::vector<Installation> installed = {php84, mysql};
    EXPECT_EQ(messageOf([&] {
                  terminalSelection(Component::php, php84, defaults(std::nullopt, "/opt/homebrew:mysql@8.0"),
                                    installed);
              }),
              "The saved MySQL installation is missing. Restore it or choose Use Terminal PATH for Both.");
    EXPECT_EQ(messageOf([&] {
                  terminalSelection(Component::mysql, std::nullopt, defaults("/opt/homebrew:php@8.1", std::nullopt),
                                    installed);
              }),
              "The saved PHP installation is missing. Restore it or choose Use Terminal PATH for Both.");
    // The chosen kind's own saved installation may be gone: that is what the choice replaces.
    EXPECT_EQ(messageOf([&] {
                  terminalSelection(Component::php, php84, defaults("/opt/homebrew:php@8.1", std::nullopt), installed);
              }),
              "(no error)");
    // Nginx is neither of the two kinds, so it is refused even though the preferences are empty
    // and no saved installation can be missing.
    EXPECT_EQ(messageOf([&] {
                  terminalSelection(Component::nginx, installation(Component::nginx, "nginx"), Preferences{},
                                    installed);
              }),
              "Only a PHP or MySQL installation can be chosen for Terminal.");
}

TEST(TerminalChoice, StoresTheChosenIdOrRemovesTheDefaultsItChanges) {
    Preferences saved = defaults(php83.id(), mysql.id());
    // A preference unrelated to Terminal, set here to show that the returned preferences are built
    // from the saved ones and not from defaults.
    saved.showInspector = false;

    const Preferences phpChosen =
        withTerminalSelection(saved, {.php = php84, .mysql = mysql, .changesPHP = true}, php84);
    EXPECT_EQ(phpChosen.phpDefault, php84.id());
    EXPECT_EQ(phpChosen.mysqlDefault, mysql.id());
    EXPECT_FALSE(phpChosen.showInspector);

    // The selection has no mysql and marks that kind as changed, so its saved ID is removed. PHP
    // is not marked, so its ID stays as it was.
    const Preferences mysqlToPath = withTerminalSelection(saved, {.php = php83, .changesMySQL = true}, std::nullopt);
    EXPECT_EQ(mysqlToPath.phpDefault, php83.id());
    EXPECT_EQ(mysqlToPath.mysqlDefault, std::nullopt);

    const Preferences both = withTerminalSelection(saved, {.changesPHP = true, .changesMySQL = true}, std::nullopt);
    EXPECT_EQ(both.phpDefault, std::nullopt);
    EXPECT_EQ(both.mysqlDefault, std::nullopt);
}

TEST(TerminalChoice, ResultSentences) {
    struct Row {
        std::optional<Component> component;
        bool chosen;
        bool verified;
        const char* sentence;
    };
    // Without a chosen installation the sentence names the kinds that went back to the PATH, and
    // verified makes no difference to its wording. With one, verified decides between success and
    // the pointer to the Terminal check.
    const std::vector<Row> rows = {
        {std::nullopt, false, false, "PHP and MySQL now use your Terminal PATH."},
        {Component::php, false, true, "PHP now use your Terminal PATH."},
        {Component::mysql, false, false, "MySQL now use your Terminal PATH."},
        {Component::php, true, true, "Terminal override selected and verified in a new login shell."},
        {Component::mysql, true, false, "PATH was updated. See the Terminal check for unresolved commands."},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(terminalChoiceResult(row.component, row.chosen, row.verified), row.sentence);
    }
}

// An absent ID and an ID with no match both give an empty result, so a caller can pass a saved
// default straight in without testing it first.
TEST(TerminalChoice, FindsAnInstallationOnlyByAGivenId) {
    const std::vector<Installation> installed = {php83, php84};
    EXPECT_EQ(installationWithID(installed, php84.id()), php84);
    EXPECT_EQ(installationWithID(installed, std::nullopt), std::nullopt);
    EXPECT_EQ(installationWithID(installed, "/opt/homebrew:php@7.4"), std::nullopt);
}

} // namespace
} // namespace fenmarl
