// The change-port and remove-site sheets over the model on the scripted facade: the port text, the
// hand-over to the port 80 page and back, and which removal buttons a site is offered.

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ChangeSitePortSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/PortText.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/RemoveSiteSheet.hpp"
#include "FenmarlWorks/Widgets/HTTPPortField.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "InspectorAndSheets/SiteSheets/SiteSheetFixture.hpp"
#include "Model/ChangeGateCases.hpp"

namespace fenmarl::testing {
namespace {

class SitePortAndRemovalTests : public SiteSheetFixture {
protected:
    static QLineEdit* portField(QWidget& sheet) { return find<HTTPPortField>(sheet, "NewPort")->textField(); }
    static void typePort(QWidget& sheet, const QString& text) {
        QLineEdit* field = portField(sheet);
        field->selectAll();
        if (text.isEmpty()) {
            QTest::keyClick(field, Qt::Key_Backspace);
        } else {
            QTest::keyClicks(field, text);
        }
    }
    static std::optional<QString> address(QWidget& sheet) {
        return shown(sheet, "AddressPreview") ? std::optional(find<QLabel>(sheet, "AddressPreview")->text())
                                              : std::nullopt;
    }
};

TEST(PortTextTable, DecimalWithAnOptionalSignBetweenSpacesAndTabsElseZero) {
    const std::vector<std::pair<QString, int>> cases{
        {"8081", 8081},
        {" 8081 ", 8081},
        {"\t8081\t", 8081},
        {"+8081", 8081},
        {"-8081", -8081},
        {"80a", 0},
        {"", 0},
        {"   ", 0},
        {"+", 0},
        {"+-8081", 0},
        {"8 081", 0},
        {"8081\n", 0},
        {"0x1F90", 0},
        {QString::number(std::numeric_limits<int>::max()), std::numeric_limits<int>::max()},
        {"99999999999999999999", 0},
    };
    for (const auto& [text, port] : cases) {
        EXPECT_EQ(portFromText(text), port) << text.toStdString();
    }
}

TEST_F(SitePortAndRemovalTests, ThePortTextDecidesTheAddressPreviewAndWhetherThePortCanChange) {
    modelWith({nginx(), php()});
    const Project project = site("shop.test", 8080);
    WorkspaceModelTesting::setProjects(model(), {project});
    ChangeSitePortSheet sheet(model(), project, "8080");
    sheet.show();
    EXPECT_EQ(find<QLabel>(sheet, "CurrentPort")->text(), "Current port 8080");
    EXPECT_EQ(portField(sheet)->placeholderText(), "8080");
    EXPECT_EQ(portField(sheet)->accessibleName(), "New site port");

    struct Case {
        QString text;
        std::optional<QString> address;
        bool enabled;
    };
    const std::vector<Case> cases{
        {"8080", "http://shop.test:8080/", false},
        {" 8081 ", "http://shop.test:8081/", true},
        {"\t8081", "http://shop.test:8081/", true},
        {"+8081", "http://shop.test:8081/", true},
        {"80a", std::nullopt, false},
        {"", std::nullopt, false},
        {"99999999999999999999", std::nullopt, false},
        {"0", std::nullopt, false},
        {"65536", std::nullopt, false},
        {"1", "http://shop.test:1/", true},
        {"443", "http://shop.test:443/", true},
        {"65535", "http://shop.test:65535/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        typePort(sheet, c.text);
        EXPECT_FALSE(sheet.showsPort80Page());
        EXPECT_EQ(address(sheet), c.address);
        EXPECT_EQ(button(sheet, "ChangePort")->isEnabled(), c.enabled);
    }
    typePort(sheet, "8081");
    screenshot(sheet, "change-port.png");
}

TEST_F(SitePortAndRemovalTests, TypingEightySwapsToThePort80PageAndBackRestoresTheStoredPort) {
    modelWith({nginx(), php()});
    const Project copy = site("shop.test", 8080);
    // The registration moved on since the sheet was opened: the stored port rules.
    Project stored = copy;
    stored.httpPort = 8081;
    WorkspaceModelTesting::setProjects(model(), {stored});
    // The port 80 page reads the forwarder's state as it appears.
    facade->helperStateCalls.answer(
        BundledDaemonState::unavailable("Open the team-signed copy of Kestrow to enable this helper."));
    ChangeSitePortSheet sheet(model(), copy, "8080");
    sheet.show();
    EXPECT_EQ(find<QLabel>(sheet, "CurrentPort")->text(), "Current port 8081");
    EXPECT_TRUE(button(sheet, "ChangePort")->isEnabled());

    typePort(sheet, "80");
    ASSERT_TRUE(sheet.showsPort80Page());
    EXPECT_TRUE(sheet.port80Page()->isVisible());
    EXPECT_FALSE(find(sheet, "PortForm")->isVisible());
    screenshot(sheet, "change-port-port80-page.png");

    // The page's first check holds its buttons until the helper's state is back.
    waitFor([&] { return button(*sheet.port80Page(), "Back")->isEnabled(); }, "the port 80 page's check");
    button(*sheet.port80Page(), "Back")->click();
    EXPECT_FALSE(sheet.showsPort80Page());
    EXPECT_TRUE(find(sheet, "PortForm")->isVisible());
    EXPECT_EQ(portField(sheet)->text(), "8081");
    EXPECT_FALSE(button(sheet, "ChangePort")->isEnabled());

    // A site already on 80 keeps the form: the address without a port, nothing to change.
    Project onEighty = copy;
    onEighty.httpPort = 80;
    WorkspaceModelTesting::setProjects(model(), {onEighty});
    ChangeSitePortSheet eighty(model(), onEighty, "80");
    EXPECT_FALSE(eighty.showsPort80Page());
    EXPECT_EQ(address(eighty), QString("http://shop.test/"));
    EXPECT_FALSE(button(eighty, "ChangePort")->isEnabled());
}

TEST_F(SitePortAndRemovalTests, ChangePortMovesTheStoredSiteAndShowsTheModelsFailure) {
    answerServices();
    modelWith({nginx(), php()});
    const Project copy = site("shop.test", 8080);
    Project stored = copy;
    stored.aliases = {"www.shop.test"};
    WorkspaceModelTesting::setProjects(model(), {stored});
    ChangeSitePortSheet sheet(model(), copy, "8080");
    sheet.show();
    typePort(sheet, "8082");
    button(sheet, "ChangePort")->click();
    auto call = facade->changePortCalls.next();
    EXPECT_EQ(call->argument<0>(), stored);
    EXPECT_EQ(call->argument<1>(), 8082);
    EXPECT_FALSE(find(sheet, "NewPort")->isEnabled());
    EXPECT_FALSE(button(sheet, "Cancel")->isEnabled());
    EXPECT_TRUE(sheet.dismissalBlocked());

    call->fail("This hostname or one of its aliases is already registered on port 8082.");
    waitUntilIdle();
    EXPECT_TRUE(shown(sheet, "PortChangeError"));
    EXPECT_EQ(find<NoticeRow>(sheet, "PortChangeError")->message(),
              "This hostname or one of its aliases is already registered on port 8082.");
    EXPECT_EQ(portField(sheet)->text(), "8082");
    EXPECT_TRUE(button(sheet, "ChangePort")->isEnabled());
    screenshot(sheet, "change-port-failed.png");
}

TEST_F(SitePortAndRemovalTests, TheRemovalButtonsFollowTheSitesNginxAndAFailedRemoval) {
    answerServices();
    const Project project = site("shop.test", 18080);
    struct Case {
        const char* name;
        bool serverAvailable, failedRemoval;
        bool registrationOnly, removeSite, hint;
        const char* file;
    };
    const std::vector<Case> cases{
        {"Nginx present", true, false, false, true, false, "remove-site.png"},
        {"Nginx present, removal failed", true, true, true, true, true, "remove-site-failed.png"},
        {"Nginx gone", false, false, true, false, false, "remove-site-nginx-unavailable.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modelWith(c.serverAvailable ? std::vector<Installation>{nginx(), php()} : std::vector<Installation>{php()});
        WorkspaceModelTesting::setProjects(model(), {project});
        RemoveSiteSheet sheet(model(), project);
        sheet.show();
        if (c.failedRemoval) {
            facade->removeSiteCalls.answer([](auto&&...) -> std::optional<ConfigurationRecovery> {
                throw FenmarlError("nginx: configuration test failed.");
            });
            button(sheet, "RemoveSite")->click();
            waitUntilIdle();
            EXPECT_EQ(find<NoticeRow>(sheet, "RemovalError")->message(), "nginx: configuration test failed.");
        }
        EXPECT_EQ(sheet.serverAvailable(), c.serverAvailable);
        EXPECT_EQ(shown(sheet, "RemoveRegistrationOnly"), c.registrationOnly);
        EXPECT_EQ(shown(sheet, "RemoveSite"), c.removeSite);
        EXPECT_EQ(shown(sheet, "RemovalError"), c.failedRemoval);
        EXPECT_EQ(shown(sheet, "RegistrationOnlyHint"), c.hint);
        EXPECT_EQ(find<QLabel>(sheet, "SiteAddress")->text(), "shop.test:18080");
        EXPECT_EQ(
            find<QLabel>(sheet, "Consequence")->text().startsWith("The selected Nginx installation is unavailable."),
            !c.serverAvailable);
        screenshot(sheet, c.file);
    }

    // The registration-only removal goes through the model and never asks Nginx.
    modelWith({php()});
    WorkspaceModelTesting::setProjects(model(), {project});
    store.addProject(project, false);
    RemoveSiteSheet sheet(model(), project);
    button(sheet, "RemoveRegistrationOnly")->click();
    waitUntilIdle();
    EXPECT_EQ(model().status(), "Removed the registration for shop.test.");
    EXPECT_TRUE(model().preferences().projects.empty());
}

class SiteSheetGateTest : public SitePortAndRemovalTests, public ::testing::WithParamInterface<ChangeGateCase> {};

// Changing the port and both removals change the registration: with unreadable preferences or as
// root they show disabled, where before they looked usable and silently did nothing.
TEST_P(SiteSheetGateTest, ChangePortAndBothRemovalsFollowTheChangingRule) {
    const ChangeGateCase gate = GetParam();
    preparePreferences(store, gate);
    modelWith({nginx(), php()}, gate.user);
    ASSERT_EQ(model().stateIssue().has_value(), gate.unreadablePreferences);
    const Project project = site("shop.test", 18080);
    WorkspaceModelTesting::setProjects(model(), {project});

    ChangeSitePortSheet change(model(), project, "18080");
    change.show();
    typePort(change, "8081");
    EXPECT_EQ(button(change, "ChangePort")->isEnabled(), gate.changesPermitted());
    screenshot(change, QStringLiteral("change-port-%1.png").arg(QString::fromLatin1(gate.name)));
    paintAsWindow(change, ColorScheme::dark);
    screenshot(change, QStringLiteral("change-port-%1-dark.png").arg(QString::fromLatin1(gate.name)));

    // The registration-only removal shows after a failed removal or without the site's Nginx.
    for (bool serverAvailable : {true, false}) {
        SCOPED_TRACE(serverAvailable ? "Nginx present" : "Nginx gone");
        discover(serverAvailable ? std::vector<Installation>{nginx(), php()} : std::vector<Installation>{php()});
        RemoveSiteSheet removal(model(), project);
        removal.show();
        const char* shownButton = serverAvailable ? "RemoveSite" : "RemoveRegistrationOnly";
        ASSERT_TRUE(shown(removal, shownButton));
        EXPECT_EQ(button(removal, shownButton)->isEnabled(), gate.changesPermitted());
        if (serverAvailable) {
            screenshot(removal, QStringLiteral("remove-site-%1.png").arg(QString::fromLatin1(gate.name)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Gates, SiteSheetGateTest, ::testing::ValuesIn(changeGateCases()), changeGateName);

} // namespace
} // namespace fenmarl::testing
