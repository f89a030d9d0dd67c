// The port 80 page over the model on the scripted facade: what it offers for each helper state, the
// move to 8080 through the model, enabling the forwarder, the hand-over to the hostname sheet, and
// the page's busy rules.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "FenmarlWorks/Port80SetupView/Port80SetupView.hpp"
#include "FenmarlWorks/Port80SetupView/Port80Texts.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "InspectorAndSheets/SiteSheets/SiteSheetFixture.hpp"
#include "Model/ChangeGateCases.hpp"

namespace fenmarl::testing {
namespace {

using Kind = BundledDaemonState::Kind;

// Shows the port 80 page in a dialog, over a model whose facade gives scripted answers, and reads
// back the visible texts, the buttons and the number of facade calls. A test stores a site,
// scripts the answers, opens the page and lets its checks settle before it asserts. A test that
// needs a check in flight leaves the route request unanswered and resolves it by hand. The fixture
// records what leaves the page, such as opened addresses and the way back, so nothing here reaches
// a browser.
BundledDaemonState daemon(Kind kind) {
    return BundledDaemonState::of(kind);
}

class Port80SetupViewTest : public SiteSheetFixture {
protected:
    // Addresses the page asked to open, in order; the hostname sheet's own opener does not record
    // here.
    std::vector<std::string> opened;
    // Read at the moment of the call, so a test can turn it to false after the page is built and
    // make the next opening fail.
    bool openAccepted = true;
    int backs = 0;

    // A model whose preferences file holds `stored`, the site the page is built for.
    void storeSite(const Project& stored) {
        // The file is saved before the model is made, so the model starts with the site instead of
        // being told of it later.
        Preferences preferences;
        preferences.projects = {stored};
        store.save(preferences);
        makeModel();
        discover({nginx(), php()});
    }

    // The callbacks capture the fixture, so the page must not outlive it. The hostname part gets a
    // wait that returns true at once, which keeps its checks free of real delays.
    Port80Seams seams() {
        return {
            .openURL = [this](const std::string& address) {
                opened.push_back(address);
                return openAccepted;
            },
            .hostname = {.wait = [](std::chrono::milliseconds, std::stop_token) { return true; },
                         .openURL = [](const std::string&) { return true; },
                         .askAdministrator = {}},
        };
    }

    // The page as the change-port sheet holds it: the sheet's whole content, shown, its first
    // check still running.
    void show(const Project& original) {
        // Replacing the sheet deletes an earlier one together with its page.
        sheet = std::make_unique<QDialog>();
        auto* layout = new QVBoxLayout(sheet.get());
        // Without margins the sheet can be exactly as wide as the page, which the controls test
        // compares.
        layout->setContentsMargins(0, 0, 0, 0);
        page = new Port80SetupView(model(), original, [this] { ++backs; }, *sheet, seams());
        // The layout hands the page to the sheet as a child, so the raw pointer in the fixture
        // owns nothing.
        layout->addWidget(page);
        sheet->show();
    }
    // The page shown, once its first check has ended.
    Port80SetupView& open(const Project& original) {
        show(original);
        // Leaving the checking state only means the helper has answered. The route and the
        // hostname may still be under way, so settling has to follow before the texts are read.
        waitFor([this] { return page->helper().kind != Kind::checking; }, "the page's first check");
        settle();
        return *page;
    }
    // Events are processed once more after the checks end, so that updates still queued for the
    // widgets are applied before a test looks at them.
    void settle() {
        waitFor([this] { return !page->checking(); }, "the page's checks");
        QApplication::processEvents();
    }

