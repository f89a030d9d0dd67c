// The ten sheets the frame presents from the model's properties: each opens when its property is
// set, writes it back when it closes by any means, closes when the model clears it, and is built
// anew for a held value of another identity; closing the add-site sheet reviews a just-registered site.
#include <QCoreApplication>
#include <QDialog>

#include <gtest/gtest.h>

#include "FenmarlCore/Configuration/HostnameStatus.hpp"
#include "FenmarlWorks/Helpers/BundledDaemon.hpp"
#include "FenmarlWorks/Workspace/Frame/SheetPresenter.hpp"
#include "FrameFixture.hpp"
#include "Model/ModelKegs.hpp"

namespace fenmarl::testing {
namespace {

class WorkspaceSheetTests : public FrameFixture {
protected:
    // The hostname sheet checks its helper and the name's mapping when it opens.
    WorkspaceSheetTests() {
        facade->helperStateCalls.answer(BundledDaemonState{.kind = BundledDaemonState::Kind::ready});
        facade->hostnameStatusCalls.answer(LocalHostnameStatus{});
    }

    static Project site(const std::string& hostname) {
        return Project::make("Shop", "/Users/me/Sites/shop", "/Users/me/Sites/shop/public", hostname, 18080,
                             "homebrew:php", "homebrew:nginx");
    }

    // Sets the sheet's property to a value of its kind.
    void present(SheetKind kind, const std::string& name = "shop.test") {
        const Project project = site(name);
        switch (kind) {
        case SheetKind::setup:
            model().setSetupSheet(true);
            return;
        case SheetKind::install:
            model().setInstallSheet(true);
            return;
        case SheetKind::project:
            model().setProjectSheet(true);
            return;
        case SheetKind::database:
            model().setDatabaseProject(project);
            return;
        case SheetKind::changePort:
            model().setChangingProjectPort(project);
            return;
        case SheetKind::removal:
            model().setRemovingProject(project);
            return;
        case SheetKind::https:
            model().setHttpsProject(project);
            return;
        case SheetKind::hostname:
            model().setHostnameProject(project);
            return;
        case SheetKind::configuration:
            model().setConfigurationProject(project);
            return;
        case SheetKind::review:
            model().setReview(Review{Review::RefreshMetadata{}});
            return;
        }
    }
    bool held(SheetKind kind) { return heldSubject(model(), kind).has_value(); }
};

TEST_F(WorkspaceSheetTests, EachPropertyOpensItsSheetAndEveryCloseWritesItBack) {
    makeModel();
    finishLaunch();
    Workspace& window = makeWorkspace();
    window.show();
    for (const SheetKind kind : allSheetKinds) {
        SCOPED_TRACE(sheetPropertyName(kind));
        EXPECT_EQ(window.sheets().sheet(kind), nullptr);

        // Closed by the sheet itself (Cancel, Escape, Done), once what it checks on opening is in.
        present(kind);
        QPointer<QDialog> sheet = window.sheets().sheet(kind);
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->parentWidget(), &window);
        // A sheet refuses to be dismissed while its opening check runs; asked again, it closes.
        waitFor(
            [&] {
                sheet->reject();
                return !held(kind);
            },
            "the sheet to close");
        EXPECT_FALSE(held(kind)) << "closing writes the property back";
        EXPECT_EQ(window.sheets().sheet(kind), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(sheet.isNull()) << "the closed sheet goes";

        // Closed by the model clearing the property.
        present(kind);
        sheet = window.sheets().sheet(kind);
        ASSERT_NE(sheet, nullptr);
        clearSheetProperty(model(), kind);
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(window.sheets().sheet(kind), nullptr);
        EXPECT_FALSE(held(kind));
    }
}

TEST_F(WorkspaceSheetTests, AnItemOfAnotherIdentityReplacesTheSheetAndTheSameOneKeepsIt) {
    makeModel();
    finishLaunch();
    Workspace& window = makeWorkspace();
    window.show();
    Project shop = site("shop.test");
    model().setRemovingProject(shop);
    QPointer<QDialog> first = window.sheets().sheet(SheetKind::removal);
    ASSERT_NE(first, nullptr);

    shop.httpPort = 18081;
    model().setRemovingProject(shop);
    EXPECT_EQ(window.sheets().sheet(SheetKind::removal), first.data()) << "same site, same sheet";

    model().setRemovingProject(site("blog.test"));
    QDialog* second = window.sheets().sheet(SheetKind::removal);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first.data());
    EXPECT_TRUE(second->isVisible());
    EXPECT_TRUE(model().removingProject().has_value()) << "the replaced sheet writes nothing back";
    EXPECT_EQ(model().removingProject()->hostname, "blog.test");
}

TEST_F(WorkspaceSheetTests, ClosingTheAddSiteSheetReviewsTheSiteRegisteredMeanwhile) {
    makeModel();
    finishLaunch();
    Workspace& window = makeWorkspace();
    window.show();

    // Cancelled: nothing opens.
    model().setProjectSheet(true);
    window.sheets().sheet(SheetKind::project)->reject();
    EXPECT_FALSE(model().projectSheet());
    EXPECT_FALSE(model().configurationProject().has_value());

    // A site registered while the sheet was open: its configuration review opens next.
    const Project shop = site("shop.test");
    model().setProjectSheet(true);
    model().setRegisteredSiteReview(shop);
    model().setProjectSheet(false);
    EXPECT_FALSE(model().registeredSiteReview().has_value()) << "the hold is taken";
    ASSERT_TRUE(model().configurationProject().has_value());
    EXPECT_EQ(model().configurationProject()->id, shop.id);
    EXPECT_NE(window.sheets().sheet(SheetKind::configuration), nullptr);
    waitUntilIdle();
}

TEST_F(WorkspaceSheetTests, ABusyModelLeavesTheRegisteredSitePendingButTakesTheHold) {
    makeModel();
    finishLaunch();
    Workspace& window = makeWorkspace();
    window.show();
    WorkspaceModelTesting::begin(model(), "Checking login shell", false, false, {}, {},
                                 [facade = facade](const OperationContext&) {
                                     return facade->diagnoseCLI(std::nullopt, std::nullopt).report();
                                 });
    model().setProjectSheet(true);
    model().setRegisteredSiteReview(site("shop.test"));
    window.sheets().sheet(SheetKind::project)->reject();
    EXPECT_FALSE(model().registeredSiteReview().has_value());
    EXPECT_FALSE(model().configurationProject().has_value());
    facade->diagnoseCLICalls.next()->resolve(CLIDiagnostic("php: /opt/homebrew/bin/php", true));
    waitUntilIdle();
}

// A sheet that refuses every dismissal of its own, as one does while a check runs.
class StubbornSheet : public QDialog {
public:
    using QDialog::QDialog;
    void reject() override {}
};

TEST_F(WorkspaceSheetTests, TheModelClearingThePropertyClosesEvenASheetThatRefusesToGo) {
    makeModel();
    finishLaunch();
    WorkspaceViews views = standardWorkspaceViews();
    views.sheets[SheetKind::hostname] = [](WorkspaceModel&, const SheetSubject&, QWidget* parent) -> QDialog* {
        return new StubbornSheet(parent);
    };
    Workspace window(model(), std::move(views));
    window.show();
    model().setHostnameProject(site("shop.test"));
    QPointer<QDialog> sheet = window.sheets().sheet(SheetKind::hostname);
    ASSERT_NE(sheet, nullptr);
    sheet->reject();
    EXPECT_TRUE(sheet->isVisible()) << "the sheet keeps itself open";
    EXPECT_TRUE(model().hostnameProject().has_value());
    model().setHostnameProject(std::nullopt);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(window.sheets().sheet(SheetKind::hostname), nullptr);
}

} // namespace
} // namespace fenmarl::testing