    // The visible button of the page with this text, none when no such button shows.
    QPushButton* visibleButton(const QString& text) const {
        // Visibility is asked relative to the page: a button inside a hidden group does not count,
        // while the state of the window around the page plays no part.
        for (QPushButton* each : page->findChildren<QPushButton*>()) {
            if (each->text() == text && each->isVisibleTo(page)) {
                return each;
            }
        }
        return nullptr;
    }
    // The texts come in the order in which the child buttons are found, and the tests compare that
    // order too, so rearranging the buttons can fail a case.
    std::vector<QString> visibleControlButtons() const {
        std::vector<QString> texts;
        for (QPushButton* each : page->findChild<QWidget*>("Port80Controls")->findChildren<QPushButton*>()) {
            if (each->isVisibleTo(page)) {
                texts.push_back(each->text());
            }
        }
        return texts;
    }
    // A missing widget and a hidden one both give an empty string, so an expected "" means that
    // nothing is shown under that name. The name must belong to a notice row or a label, because
    // the last line takes whatever is not a notice as a label.
    QString shownText(const char* name) const {
        auto* widget = page->findChild<QWidget*>(name);
        if (widget == nullptr || !widget->isVisibleTo(page)) {
            return {};
        }
        if (auto* notice = qobject_cast<NoticeRow*>(widget)) {
            return notice->message();
        }
        return qobject_cast<QLabel*>(widget)->text();
    }
    // Scripts the three answers a full check can ask for. A mapping of nullopt stands for a lookup
    // that throws, which differs from a lookup that answers unmapped.
    void answerChecks(BundledDaemonState helper, bool routes, std::optional<LocalHostnameStatus> mapping) {
        facade->helperStateCalls.answer(helper);
        facade->routesProjectCalls.answer(routes);
        if (mapping) {
            facade->hostnameStatusCalls.answer(*mapping);
        } else {
            facade->hostnameStatusCalls.answer(
                [](const Project&) -> LocalHostnameStatus { throw FenmarlError("Check system resolution for x"); });
        }
    }

    // Declared after the fields the page's callbacks use. Members are destroyed in reverse order,
    // so the sheet and its page go before the list of addresses and the counter.
    std::unique_ptr<QDialog> sheet;
    // Dangles once the sheet is reset, until the next page is shown; it must not be used in
    // between.
    Port80SetupView* page = nullptr;
};

TEST_F(Port80SetupViewTest, ControlsFollowTheHelperThePortAndTheChecks) {
    // One row gives the scripted answers first and then what the page must show for them.
    struct Case {
        const char* name;
        BundledDaemonState helper;
        int port;
        bool routes;
        std::optional<LocalHostnameStatus> mapping;
        QString message;     // the body text of the controls
        QString notice;      // the helper's or the route's notice
        std::vector<QString> buttons;
        // Whether Open Site shows; it is looked up on the whole page, separately from the buttons
        // of the controls.
        bool openSite;
        int routeChecks;     // requests through port 80
    };
    const QString move = "This site currently uses port 18080. Move it to 8080 to use the port 80 helper.";
    // The rows follow the order of the decisions. A site on 18080 is offered the move even when
    // the helper is ready, with 0 requests through port 80. On 8080 the helper's state comes next,
    // and only a ready helper leads to 1 request. If that fails, the page reports no response; if
    // it succeeds, the mapping decides between verified and the hostname step. Unmapped, conflict
    // and a failed lookup all end in that same step.
    const std::vector<Case> cases{
        {"unavailable",
         BundledDaemonState::unavailable("Open the team-signed copy of Kestrow to enable this helper."),
         8080,
         true,
         LocalHostnameStatus::mapped(),
         "",
         "Open the team-signed copy of Kestrow to enable this helper.",
         {},
         false,
         0},
        {"unregistered elsewhere",
         daemon(Kind::unregistered),
         18080,
         true,
         LocalHostnameStatus::mapped(),
         move,
         "",
         {"Move Site to 8080"},
         false,
         0},
        {"ready elsewhere",
         daemon(Kind::ready),
         18080,
         true,
         LocalHostnameStatus::mapped(),
         move,
         "",
         {"Move Site to 8080"},
         false,
         0},
        {"unregistered",
         daemon(Kind::unregistered),
         8080,
         true,
         LocalHostnameStatus::mapped(),
         "",
         "",
         {"Enable Port 80"},
         false,
         0},
        {"not discovered",
         daemon(Kind::notDiscovered),
         8080,
         true,
         LocalHostnameStatus::mapped(),
         "",
         "",
         {"Enable Port 80"},
         false,
         0},
        {"approval",
         daemon(Kind::approvalRequired),
         8080,
         true,
         LocalHostnameStatus::mapped(),
         "Allow Kestrow in Login Items, then check again.",
         "",
         {QString::fromUtf8("Open Login Items"), "Check Again"},
         false,
         0},
        {"not responding",
         daemon(Kind::ready),
         8080,
         false,
         LocalHostnameStatus::mapped(),
         "",
         QString::fromUtf8(port80NotResponding),
         {"Check Again"},
         false,
         1},
        {"verified",
         daemon(Kind::ready),
         8080,
         true,
         LocalHostnameStatus::mapped(),
         "",
         "The hostname and port 80 route are verified.",
         {"Check Again"},
         true,
         1},
        {"unmapped",
         daemon(Kind::ready),
         8080,
         true,
         LocalHostnameStatus::unmapped(),
         "Port 80 reaches this site. Set up its hostname so your browser can open it.",
         "",
         {"Set Up Hostname", "Check Again"},
         false,
         1},
        {"conflict",
         daemon(Kind::ready),
         8080,
         true,
         LocalHostnameStatus::conflict({"10.0.0.4"}),
         "Port 80 reaches this site. Set up its hostname so your browser can open it.",
         "",
         {"Set Up Hostname", "Check Again"},
         false,
         1},
        {"lookup failed",
         daemon(Kind::ready),
         8080,
         true,
         std::nullopt,
         "Port 80 reaches this site. Set up its hostname so your browser can open it.",
         "",
         {"Set Up Hostname", "Check Again"},
         false,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh facade for each row starts the call counts at zero, so a row's expected number
        // of route requests does not include those of earlier rows. It has to be in place before
        // the model is made.
        facade = std::make_shared<FakeWorkspaceFacade>();
        const Project shop = site("shop.test", c.port);
        storeSite(shop);
        // The answers come before the page opens, because showing it starts the first check.
        answerChecks(c.helper, c.routes, c.mapping);
        open(shop);
        EXPECT_EQ(page->helper(), c.helper);
        EXPECT_EQ(shownText("Port80Message"), c.message);
        // Joining the two notices checks both at once: the expected text fits only if the other
        // notice is hidden or empty.
        EXPECT_EQ(shownText("HelperUnavailable") + shownText("RouteNotice"), c.notice);
        EXPECT_EQ(visibleControlButtons(), c.buttons);
        EXPECT_EQ(visibleButton("Open Site") != nullptr, c.openSite);
        EXPECT_EQ(facade->routesProjectCalls.count(), c.routeChecks);
        EXPECT_EQ(shownText("Port80Address"), "http://shop.test/");
        // The helper that forwards is Kestrow's own, named so on this platform.
        QStringList labels;
        // Hidden labels are searched as well, so the sentence about the helper must exist in each
        // state, and the other wording must not even be present unseen.
        for (const QLabel* label : page->findChildren<QLabel*>()) {
            labels.push_back(label->text());
        }
        EXPECT_TRUE(labels.contains("Kestrow\u2019s helper forwards loopback port 80 to Nginx on port 8080 for all local "
                                    "sites using that listener."))
            << labels.join(" | ").toStdString();
        EXPECT_EQ(labels.filter("Debian helper"), QStringList());
        EXPECT_EQ(page->width(), Port80SetupView::pageWidth);
        EXPECT_EQ(sheet->width(), Port80SetupView::pageWidth);
        if (std::string(c.name) == "unmapped" || std::string(c.name) == "verified" ||
            std::string(c.name) == "ready elsewhere" || std::string(c.name) == "approval" ||
            std::string(c.name) == "unavailable" || std::string(c.name) == "not responding") {
            screenshot(*sheet, QStringLiteral("port80-%1.png").arg(QString(c.name).replace(' ', '-')));
        }
        // The sheet goes first because its page was built on the model that is destroyed next.
        sheet.reset();
        destroyModel();
    }
}

TEST_F(Port80SetupViewTest, MoveSiteTo8080ChangesThePortThroughTheModelAndChecksAgain) {
    const Project shop = site("shop.test", 18080);
    storeSite(shop);
    answerServices();
    answerChecks(daemon(Kind::ready), true, LocalHostnameStatus::mapped());
    std::vector<int> ports;
    // Takes the place of the real port change. Calling the commit function is what stores the new
    // port in the model; returning an empty recovery reports that nothing is left to repair.
    facade->changePortCalls.answer([&](const Project& project, int port, const NginxContext&, std::optional<int>,
                                       const FakeWorkspaceFacade::Reload&, const FakeWorkspaceFacade::Commit& save) {
        EXPECT_EQ(project.id, shop.id);
        ports.push_back(port);
        save();
        return std::optional<ConfigurationRecovery>();
    });
    open(shop);
    EXPECT_EQ(facade->routesProjectCalls.count(), 0) << "no check for a site elsewhere";

    visibleButton("Move Site to 8080")->click();
    // Two waits in this order: the model's change has to finish before the page can begin the
    // check that follows from it.
    waitUntilIdle();
    settle();
    // The list has exactly one entry, so a single click led to one change and not to a repeated
    // one.
    EXPECT_EQ(ports, std::vector<int>{8080});
    EXPECT_EQ(model().preferences().projects.at(0).httpPort, 8080);
    // The page must follow the model here: it was built with the site on 18080 and would otherwise
    // keep offering the move.
    EXPECT_EQ(page->site().httpPort, 8080);
    EXPECT_TRUE(sheet->isVisible()) << "the sheet stays open";
    // The new port leads straight into the checks, through port 80.
    EXPECT_EQ(facade->routesProjectCalls.count(), 1);
    EXPECT_EQ(shownText("RouteNotice"), "The hostname and port 80 route are verified.");
    EXPECT_NE(visibleButton("Open Site"), nullptr);
}

TEST_F(Port80SetupViewTest, AFailedMoveShowsTheModelsErrorUnlessThePageHasItsOwn) {
    const Project shop = site("shop.test", 18080);
    storeSite(shop);
    answerServices();
    answerChecks(daemon(Kind::ready), true, LocalHostnameStatus::mapped());
    // Throws without calling the commit function, so the stored port stays 18080 and only the
    // error reaches the page.
    facade->changePortCalls.answer([](const Project&, int, const NginxContext&, std::optional<int>,
                                      const FakeWorkspaceFacade::Reload&,
                                      const FakeWorkspaceFacade::Commit&) -> std::optional<ConfigurationRecovery> {
        throw FenmarlError("This hostname or one of its aliases is already registered on port 8080.");
    });
    open(shop);
    visibleButton("Move Site to 8080")->click();
    waitUntilIdle();
    EXPECT_EQ(shownText("Port80Error"), "This hostname or one of its aliases is already registered on port 8080.");
    EXPECT_EQ(page->site().httpPort, 18080);

    openAccepted = false;
    // Called directly, since the page offers no Open Site button for a site on 18080. The refused
    // opening gives the page an error of its own while the model's error is still there.
    page->openSite();
    EXPECT_EQ(shownText("Port80Error"), QString::fromUtf8("The system could not open the site URL."))
        << "the page's own error wins";
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(Port80SetupViewTest, EnableNeedsTheSiteOn8080AndNeverRegistersWithoutIt) {
    const Project shop = site("shop.test", 8080);
    storeSite(shop);
    facade->helperStateCalls.answer(daemon(Kind::unregistered));
    std::vector<int> routePorts;
    bool answersOn8080 = false;
    // Reads the flag at each call, so the same script first refuses and later accepts. The
    // recorded port shows which listener was asked.
    facade->routesProjectCalls.answer([&](const Project&, int port) {
        routePorts.push_back(port);
        return answersOn8080;
    });
    facade->registerHelperCalls.answer(daemon(Kind::approvalRequired));
    facade->hostnameStatusCalls.answer(LocalHostnameStatus::mapped());
    open(shop);

    visibleButton("Enable Port 80")->click();
    settle();
    // One request, to 8080 and not to 80. Enabling first asks Nginx itself, as the forwarder is
    // not running yet; the opening check asked nothing because the helper was unregistered.
    EXPECT_EQ(routePorts, std::vector<int>{8080});
    // The failed request has to stop the page before registration, so the helper's state stays as
    // it was.
    EXPECT_EQ(facade->registerHelperCalls.count(), 0);
    EXPECT_EQ(page->helper(), daemon(Kind::unregistered));
    EXPECT_EQ(shownText("Port80Error"),
              "Start Nginx and apply the site configuration on port 8080 before enabling port 80.");
    screenshot(*sheet, "port80-start-nginx.png");
    // A later check keeps the error; only the next enable clears it.
    visibleButton("Check Again") == nullptr ? page->check() : visibleButton("Check Again")->click();
    settle();
    EXPECT_FALSE(shownText("Port80Error").isEmpty());

    // Nginx now answers, so the same button gets past the request and registers the helper once.
    answersOn8080 = true;
    visibleButton("Enable Port 80")->click();
    settle();
    EXPECT_EQ(facade->registerHelperCalls.count(), 1);
    EXPECT_EQ(page->helper(), daemon(Kind::approvalRequired));
    EXPECT_TRUE(shownText("Port80Error").isEmpty());
    // A successful opening must leave the error empty; the second click, with the opening made to
    // fail, must fill it.
    visibleButton(QString::fromUtf8("Open Login Items"))->click();
    EXPECT_EQ(loginItemsOpened, 1);
    EXPECT_TRUE(shownText("Port80Error").isEmpty());
    opensLoginItems = false;
    visibleButton(QString::fromUtf8("Open Login Items"))->click();
    EXPECT_EQ(shownText("Port80Error"), QString::fromUtf8("Login Items could not be opened."));

    // Approved in System Settings: returning to the application checks again by itself.
    facade->helperStateCalls.answer(daemon(Kind::ready));
    // Sends the signal Qt gives when the application becomes active. No button is pressed, so the
    // change to ready can come only from the page listening to it.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    settle();
    EXPECT_EQ(page->helper(), daemon(Kind::ready));
}

// Adds the gate cases to the page's fixture, so the helpers above serve the parameterized test
// too.
class Port80SetupGateTest : public Port80SetupViewTest, public ::testing::WithParamInterface<ChangeGateCase> {};

// Registering the forwarder changes the system and nothing behind the page guards it again: with
// unreadable preferences or as root the button shows, disabled, and the page registers nothing.
TEST_P(Port80SetupGateTest, EnablePort80AndTheMoveFollowTheChangingRule) {
    const ChangeGateCase gate = GetParam();
    const Project shop = site("shop.test", 8080);
    // Written out instead of using storeSite, because the gate has to alter the saved preferences
    // before the model reads them, and the model needs the case's user.
    Preferences preferences;
    preferences.projects = {shop};
    store.save(preferences);
    preparePreferences(store, gate);
    makeModel(gate.user);
    discover({nginx(), php()});
    // Stops the case early if the preferences did not come out as it intends; the button checks
    // below would then prove nothing about the gate.
    ASSERT_EQ(model().stateIssue().has_value(), gate.unreadablePreferences);
    facade->helperStateCalls.answer(daemon(Kind::unregistered));
    facade->routesProjectCalls.answer(true);
    facade->registerHelperCalls.answer(daemon(Kind::approvalRequired));
    open(shop);

    QPushButton* enable = visibleButton("Enable Port 80");
    ASSERT_NE(enable, nullptr);
    EXPECT_EQ(enable->isEnabled(), gate.changesPermitted());
    // Calls the method itself, since a click on a disabled button does nothing. This tests the
    // page's own guard as well as the button: 1 registration when changes are permitted, 0 when
    // not.
    page->enable();
    settle();
    EXPECT_EQ(facade->registerHelperCalls.count(), gate.changesPermitted() ? 1 : 0);
    screenshot(*sheet, QStringLiteral("port80-enable-%1.png").arg(QString::fromLatin1(gate.name)));

    // A site elsewhere is offered the move, under the same rule.
    page = nullptr;
    // The model stays; only the sheet is replaced, so the second page stands under the same gate
    // as the first.
    sheet.reset();
    const Project elsewhere = site("shop.test", 18080);
    open(elsewhere);
    ASSERT_NE(visibleButton("Move Site to 8080"), nullptr);
    EXPECT_EQ(visibleButton("Move Site to 8080")->isEnabled(), gate.changesPermitted());
}

// Runs the test above once for each gate case, named after the case.
INSTANTIATE_TEST_SUITE_P(Gates, Port80SetupGateTest, ::testing::ValuesIn(changeGateCases()), changeGateName);

TEST_F(Port80SetupViewTest, ARefusedRegistrationShowsItsSentenceAndTheStateReadAfterwards) {
    const Project shop = site("shop.test", 8080);
    storeSite(shop);
    facade->helperStateCalls.answer(daemon(Kind::unregistered));
    facade->routesProjectCalls.answer(true);
    // The parameter hides the helper function of the same name inside this lambda, so daemon there
    // is the service asked for, which must be the http one.
    facade->registerHelperCalls.answer([](BundledDaemon daemon) -> BundledDaemonState {
        EXPECT_EQ(daemon, BundledDaemon::http);
        throw FenmarlError("macOS could not register the helper. Operation not permitted (SMAppServiceErrorDomain 1).");
    });
    open(shop);
    visibleButton("Enable Port 80")->click();
    settle();
    EXPECT_EQ(shownText("Port80Error"),
              "macOS could not register the helper. Operation not permitted (SMAppServiceErrorDomain 1).");
    // The scripted state is still unregistered, so after the error the page must offer Enable Port
    // 80 again and not remain in a half-registered state.
    EXPECT_EQ(page->helper(), daemon(Kind::unregistered));
    EXPECT_NE(visibleButton("Enable Port 80"), nullptr);
}

TEST_F(Port80SetupViewTest, WhileBusyEverythingIsDisabledAndEscapeKeepsTheSheet) {
    const Project shop = site("shop.test", 18080);
    storeSite(shop);
    answerChecks(daemon(Kind::ready), true, LocalHostnameStatus::mapped());
    open(shop);
    // Keeps an operation of the model running until release() below. The page has no check of its
    // own in flight by now, so its busy state comes from the model.
    holdOperation("Refreshing services");
    EXPECT_TRUE(page->busy());
    EXPECT_FALSE(page->findChild<QWidget*>("Port80Controls")->isEnabled());
    EXPECT_FALSE(page->findChild<QWidget*>("Port80Buttons")->isEnabled());
    EXPECT_TRUE(page->findChild<QWidget*>("Port80Progress")->isVisibleTo(page));
    // Escape and close() are tried one after the other, because they reach the dialog by different
    // ways and both must be held back.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    sheet->close();
    EXPECT_TRUE(sheet->isVisible());
    screenshot(*sheet, "port80-busy.png");
    paintAsWindow(*sheet, ColorScheme::dark);
    screenshot(*sheet, "port80-busy-dark.png");
    release();

    EXPECT_FALSE(page->busy());
    EXPECT_FALSE(page->findChild<QWidget*>("Port80Progress")->isVisibleTo(page));
    // The same key that was ignored before now closes the sheet, which shows that the block ends
    // with the operation.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(Port80SetupViewTest, ChecksInFlightShowTheNotYetRespondingNoticeAndTakeNoSecondTurn) {
    const Project shop = site("shop.test", 8080);
    storeSite(shop);
    facade->helperStateCalls.answer(daemon(Kind::ready));
    facade->hostnameStatusCalls.answer(LocalHostnameStatus::mapped());
    // Uses show() and not open(), which would wait for the very check this test wants to keep
    // unfinished.
    show(shop);
    // The route has no scripted answer, so the request stays pending and the check hangs at this
    // point until it is resolved below.
    auto route = facade->routesProjectCalls.next();
    EXPECT_EQ(route->argument<1>(), 80);
    QApplication::processEvents();
    EXPECT_TRUE(page->checking());
    // The helper is ready but the route is still unknown, and until it is confirmed the page shows
    // the same notice as for a failed route.
    EXPECT_EQ(shownText("RouteNotice"), QString::fromUtf8(port80NotResponding));
    EXPECT_TRUE(page->findChild<QWidget*>("Port80Progress")->isVisibleTo(page));
    // Asks twice during the running check, once directly and once by activating the application.
    // Both requests must be dropped and not queued, so the helper's state is read only once.
    page->check();
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    route->resolve(true);
    settle();
    EXPECT_EQ(facade->helperStateCalls.count(), 1) << "a check asked meanwhile is dropped";
    EXPECT_EQ(facade->routesProjectCalls.count(), 1);
    EXPECT_EQ(shownText("RouteNotice"), "The hostname and port 80 route are verified.");
}

TEST_F(Port80SetupViewTest, APortChangeDuringACheckIsCheckedWhenThatCheckEnds) {
    const Project shop = site("shop.test", 8080);
    storeSite(shop);
    facade->helperStateCalls.answer(daemon(Kind::ready));
    facade->hostnameStatusCalls.answer(LocalHostnameStatus::mapped());
    show(shop);
    auto route = facade->routesProjectCalls.next();
    Project moved = shop;
    moved.httpPort = 18080;
    // Changes the port in the model while the route request is pending. The count of 1 right after
    // it shows that the running check is not interrupted or doubled.
    WorkspaceModelTesting::setProjects(model(), {moved});
    EXPECT_EQ(facade->helperStateCalls.count(), 1);
    route->resolve(true);
    settle();
    // Unlike a plain request for a check, a changed port is remembered. The late success for the
    // old port must not be shown as the result for 18080, where the page offers the move.
    EXPECT_EQ(facade->helperStateCalls.count(), 2) << "the new port is checked once the old check ended";
    EXPECT_EQ(shownText("Port80Message"),
              "This site currently uses port 18080. Move it to 8080 to use the port 80 helper.");
}

TEST_F(Port80SetupViewTest, SetUpHostnameHandsThePort80AddressToTheHostnameSheetAndChecksWhenItCloses) {
    const Project shop = site("shop.test", 8080);
    storeSite(shop);
    answerChecks(daemon(Kind::ready), true, LocalHostnameStatus::unmapped());
    open(shop);
    // The count so far is kept as a base, so the test asks only for at least one more check and
    // does not depend on how many came before.
    const int checks = facade->helperStateCalls.count();
    visibleButton("Set Up Hostname")->click();
    HostnameSetupSheet* hostname = page->hostnameSheet();
    ASSERT_NE(hostname, nullptr);
    // The hostname sheet starts a check of its own; it has to end before the sheet is read and
    // closed.
    waitFor([&] { return !hostname->working(); }, "the hostname sheet's check");
    EXPECT_EQ(hostname->findChild<QLabel*>("SiteAddress")->text(), "http://shop.test/");
    hostname->reject();
    settle();
    // The page must let go of the closed sheet, so that a later click does not meet the old one.
    EXPECT_EQ(page->hostnameSheet(), nullptr);
    EXPECT_GT(facade->helperStateCalls.count(), checks) << "closing the hostname sheet checks again";
}

TEST_F(Port80SetupViewTest, OpenSiteOpensThePort80AddressAndClosesTheSheet) {
    const Project shop = site("shop.test", 8080);
    storeSite(shop);
    answerChecks(daemon(Kind::ready), true, LocalHostnameStatus::mapped());
    open(shop);
    visibleButton("Open Site")->click();
    // The address has no port in it: it goes through the forwarder on 80, the default for http,
    // although the site itself listens on 8080.
    EXPECT_EQ(opened, std::vector<std::string>{"http://shop.test/"});
    EXPECT_FALSE(sheet->isVisible());
    // Opening the site counts as finishing the sheet, so it ends as accepted and not as cancelled.
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

TEST_F(Port80SetupViewTest, BackReturnsToThePortFormAndARemovedSiteKeepsTheOriginal) {
    const Project shop = site("shop.test", 18080);
    storeSite(shop);
    answerChecks(daemon(Kind::ready), true, LocalHostnameStatus::mapped());
    open(shop);
    // Removes the site from the model under the open page. With nothing left to look up, the page
    // falls back on the site it was built with and keeps its message.
    WorkspaceModelTesting::setProjects(model(), {});
    EXPECT_EQ(page->site(), shop);
    EXPECT_EQ(shownText("Port80Message"),
              "This site currently uses port 18080. Move it to 8080 to use the port 80 helper.");
    visibleButton("Back")->click();
    // Back only calls the function given to the page; changing to the port form is left to whoever
    // holds the page.
    EXPECT_EQ(backs, 1);
}

} // namespace
} // namespace fenmarl::testing
