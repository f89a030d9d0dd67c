// The platform's Login Items window, offscreen: the supervisor's waiting registrations as it prints
// them, and Allow through the credentials, the grant and the approval, each answered by a seam.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The tests drive a real LoginItemsWindow on Qt's event loop while the fixture's seams stand in
// for the supervisor, the credentials dialog and the authorization service. A listing text goes
// through parsePendingRegistrations into rows. A click on a row's button then asks for
// credentials, asks for a grant, sends the approval or removal under that grant and reads the list
// again. The seams answer from fixture fields and record their calls there, under one mutex shared
// with the worker thread, so a test has to settle the window before it checks what was recorded.
// Apart from the window, the parser and the escaping of shown text are tested on plain strings,
// and the lifeline is tested against real child processes.
extern char** environ;

#include "ApplicationLifeline.hpp"
#include "CredentialsDialog.hpp"
#include "LoginItemsTexts.hpp"
#include "LoginItemsWindow.hpp"
#include "PendingRegistrations.hpp"
#include "ShownText.hpp"

namespace fenmarl {
namespace {

// This text and hostnameRegistration below describe the same item, one as printed and one as
// parsed, so a change to either needs the same change in the other. The filing is 32 times 'a' and
// the digest 64 times '1', which makes it easy to see in a failure which item a value came from.
const std::string hostnameHelper = "system/fenmarl.workspace.manager.hostnames = {\n"
                                   "\tstate = awaiting approval\n"
                                   "\tprogram = /opt/kestrow/Applications/Kestrow.app/Contents/MacOS/"
                                   "FenmarlHostnameHelper\n"
                                   "\targuments = {\n"
                                   "\t\t/opt/kestrow/Applications/Kestrow.app/Contents/MacOS/FenmarlHostnameHelper\n"
                                   "\t}\n"
                                   "\tusername = root\n"
                                   "\tfiled by = alice (uid 1001)\n"
                                   "\tfiling = aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"
                                   "\tdigest = 1111111111111111111111111111111111111111111111111111111111111111\n"
                                   "}\n";
// Its arguments block is there but empty, which has to parse to an empty vector and show as "None"
// in the window, unlike a list holding one empty argument.
const std::string portForwarder = "system/fenmarl.workspace.manager.http = {\n"
                                  "\tstate = awaiting approval\n"
                                  "\tprogram = /opt/kestrow/Applications/Kestrow.app/Contents/MacOS/FenmarlHTTPHelper\n"
                                  "\targuments = {\n"
                                  "\t}\n"
                                  "\tusername = _www\n"
                                  "\tfiled by = bob (uid 1002)\n"
                                  "\tfiling = bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n"
                                  "\tdigest = 2222222222222222222222222222222222222222222222222222222222222222\n"
                                  "}\n";
// The hostname helper's label filed by a second account, beside alice's filing of it.
const std::string hostnameHelperByBob = "system/fenmarl.workspace.manager.hostnames = {\n"
                                        "\tstate = awaiting approval\n"
                                        "\tprogram = /home/bob/Applications/Kestrow.app/Contents/MacOS/"
                                        "FenmarlHostnameHelper\n"
                                        "\targuments = {\n"
                                        "\t}\n"
                                        "\tusername = root\n"
                                        "\tfiled by = bob (uid 1002)\n"
                                        "\tfiling = cccccccccccccccccccccccccccccccc\n"
                                        "\tdigest = 3333333333333333333333333333333333333333333333333333333333333333\n"
                                        "}\n";

// The parsed form drops the "system/" prefix and the state line. The number in "filed by" appears
// twice: inside the text as printed, and as filer, so "alice (uid 1001)" also gives 1001.
const PendingRegistration hostnameRegistration{
    .label = "fenmarl.workspace.manager.hostnames",
    .program = "/opt/kestrow/Applications/Kestrow.app/Contents/MacOS/FenmarlHostnameHelper",
    .arguments = {"/opt/kestrow/Applications/Kestrow.app/Contents/MacOS/FenmarlHostnameHelper"},
    .username = "root",
    .filedBy = "alice (uid 1001)",
    .filer = 1001,
    .filing = std::string(32, 'a'),
    .digest = std::string(64, '1'),
};
// This is the parsed form of portForwarder. It differs from the hostname item in every field, so a
// mix-up of rows, prompts or grants shows up in whichever value is compared.
const PendingRegistration forwarderRegistration{
    .label = "fenmarl.workspace.manager.http",
    .program = "/opt/kestrow/Applications/Kestrow.app/Contents/MacOS/FenmarlHTTPHelper",
    .arguments = {},
    .username = "_www",
    .filedBy = "bob (uid 1002)",
    .filer = 1002,
    .filing = std::string(32, 'b'),
    .digest = std::string(64, '2'),
};
// Only the label and username match hostnameRegistration. Filer, filing and digest differ, so code
// that finds an item by its label alone would pick the wrong one in the tests that list both.
const PendingRegistration hostnameRegistrationByBob{
    .label = "fenmarl.workspace.manager.hostnames",
    .program = "/home/bob/Applications/Kestrow.app/Contents/MacOS/FenmarlHostnameHelper",
    .arguments = {},
    .username = "root",
    .filedBy = "bob (uid 1002)",
    .filer = 1002,
    .filing = std::string(32, 'c'),
    .digest = std::string(64, '3'),
};

// Each case parses a whole listing and compares the complete vector, so order, number and every
// field count. Leaving a block out is silent: the last case holds seven blocks that each miss
// something and expects an empty result, not an error.
TEST(PendingRegistrations, ReadsEachWaitingBlockAsPrinted) {
    // The text is the supervisor's output and read is what has to come out of it. Fields that a
    // block does not print are expected empty, such as the username in the cases that have no
    // username line.
    const struct {
        const char* name;
        std::string text;
        std::vector<PendingRegistration> read;
    } cases[] = {
        {"nothing waiting", "", {}},
        {"two blocks in order", hostnameHelper + portForwarder, {hostnameRegistration, forwarderRegistration}},
        {"one label filed by two accounts, each its own block",
         hostnameHelper + hostnameHelperByBob,
         {hostnameRegistration, hostnameRegistrationByBob}},
        {"line ends of another system",
         "system/a = {\r\n\tprogram = /bin/a\r\n\tusername = root\r\n\tfiled by = c (uid 7)\r\n\tfiling = "
         "f\r\n\tdigest = "
         "d\r\n}\r\n",
         {{.label = "a",
           .program = "/bin/a",
           .arguments = {},
           .username = "root",
           .filedBy = "c (uid 7)",
           .filer = 7,
           .filing = "f",
           .digest = "d"}}},
        {"unknown lines and text between blocks ignored",
         "noise\nsystem/a = {\n\tcolour = blue\n\tprogram = /bin/a\nstray\n\tfiled by = 0 (uid 0)\n\tfiling = "
         "f\n\tdigest = d\n}\ntrailing\n",
         {{.label = "a",
           .program = "/bin/a",
           .arguments = {},
           .username = "",
           .filedBy = "0 (uid 0)",
           .filer = 0,
           .filing = "f",
           .digest = "d"}}},
        {"escaped values and an argument with spaces kept as printed",
         "system/a = {\n\tprogram = /bin/a\\nb\n\targuments = {\n\t\t-c\n\t\techo  one }\n\t\t}\n\t}\n\tfiled by = "
         "c (uid 7)\n\tfiling = f\n\tdigest = d\n}\n",
         {{.label = "a",
           .program = "/bin/a\\nb",
           .arguments = {"-c", "echo  one }", "}"},
           .username = "",
           .filedBy = "c (uid 7)",
           .filer = 7,
           .filing = "f",
           .digest = "d"}}},
        {"another state, no program, no label, no digest, no filing, no filer's uid, an unfinished block left out",
         "system/running = {\n\tstate = running\n\tprogram = /bin/r\n\tfiled by = c (uid 7)\n\tfiling = f\n\tdigest = "
         "d\n}\n"
         "system/undigested = {\n\tprogram = /bin/u\n\tfiled by = c (uid 7)\n\tfiling = f\n}\n"
         "system/unfiled = {\n\tprogram = /bin/u\n\tfiled by = c (uid 7)\n\tdigest = d\n}\n"
         "system/nobody = {\n\tprogram = /bin/u\n\tfiled by = c\n\tfiling = f\n\tdigest = d\n}\n"
         "system/bare = {\n\tusername = root\n}\n"
         "system/ = {\n\tprogram = /bin/n\n}\n"
         "system/cut = {\n\tprogram = /bin/c\n",
         {}},
    };
    // The loop goes on after a mismatch because EXPECT_EQ is not fatal, and the case name in the
    // message tells which listing failed.
    for (const auto& c : cases) {
        EXPECT_EQ(parsePendingRegistrations(c.text), c.read) << c.name;
    }
}

TEST(ShownText, EscapesWhatCouldMisleadAndKeepsTheRest) {
    const struct {
        const char* name;
        std::string value;
        QString shown;
    } cases[] = {
        {"plain text", "/opt/kestrow/Kestrow.app", QStringLiteral("/opt/kestrow/Kestrow.app")},
        {"letters of other scripts", "caf\u00e9 \u05e9\u05dc\u05d5\u05dd",
         QString::fromUtf8("caf\u00e9 \u05e9\u05dc\u05d5\u05dd")},
        {"a right-to-left override", "ppa.\u202ewortseK", QStringLiteral("ppa.\\u202ewortseK")},
        {"an isolate and a mark", "\u2067x\u2069\u200f", QStringLiteral("\\u2067x\\u2069\\u200f")},
        {"a zero-width space and a byte-order mark", "a\u200bb\ufeff", QStringLiteral("a\\u200bb\\ufeff")},
        {"controls and a line separator", "a\tb\u2028c\u0085", QStringLiteral("a\\u0009b\\u2028c\\u0085")},
        {"a tag character beyond the first plane", "x\U000e0041", QStringLiteral("x\\U000e0041")},
    };
    // The values go in as UTF-8 bytes and come out as a QString, so the comparison covers the
    // decoding as well as the escaping.
    for (const auto& c : cases) {
        EXPECT_EQ(shownText(c.value), c.shown) << c.name;
    }
}

// Pending layout requests are delivered first and the remaining events after them, so the picture
// shows the widget laid out with its present content. A picture is named by its caller and an
// equal name overwrites the earlier file, so each call site needs a name of its own.
void screenshot(QWidget& widget, const char* name) {
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    QDir().mkpath(QStringLiteral(FENMARL_SCREENSHOT_DIR));
    widget.grab().save(QStringLiteral(FENMARL_SCREENSHOT_DIR "/") + QString::fromLatin1(name) + QStringLiteral(".png"));
}

// GoogleTest builds a new fixture for each test, so the recording vectors start empty and the
// defaults below apply again. A test that opens several windows in a loop keeps one fixture
// throughout and has to clear the vectors it counts. The seams capture this, so a window must not
// outlive the fixture; the tests ensure that by holding it in a local variable.
class LoginItemsWindowTest : public ::testing::Test {
protected:
    // The worker thread reads these under the lock; the test sets them between requests.
    std::mutex mutex;
    // The next listing returns whatever this holds at that moment. Tests change it after the
    // window has read its first list to act out a supervisor that dropped an item, and the window
    // learns of it only when it reads again.
    SupervisorReply listing{.status = 0, .output = hostnameHelper + portForwarder, .error = ""};
    // A plain status converts to a GrantOutcome without a sentence. A test that needs the
    // service's own words builds the outcome from a status and a text.
    GrantOutcome grantStatus = AuthorizationStatus::success;
    SupervisorReply approval{.status = 0, .output = "", .error = ""};
    // These are the credentials the seam answers with. An empty optional stands for a user who
    // cancelled, which is different from credentials that the grant then denies.
    std::optional<AdministratorCredentials> typed =
        AdministratorCredentials{.account = "root-admin", .password = "s3cret"};

    // Atomic because the worker raises it before taking the mutex and a test reads it without the
    // mutex.
    std::atomic<int> listings = 0;
    // While set, a listing waits until it is cleared (and `listingReleased` notified).
    bool holdListings = false;
    // Used together with mutex and holdListings. Clearing the flag alone does not wake a listing
    // that already waits, so the notification has to follow it.
    std::condition_variable listingReleased;
    std::vector<std::string> asked;                                 // prompts of the credentials seam
    std::vector<std::string> granted;                               // prompts of the grant
    std::vector<AuthorizationRight> rights;                         // the rights asked for
    std::vector<std::optional<AdministratorCredentials>> confirmed; // what the grant's confirmation gave, twice
    // label, filing and grant of each request
    std::vector<std::tuple<std::string, std::string, AuthorizationExternalForm>> approved;
    // Kept apart from approved so a test can show that Decline took its own path and that nothing
    // was approved along the way.
    std::vector<std::tuple<std::string, std::string, AuthorizationExternalForm>> declined;
    SupervisorReply declining{.status = 0, .output = "", .error = ""};

    // Fills the form with a recognizable pattern, at * 7 + 1 cut to one byte: 1, 8, 15 and so on.
    // A form that was left zeroed or only partly copied on its way to the supervisor would not
    // compare equal. The result is the same at each call, so tests can call it again for the
    // expected value.
    static AuthorizationExternalForm grantForm() {
        AuthorizationExternalForm form{};
        for (std::size_t at = 0; at < form.size(); ++at) {
            form[at] = static_cast<unsigned char>(at * 7 + 1);
        }
        return form;
    }

    // With ownDialog the credentials seam stays empty and the window puts up its own
    // CredentialsDialog. Otherwise the seam answers from typed and no dialog appears. The other
    // four seams are the same in both cases.
    LoginItemsSeams seams(bool ownDialog = false) {
        LoginItemsSeams seams{
            .listPending =
                [this] {
                    // Counted before the wait, so a listing that is being held already shows in
                    // the count.
                    ++listings;
                    std::unique_lock lock(mutex);
                    // The wait gives up the mutex while it blocks, so the test can still change
                    // listing and holdListings. The reply is copied after the wait, so a held
                    // listing returns what the field holds on release, not what it held when the
                    // call began.
                    listingReleased.wait(lock, [this] { return !holdListings; });
                    return listing;
                },
            .withGrant =
                [this](const AuthorizationRight& right, const std::string& prompt,
                       AdministratorConfirmation& confirmation,
                       const std::function<void(const AuthorizationExternalForm&)>& use) {
                    // Asked twice on purpose: the tests expect the typed credentials from the
                    // first call and nothing from the second. Both calls are made before the mutex
                    // is taken.
                    auto first = confirmation.confirm(prompt);
                    auto second = confirmation.confirm(prompt);
                    GrantOutcome status;
                    {
                        // The lock covers only the recording and the copy of the outcome. It has
                        // to end before use is called below.
                        const std::lock_guard lock(mutex);
                        granted.push_back(prompt);
                        rights.push_back(right);
                        confirmed.push_back(first);
                        confirmed.push_back(second);
                        status = grantStatus;
                    }
                    // The callback gets a grant only on success, so with any other outcome neither
                    // approve nor decline can run. It leads to the approve or decline seam, which
                    // locks the same non-recursive mutex, so calling it with the lock still held
                    // would deadlock.
                    if (status.status == AuthorizationStatus::success) {
                        use(grantForm());
                    }
                    return status;
                },
            .approve =
                [this](const std::string& label, const std::string& filing, const AuthorizationExternalForm& grant) {
                    // The mutex covers both the record and the reply that is returned, so a test
                    // that changes approval under the lock cannot have it read halfway.
                    const std::lock_guard lock(mutex);
                    approved.emplace_back(label, filing, grant);
                    return approval;
                },
            .decline =
                [this](const std::string& label, const std::string& filing, const AuthorizationExternalForm& grant) {
                    // Answers from declining, not from approval, so a test can make one of the two
                    // actions fail without touching the other.
                    const std::lock_guard lock(mutex);
                    declined.emplace_back(label, filing, grant);
                    return declining;
                },
            .askCredentials = {},
        };
        if (!ownDialog) {
            // Answers before it returns, so a click goes straight on to the grant, or ends there
            // when typed is empty. The prompt is recorded first, so a cancelled request still
            // counts as asked.
            seams.askCredentials = [this](QWidget*, const std::string& prompt, LoginItemsSeams::Answer answer) {
                asked.push_back(prompt);
                answer(typed);
            };
        }
        return seams;
    }

    // Returns only after the first listing has been handled, so a caller can look at rows at once.
    // Anything the first listing should contain has to be set before this call; changes made later
    // are seen on the next read.
    std::unique_ptr<LoginItemsWindow> open(bool ownDialog = false) {
        auto window = std::make_unique<LoginItemsWindow>(seams(ownDialog));
        window->show();
        settle(*window);
        return window;
    }
    // qWaitFor runs the event loop while it polls, which lets the worker's results reach the
    // window, and it gives up after 10 seconds. The extra round of events lets posted work finish
    // before the test looks at widgets. ASSERT_TRUE needs a function returning void, which is why
    // this returns nothing.
    static void settle(const LoginItemsWindow& window) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.busy(); }, 10000));
        QApplication::processEvents();
    }
    // isVisibleTo leaves out labels that are hidden within the window, whatever the state of the
    // window itself. The texts come in the order in which the labels are found, and the tests
    // expect that to be the order of the listing.
    static std::vector<QString> shownLabels(QWidget& window, const char* name) {
        std::vector<QString> texts;
        for (QLabel* label : window.findChildren<QLabel*>(QString::fromLatin1(name))) {
            if (label->isVisibleTo(&window)) {
                texts.push_back(label->text());
            }
        }
        return texts;
    }
    // The text of each row's arguments box.
    static std::vector<QString> shownArguments(QWidget& window) {
        std::vector<QString> texts;
        for (QTextEdit* box : window.findChildren<QTextEdit*>(QStringLiteral("RegistrationArguments"))) {
            texts.push_back(box->toPlainText());
        }
        return texts;
    }
    // The buttons of the row of `filing`.
    static QPushButton* allowButton(QWidget& window, const std::string& filing) {
        return rowButton(window, filing, "Allow");
    }
    static QPushButton* declineButton(QWidget& window, const std::string& filing) {
        return rowButton(window, filing, "Decline");
    }
    // A row is found by its filing because two rows may carry the same label. The result is null
    // when no such row exists, which is how tests check that an item has left the list. Reading
    // the list can remove rows, so look a button up again after a read instead of keeping the
    // pointer.
    static QPushButton* rowButton(QWidget& window, const std::string& filing, const char* name) {
        auto* row = window.findChild<QWidget*>(QString::fromStdString("Registration-" + filing));
        return row ? row->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
    }
};

// One window goes through five states in a row: two items, one item, none, a listing that fails,
// and a listing that works again. The order matters, since each step also checks that what the
// previous state showed has gone.
TEST_F(LoginItemsWindowTest, ListsWhatWaitsWithProgramArgumentsAccountAndTheUserWhoFiledIt) {
    auto window = open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Login Items"));
    // The extra parentheses keep the comma between the two items from being read as a separator of
    // macro arguments.
    EXPECT_EQ(window->registrations(), (std::vector{hostnameRegistration, forwarderRegistration}));
    EXPECT_EQ(shownLabels(*window, "RegistrationLabel"),
              (std::vector<QString>{"fenmarl.workspace.manager.hostnames", "fenmarl.workspace.manager.http"}));
    EXPECT_EQ(shownLabels(*window, "RegistrationProgram"),
              (std::vector<QString>{"/opt/kestrow/Applications/Kestrow.app/Contents/MacOS/FenmarlHostnameHelper",
                                    "/opt/kestrow/Applications/Kestrow.app/Contents/MacOS/FenmarlHTTPHelper"}));
    // Arguments are numbered from 1 and set in quotes, one to a line. The item without arguments
    // shows "None" without a number or quotes, so it differs from an argument whose text is None.
    EXPECT_EQ(shownArguments(*window),
              (std::vector<QString>{"1  \"/opt/kestrow/Applications/Kestrow.app/Contents/MacOS/"
                                    "FenmarlHostnameHelper\"",
                                    "None"}));
    EXPECT_EQ(shownLabels(*window, "RegistrationAccount"), (std::vector<QString>{"root", "_www"}));
    EXPECT_EQ(shownLabels(*window, "RegistrationFiledBy"),
              (std::vector<QString>{"alice (uid 1001)", "bob (uid 1002)"}));
    EXPECT_EQ(shownLabels(*window, "RegistrationFiling"), (std::vector<QString>{QString(32, 'a'), QString(32, 'b')}));
    // What the supervisor printed is shown as it is, never as markup.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // The name prefix picks out the labels that carry the supervisor's values and leaves the
        // window's own labels free to use another text format.
        if (label->objectName().startsWith(QStringLiteral("Registration"))) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    EXPECT_FALSE(window->findChild<QLabel*>("NothingWaiting")->isVisibleTo(window.get()));
    EXPECT_TRUE(window->message().isEmpty());
    screenshot(*window, "login-items-waiting");

    // Read again on Refresh and whenever the window is activated; gone from the list, gone from the window.
    {
        const std::lock_guard lock(mutex);
        listing.output = portForwarder;
    }
    // Taken after the first listing. One click on Refresh and one activation have to add exactly
    // two, so a trigger that reads the list twice fails as surely as one that does not read it.
    const int before = listings;
    QTest::mouseClick(window->findChild<QPushButton*>("Refresh"), Qt::LeftButton);
    settle(*window);
    EXPECT_EQ(window->registrations(), std::vector{forwarderRegistration});
    EXPECT_EQ(allowButton(*window, hostnameRegistration.filing), nullptr);
    {
        const std::lock_guard lock(mutex);
        listing.output = "";
    }
    // The event is sent directly, so the test does not depend on the platform activating the
    // window. sendEvent returns after the window has handled it, and settle then waits for the
    // read that it started.
    QEvent activation(QEvent::WindowActivate);
    QApplication::sendEvent(window.get(), &activation);
    settle(*window);
    EXPECT_EQ(listings, before + 2);
    EXPECT_TRUE(window->registrations().empty());
    EXPECT_TRUE(window->findChild<QLabel*>("NothingWaiting")->isVisibleTo(window.get()));
    EXPECT_EQ(window->findChild<QLabel*>("NothingWaiting")->text(),
              QStringLiteral("No items are waiting for approval."));
    screenshot(*window, "login-items-nothing-waiting");

    // A supervisor that cannot be asked says so, and nothing claims that nothing waits, until a
    // listing works again.
    {
        const std::lock_guard lock(mutex);
        // The error ends in a newline, while the message expected below ends without one and has
        // the window's own sentence on a line before it.
        listing = {.status = 75, .output = "", .error = "could not reach the service supervisor at /r/launchd.sock\n"};
    }
    window->refresh();
    settle(*window);
    EXPECT_EQ(window->message(),
              QStringLiteral(
                  "The waiting items could not be read.\ncould not reach the service supervisor at /r/launchd.sock"));
    // An empty listing and a failed one both leave no rows to show, so the label has to depend on
    // the result of the read and not just on the number of rows.
    EXPECT_FALSE(window->findChild<QLabel*>("NothingWaiting")->isVisibleTo(window.get()));
    screenshot(*window, "login-items-no-supervisor");
    {
        const std::lock_guard lock(mutex);
        listing = {.status = 0, .output = hostnameHelper, .error = ""};
    }
    // A successful read has to clear the earlier error, or the window would show a stale failure
    // above a valid list.
    window->refresh();
    settle(*window);
    EXPECT_TRUE(window->message().isEmpty());
}

TEST_F(LoginItemsWindowTest, AllowAsksForCredentialsThenApprovesThatItemUnderTheGrantFromThisProcess) {
    auto window = open();
    {
        // Changed after the window has read its list: the window still shows both items, and only
        // the read that follows the approval finds the hostname item gone.
        const std::lock_guard lock(mutex);
        listing.output = portForwarder;
    }
    QPushButton* allow = allowButton(*window, hostnameRegistration.filing);
    ASSERT_NE(allow, nullptr);
    QTest::mouseClick(allow, Qt::LeftButton);
    settle(*window);

    // The prompt names filer, filing, account and digest, which ties the password to one
    // particular request. The digest's 64 characters appear in four groups of 16 to make them
    // readable.
    const std::string prompt = "Allow fenmarl.workspace.manager.hostnames, requested by alice (uid 1001) (filing "
                               "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa), to run in the background as root. This approves "
                               "only that request and its stored copy with the SHA-256 digest 1111111111111111 "
                               "1111111111111111 1111111111111111 1111111111111111.";
    EXPECT_EQ(asked, std::vector{prompt});
    ASSERT_EQ(granted, std::vector{prompt});
    // The grant is asked for that filing and its copy as listed, not for whatever waits under its label.
    EXPECT_EQ(rights, std::vector{AuthorizationRight::approving("fenmarl.workspace.manager.hostnames",
                                                                std::string(64, '1'), {1001, std::string(32, 'a')})});
    // The typed credentials reach the authorization once.
    ASSERT_EQ(confirmed.size(), 2u);
    ASSERT_TRUE(confirmed[0]);
    EXPECT_EQ(confirmed[0]->account, "root-admin");
    EXPECT_EQ(confirmed[0]->password, "s3cret");
    EXPECT_FALSE(confirmed[1]);
    ASSERT_EQ(approved.size(), 1u);
    // The grant has to arrive byte for byte as the seam handed it out, along with the filing and
    // not just the label.
    EXPECT_EQ(approved[0], std::tuple("fenmarl.workspace.manager.hostnames", std::string(32, 'a'), grantForm()));
    EXPECT_EQ(window->message(), QStringLiteral("Allowed fenmarl.workspace.manager.hostnames, requested by alice (uid "
                                                "1001) (filing aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa)."));
    // Read again afterwards: the allowed item has left the list.
    EXPECT_EQ(window->registrations(), std::vector{forwarderRegistration});
    screenshot(*window, "login-items-allowed");
}

TEST_F(LoginItemsWindowTest, OneLabelFiledByTwoAccountsShowsBothAndAllowingOneLeavesTheOther) {
    {
        // Set before the window opens, so the first read already shows both filings of the one
        // label.
        const std::lock_guard lock(mutex);
        listing.output = hostnameHelper + hostnameHelperByBob;
    }
    auto window = open();
    EXPECT_EQ(window->registrations(), (std::vector{hostnameRegistration, hostnameRegistrationByBob}));
    EXPECT_EQ(shownLabels(*window, "RegistrationLabel"),
              (std::vector<QString>{"fenmarl.workspace.manager.hostnames", "fenmarl.workspace.manager.hostnames"}));
    EXPECT_EQ(shownLabels(*window, "RegistrationFiledBy"),
              (std::vector<QString>{"alice (uid 1001)", "bob (uid 1002)"}));
    EXPECT_EQ(shownLabels(*window, "RegistrationProgram"),
              (std::vector<QString>{"/opt/kestrow/Applications/Kestrow.app/Contents/MacOS/FenmarlHostnameHelper",
                                    "/home/bob/Applications/Kestrow.app/Contents/MacOS/FenmarlHostnameHelper"}));
    ASSERT_NE(allowButton(*window, hostnameRegistration.filing), nullptr);
    // Label and action are the same in both rows, so the accessible name carries the filer and the
    // filing as well. Without them a screen reader would present two identical buttons.
    EXPECT_EQ(allowButton(*window, hostnameRegistrationByBob.filing)->accessibleName(),
              QStringLiteral("Allow fenmarl.workspace.manager.hostnames, requested by bob (uid 1002) (filing "
                             "cccccccccccccccccccccccccccccccc)"));
    screenshot(*window, "login-items-one-label-two-filers");

    // Bob's filing is allowed under a grant for it alone; alice's stays for the administrator to decide.
    {
        const std::lock_guard lock(mutex);
        listing.output = hostnameHelper;
    }
    QTest::mouseClick(allowButton(*window, hostnameRegistrationByBob.filing), Qt::LeftButton);
    settle(*window);
    // All three parts of the right belong to bob's row: the digest of '3', uid 1002 and the filing
    // of 'c'. A lookup by label could have taken alice's values, since her row comes first.
    EXPECT_EQ(rights, std::vector{AuthorizationRight::approving("fenmarl.workspace.manager.hostnames",
                                                                std::string(64, '3'), {1002, std::string(32, 'c')})});
    ASSERT_EQ(approved.size(), 1u);
    EXPECT_EQ(approved[0], std::tuple("fenmarl.workspace.manager.hostnames", std::string(32, 'c'), grantForm()));
    EXPECT_EQ(window->message(), QStringLiteral("Allowed fenmarl.workspace.manager.hostnames, requested by bob (uid "
                                                "1002) (filing cccccccccccccccccccccccccccccccc)."));
    EXPECT_EQ(window->registrations(), std::vector{hostnameRegistration});
    EXPECT_EQ(shownLabels(*window, "RegistrationFiledBy"), std::vector<QString>{"alice (uid 1001)"});
    ASSERT_NE(allowButton(*window, hostnameRegistration.filing), nullptr);
    // The remaining row has to be usable after the request, not just present, so the administrator
    // can decide on it next.
    EXPECT_TRUE(allowButton(*window, hostnameRegistration.filing)->isEnabled());
    screenshot(*window, "login-items-one-filer-left");
}

// The cases stop at different points: cancelling ends before the grant, a denied or unavailable
// service ends before the approval, and the last kind fails in the supervisor's reply. In each of
// them the item stays in the list.
TEST_F(LoginItemsWindowTest, ARefusalShowsItsSentenceAndCancelAsksNothingFurther) {
    const struct {
        const char* name;
        std::optional<AdministratorCredentials> typed;
        AuthorizationStatus grant;
        SupervisorReply approval;
        // Whether the request gets as far as the approve seam. Where this is false the approval
        // reply in the case is not used.
        bool approves;
        QString message;
    } cases[] = {
        {"wrong password or no administrator",
         AdministratorCredentials{"alice", "wrong"},
         AuthorizationStatus::denied,
         {},
         false,
         "The administrator name or password was not accepted."},
        {"no authorization service",
         AdministratorCredentials{"root-admin", "s3cret"},
         AuthorizationStatus::unavailable,
         {},
         false,
         "The authorization service could not be reached."},
        {"the supervisor refuses",
         AdministratorCredentials{"root-admin", "s3cret"},
         AuthorizationStatus::success,
         {.status = 1, .output = "", .error = "The administrator grant was refused.\n"},
         true,
         "The administrator grant was refused."},
        {"the supervisor fails without a sentence",
         AdministratorCredentials{"root-admin", "s3cret"},
         AuthorizationStatus::success,
         {.status = 5, .output = "", .error = ""},
         true,
         "The item could not be allowed."},
        {"cancelled", std::nullopt, AuthorizationStatus::success, {}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before open(), while this loop has no window and so no request that could read them
        // halfway.
        typed = c.typed;
        grantStatus = c.grant;
        approval = c.approval;
        // The fixture is shared by all rounds, so without clearing, the counts below would include
        // the calls of earlier cases.
        granted.clear();
        approved.clear();
        auto window = open();
        QTest::mouseClick(allowButton(*window, forwarderRegistration.filing), Qt::LeftButton);
        settle(*window);
        // The optional counts as true when credentials were given, so a cancelled request must not
        // reach the authorization service at all, while a wrong password must reach it once.
        EXPECT_EQ(granted.size(), c.typed ? 1u : 0u);
        EXPECT_EQ(approved.size(), c.approves ? 1u : 0u);
        // The supervisor's own sentence is shown without its trailing newline when there is one.
        // With an empty error the window falls back to a general sentence, and cancelling shows no
        // message.
        EXPECT_EQ(window->message(), c.message);
        EXPECT_EQ(window->registrations().size(), 2u);
        if (c.grant == AuthorizationStatus::denied) {
            screenshot(*window, "login-items-declined");
        }
    }
}

// A bundle's helper whose values try to pass for the window's own text: arguments shaped like a
// row's lines, 40 empty ones, one of 600 characters, and a right-to-left override in a folder name
// (as a supervisor that escapes none of it would print them).
std::string hostileListing() {
    // Written as its three UTF-8 bytes, because this text stands for raw output in which the
    // character was not escaped.
    const std::string override = "\xe2\x80\xae"; // U+202E
    const std::string program = "/opt/lab/" + override + "ppa.wortseK/News.app/Contents/MacOS/FenmarlHostnameHelper";
    // The first five arguments are the program, three that copy the wording of a row's own lines,
    // and one that starts with the override character.
    std::string text =
        "system/fenmarl.workspace.manager.hostnames = {\n\tstate = awaiting approval\n\tprogram = " + program +
        "\n\targuments = {\n\t\t" + program +
        "\n\t\tRuns as: root\n\t\tRequested by: sec-other (uid 1004)\n\t\tFiling: " + std::string(32, 'f') + "\n\t\t" +
        override + "gnp.tset\n";
    // Each line holds only the two tabs of an argument's indentation, so it has to count as an
    // empty argument and not be skipped as a blank line.
    for (int i = 0; i < 40; ++i) {
        text += "\t\t\n";
    }
    text += "\t\t" + std::string(600, 'x') +
            "\n\t}\n\tusername = root\n\tfiled by = kestrow-test (uid 1001)\n\tfiling = " + std::string(32, 'a') +
            "\n\tdigest = " + std::string(64, '1') + "\n}\n";
    // A second, ordinary item follows, so the test can also check that a row below the hostile one
    // can be reached and used.
    return text + portForwarder;
}

TEST_F(LoginItemsWindowTest, HostileArgumentsCannotPassForTheWindowsOwnTextNorHideItsButtons) {
    listing.output = hostileListing();
    auto window = open();
    // Fatal, because the checks of position and width below mean something only at the size the
    // window opens with.
    ASSERT_EQ(window->size(), QSize(620, 440)) << "the window's first size";
    ASSERT_EQ(window->registrations().size(), 2u);
    screenshot(*window, "login-items-hostile-arguments");
    auto* list = window->findChild<QScrollArea*>("LoginItemsList");
    ASSERT_NE(list, nullptr);

    for (const std::string& filing : {std::string(32, 'a'), std::string(32, 'b')}) {
        SCOPED_TRACE(filing);
        auto* row = window->findChild<QWidget*>(QString::fromStdString("Registration-" + filing));
        ASSERT_NE(row, nullptr);
        // Scrolls by no more than the row needs, with no margin. If the row is too tall or too
        // wide for the viewport, its buttons end up outside and the checks below fail.
        list->ensureWidgetVisible(row, 0, 0);
        QApplication::processEvents();
        // Both this rectangle and the button's are expressed in window coordinates, since
        // contains() would be meaningless between rectangles with different origins.
        const QRect viewport(list->viewport()->mapTo(window.get(), QPoint(0, 0)), list->viewport()->size());
        // The row fits the list's width, and its buttons are in view beside who asked for it.
        EXPECT_LE(row->width(), list->viewport()->width());
        auto* filer = row->findChild<QLabel*>("RegistrationFiledBy");
        for (QPushButton* button : {allowButton(*window, filing), declineButton(*window, filing)}) {
            ASSERT_NE(button, nullptr);
            const QRect shown(button->mapTo(window.get(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(button->isVisible());
            EXPECT_TRUE(viewport.contains(shown)) << button->text().toStdString();
            // Measured within the row, so scrolling does not matter. A limit of 80 pixels keeps
            // the buttons next to the name of the filer instead of below a long block of
            // arguments.
            EXPECT_LT(std::abs(button->mapTo(row, QPoint(0, 0)).y() - filer->mapTo(row, QPoint(0, 0)).y()), 80);
        }
    }
    screenshot(*window, "login-items-hostile-arguments-second-row");

    // Each argument on a numbered line of its own, in quotes, the override escaped, nothing left out.
    const auto boxes = window->findChildren<QTextEdit*>("RegistrationArguments");
    // One box for each of the two rows, also for the item without arguments. The first belongs to
    // the hostile item, which is listed first.
    ASSERT_EQ(boxes.size(), 2) << "the arguments in a box of their own";
    const QTextEdit* arguments = boxes.front();
    // The plain text has no line breaks where the box merely wraps, so the argument of 600
    // characters still counts as one line.
    const QStringList lines = arguments->toPlainText().split(QLatin1Char('\n'));
    // 5 arguments at the start, 40 empty ones and the long one make 46. A smaller number would
    // mean that something was dropped, and a larger one that an argument spread over several
    // lines.
    ASSERT_EQ(lines.size(), 46);
    // The line at index n has to carry the number n + 1. The number and the quotes show that this
    // is an argument, although its words are those of the window's own account line.
    EXPECT_EQ(lines[1], QStringLiteral("2  \"Runs as: root\""));
    EXPECT_EQ(lines[2], QStringLiteral("3  \"Requested by: sec-other (uid 1004)\""));
    EXPECT_EQ(lines[4], QStringLiteral("5  \"\\u202egnp.tset\""));
    EXPECT_EQ(lines[5], QStringLiteral("6  \"\""));
    EXPECT_EQ(lines[45], QStringLiteral("46  \"") + QString(600, QLatin1Char('x')) + QStringLiteral("\""));
    // Room for at most six lines of text and 20 pixels more, although there are 46 lines. If the
    // box grew with its content it would push the next row and its buttons far down.
    EXPECT_LE(arguments->height(), 6 * arguments->fontMetrics().lineSpacing() + 20) << "the box keeps its size";
    // No text of the window holds the override itself, and the row's own lines are the window's.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QChar(0x202e))) << label->objectName().toStdString();
    }
    EXPECT_FALSE(arguments->toPlainText().contains(QChar(0x202e)));
    const QString program = shownLabels(*window, "RegistrationProgram").front();
    // The path is shown with the escape in its place, so the folder name reads in the order in
    // which it is stored.
    EXPECT_TRUE(program.startsWith(QStringLiteral("/opt/lab/\\u202eppa.wortseK/"))) << program.toStdString();
    EXPECT_EQ(shownLabels(*window, "RegistrationFiledBy"),
              (std::vector<QString>{"kestrow-test (uid 1001)", "bob (uid 1002)"}));
}

TEST_F(LoginItemsWindowTest, TheAuthorizationServicesRefusalShowsItsOwnSentence) {
    const std::string sentence = "Too many requests from this account are waiting. Try again in a moment.";
    // A refusal with its own sentence, unlike the plain statuses in the other tests, for which the
    // window supplies the words.
    grantStatus = GrantOutcome(AuthorizationStatus::refused, sentence);
    auto window = open();
    // Each click lists the registrations anew, so each button is looked up when it is clicked.
    for (const bool allow : {true, false}) {
        // The two rounds use different items and different actions, so both paths have to pass the
        // service's sentence on. Neither may change the list, which the size check below confirms
        // after each round.
        QTest::mouseClick(allow ? allowButton(*window, forwarderRegistration.filing)
                                : declineButton(*window, hostnameRegistration.filing),
                          Qt::LeftButton);
        settle(*window);
        EXPECT_EQ(window->message().toStdString(), sentence);
        EXPECT_TRUE(approved.empty());
        EXPECT_TRUE(declined.empty());
        EXPECT_EQ(window->registrations().size(), 2u);
    }
    screenshot(*window, "login-items-service-refused");
}

// The cancelling round comes first, so granted is still empty when it is checked there. The
// confirming round then has to leave exactly one grant's worth of records.
TEST_F(LoginItemsWindowTest, ItsDialogAsksForANameAndPasswordAndKeepsNoPassword) {
    auto window = open(true);
    for (const bool allowIt : {false, true}) {
        QTest::mouseClick(allowButton(*window, hostnameRegistration.filing), Qt::LeftButton);
        // A QPointer turns null when the dialog is destroyed. The dialog may go away after a
        // button is pressed, and a plain pointer would then dangle.
        QPointer<CredentialsDialog> dialog;
        // Waits until the dialog is visible and not only found, since typing and clicking are
        // meant for a dialog that is on the screen. The lookup is repeated because the dialog may
        // appear only after several rounds of events.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            dialog = window->findChild<CredentialsDialog*>();
            return dialog != nullptr && dialog->isVisible();
        }));
        EXPECT_TRUE(dialog->isModal());
        auto* account = dialog->findChild<QLineEdit*>("CredentialsAccount");
        QPointer<QLineEdit> password = dialog->findChild<QLineEdit*>("CredentialsPassword");
        // The name field starts with the account that runs the window. setText below replaces it,
        // whereas simulated typing could add to what is there.
        EXPECT_EQ(account->text().toStdString(), ownAccountName());
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        EXPECT_EQ(dialog->findChild<QLabel*>("CredentialsPrompt")->text(),
                  QStringLiteral("Allow fenmarl.workspace.manager.hostnames, requested by alice (uid 1001) (filing "
                                 "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa), to run in the background as root. This approves "
                                 "only that request and its stored copy with the SHA-256 digest 1111111111111111 "
                                 "1111111111111111 1111111111111111 1111111111111111."));
        account->setText(QStringLiteral("root-admin"));
        QTest::keyClicks(password, QStringLiteral("s3cret"));
        if (!allowIt) {
            QTest::mouseClick(dialog->findChild<QPushButton*>("CredentialsCancel"), Qt::LeftButton);
            // Checked right after the click, before any wait: the field has either been destroyed
            // with its dialog or been emptied. The null test has to come first, since the pointer
            // may already be null.
            EXPECT_TRUE(password == nullptr || password->text().isEmpty());
            settle(*window);
            EXPECT_TRUE(granted.empty());
            continue;
        }
        screenshot(*dialog, "login-items-credentials");
        EXPECT_EQ(dialog->findChild<QPushButton*>("CredentialsConfirm")->text(), QStringLiteral("Allow"));
        QTest::mouseClick(dialog->findChild<QPushButton*>("CredentialsConfirm"), Qt::LeftButton);
        EXPECT_TRUE(password == nullptr || password->text().isEmpty());
        settle(*window);
        // Two entries come from the one grant of this round. The cancelled round added none,
        // because it did not get as far as the grant.
        ASSERT_EQ(confirmed.size(), 2u);
        ASSERT_TRUE(confirmed[0]);
        EXPECT_EQ(confirmed[0]->account, "root-admin");
        EXPECT_EQ(confirmed[0]->password, "s3cret");
        EXPECT_EQ(approved.size(), 1u);
    }
}

// The window is read again whenever it is activated, and the click that activates it is the one
// that lands on Allow: that click, before, while or after the list is read, asks for credentials
// once and approves that item, and a list read meanwhile neither takes the button away nor
// replaces it.
TEST_F(LoginItemsWindowTest, OneAllowClickOnTheWindowItActivatesApprovesTheItem) {
    const std::string filing = hostnameRegistration.filing;
    // The flag changes under the lock and the notification comes after the lock has ended, so a
    // listing that wakes up can take the mutex at once.
    const auto holdListing = [&](bool hold) {
        {
            const std::lock_guard lock(mutex);
            holdListings = hold;
        }
        listingReleased.notify_all();
    };
    // Stands in for the activation that a real click on an inactive window causes before the
    // button sees it.
    const auto activate = [](QWidget& window) {
        QEvent activation(QEvent::WindowActivate);
        QApplication::sendEvent(&window, &activation);
    };
    // The clicks are stored as functions because the two cases differ in the order of their steps,
    // not just in their data.
    struct Case {
        const char* name;
        // Clicks Allow on the window as its activation reads the list.
        std::function<void(LoginItemsWindow&)> click;
    };
    const std::vector<Case> cases{
        {"activated, then clicked while the list is read",
         [&](LoginItemsWindow& window) {
             // Held before the activation, so the read is sure to be unfinished when the click
             // arrives. Without this a fast read could be over first and the case would test
             // nothing special.
             holdListing(true);
             activate(window);
             QPushButton* allow = allowButton(window, filing);
             ASSERT_NE(allow, nullptr);
             EXPECT_TRUE(allow->isEnabled()) << "reading the list leaves Allow as it was";
             QTest::mouseClick(allow, Qt::LeftButton);
             holdListing(false);
         }},
        {"pressed, activated and read, then released",
         [&](LoginItemsWindow& window) {
             // A QPointer, so that a button deleted by the read is noticed as null instead of
             // being used after its end.
             QPointer<QPushButton> allow = allowButton(window, filing);
             ASSERT_NE(allow, nullptr);
             // Press and release are sent separately with a complete read between them. Qt reports
             // a click only if the button that was pressed also gets the release, so a row rebuilt
             // in between would lose the click.
             QTest::mousePress(allow, Qt::LeftButton);
             activate(window);
             settle(window);
             ASSERT_FALSE(allow.isNull()) << "the list read meanwhile replaced the button that was pressed";
             QTest::mouseRelease(allow, Qt::LeftButton);
         }},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        {
            // Both cases start from the same two items and empty records, since they share one
            // fixture.
            const std::lock_guard lock(mutex);
            listing.output = hostnameHelper + portForwarder;
            asked.clear();
            approved.clear();
        }
        auto window = open();
        item.click(*window);
        {
            const std::lock_guard lock(mutex);
            listing.output = portForwarder;
        }
        // A click made while the list is being read may be carried out only after that read, so
        // the window can stop being busy and then become busy again. The events and the second
        // settle cover that later work.
        settle(*window);
        QApplication::processEvents();
        settle(*window);
        EXPECT_EQ(asked.size(), 1u) << "one click asks once";
        // The item's distance from the start of the vector is its index, which gives file names
        // ending in 0 and 1. This works only because the loop takes items by reference.
        screenshot(*window, ("login-items-one-allow-click-" + std::to_string(&item - cases.data())).c_str());
        // Declared after the window, so it is released before the window is destroyed at the end
        // of the round. The other way round, a worker that still needs the mutex could hold up the
        // window's destruction.
        const std::lock_guard lock(mutex);
        ASSERT_EQ(approved.size(), 1u);
        EXPECT_EQ(std::get<1>(approved[0]), filing);
    }
}

// Covers the lifetime of an answer: the dialog belongs to the window and ends with it, and nothing
// may then call back into the window that is gone.
TEST_F(LoginItemsWindowTest, AWindowClosedWhileItsDialogIsOpenReceivesNoAnswer) {
    auto window = open(true);
    QTest::mouseClick(allowButton(*window, hostnameRegistration.filing), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->findChild<CredentialsDialog*>() != nullptr; }));
    // Destroys the window while its dialog is still open. The events processed next would deliver
    // an answer that had been queued, and granted has to stay empty after them.
    window.reset();
    QApplication::processEvents();
    EXPECT_TRUE(granted.empty());
}

// The counterpart of the test for Allow. It declines twice so that the last item also goes and the
// window has to change to its empty state.
TEST_F(LoginItemsWindowTest, DeclineAsksForCredentialsThenRemovesThatItemUnderTheGrantUntilNothingWaits) {
    auto window = open();
    {
        // Prepared before the click for the read that follows it: once bob's item is declined,
        // only alice's is left.
        const std::lock_guard lock(mutex);
        listing.output = hostnameHelper;
    }
    QPushButton* decline = declineButton(*window, forwarderRegistration.filing);
    ASSERT_NE(decline, nullptr);
    EXPECT_EQ(decline->text(), QStringLiteral("Decline"));
    QTest::mouseClick(decline, Qt::LeftButton);
    settle(*window);

    const std::string prompt = "Decline fenmarl.workspace.manager.http, requested by bob (uid 1002) (filing "
                               "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb), and remove its request to run in the background. "
                               "This declines only that request and its stored copy with the SHA-256 digest "
                               "2222222222222222 2222222222222222 2222222222222222 2222222222222222.";
    EXPECT_EQ(asked, std::vector{prompt});
    ASSERT_EQ(granted, std::vector{prompt});
    // The grant is good only for declining the filing and copy shown.
    ASSERT_EQ(rights.size(), 1u);
    // The right is built by declining() from label, digest, uid and filing. Comparing it whole
    // shows that the window did not ask for a right to approve the same filing.
    EXPECT_EQ(rights[0], AuthorizationRight::declining(forwarderRegistration.label, std::string(64, '2'),
                                                       {1002, std::string(32, 'b')}));
    ASSERT_EQ(confirmed.size(), 2u);
    ASSERT_TRUE(confirmed[0]);
    EXPECT_EQ(confirmed[0]->password, "s3cret");
    EXPECT_FALSE(confirmed[1]) << "the typed credentials reach the authorization once";
    ASSERT_EQ(declined.size(), 1u);
    EXPECT_EQ(declined[0], std::tuple("fenmarl.workspace.manager.http", std::string(32, 'b'), grantForm()));
    EXPECT_TRUE(approved.empty()) << "Decline never approves";
    EXPECT_EQ(window->message(), QStringLiteral("Declined fenmarl.workspace.manager.http, requested by bob (uid 1002) "
                                                "(filing bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb): its request was removed."));
    // The list comes from a fresh read after the removal, which is why the item that was prepared
    // above is the one left.
    EXPECT_EQ(window->registrations(), std::vector{hostnameRegistration});
    screenshot(*window, "login-items-declined-one");

    // The last one declined, the window says that nothing waits any more.
    {
        const std::lock_guard lock(mutex);
        listing.output = "";
    }
    // Looked up now, because the rows have been read again since the first click.
    QTest::mouseClick(declineButton(*window, hostnameRegistration.filing), Qt::LeftButton);
    settle(*window);
    EXPECT_EQ(declined.size(), 2u);
    EXPECT_TRUE(window->registrations().empty());
    EXPECT_TRUE(window->findChild<QLabel*>("NothingWaiting")->isVisibleTo(window.get()));
    EXPECT_EQ(window->findChild<QLabel*>("NothingWaiting")->text(),
              QStringLiteral("No items are waiting for approval."));
    screenshot(*window, "login-items-all-declined");
}

// Runs the same ways of failing as the test for Allow, but through the decline seam and with the
// window's own wording for a failed removal.
TEST_F(LoginItemsWindowTest, ADeclineRefusedOrCancelledLeavesTheItemWaitingAndSaysWhy) {
    const struct {
        const char* name;
        std::optional<AdministratorCredentials> typed;
        AuthorizationStatus grant;
        SupervisorReply reply;
        // Whether the removal is sent to the supervisor. It is false where the request ends at the
        // credentials or at the grant.
        bool sent;
        QString message;
    } cases[] = {
        {"wrong password or no administrator",
         AdministratorCredentials{"alice", "wrong"},
         AuthorizationStatus::denied,
         {},
         false,
         "The administrator name or password was not accepted."},
        {"the supervisor refuses",
         AdministratorCredentials{"root-admin", "s3cret"},
         AuthorizationStatus::success,
         {.status = 1,
          .output = "",
          .error = "Could not decline service \"fenmarl.workspace.manager.http\": the "
                   "authorization service is unavailable.\n"},
         true,
         "Could not decline service \"fenmarl.workspace.manager.http\": the authorization service is unavailable."},
        {"the supervisor fails without a sentence",
         AdministratorCredentials{"root-admin", "s3cret"},
         AuthorizationStatus::success,
         {.status = 5, .output = "", .error = ""},
         true,
         "The item could not be declined."},
        {"cancelled", std::nullopt, AuthorizationStatus::success, {}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set while no window of this loop is open, and the counted records are cleared with them,
        // so each case stands alone.
        typed = c.typed;
        grantStatus = c.grant;
        declining = c.reply;
        granted.clear();
        declined.clear();
        auto window = open();
        QTest::mouseClick(declineButton(*window, forwarderRegistration.filing), Qt::LeftButton);
        settle(*window);
        EXPECT_EQ(granted.size(), c.typed ? 1u : 0u);
        EXPECT_EQ(declined.size(), c.sent ? 1u : 0u);
        // Never cleared in this test, because no round may add to it.
        EXPECT_TRUE(approved.empty());
        EXPECT_EQ(window->message(), c.message);
        EXPECT_EQ(window->registrations().size(), 2u);
    }
}

// The dialog serves both actions, so its prompt and the text of its confirm button have to follow
// the button that was clicked. Otherwise a user would confirm an "Allow" while removing an item.
TEST_F(LoginItemsWindowTest, ItsDialogNamesDeclineWhenDeclining) {
    auto window = open(true);
    QTest::mouseClick(declineButton(*window, hostnameRegistration.filing), Qt::LeftButton);
    QPointer<CredentialsDialog> dialog;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        dialog = window->findChild<CredentialsDialog*>();
        return dialog != nullptr && dialog->isVisible();
    }));
    EXPECT_EQ(dialog->findChild<QLabel*>("CredentialsPrompt")->text(),
              QStringLiteral("Decline fenmarl.workspace.manager.hostnames, requested by alice (uid 1001) (filing "
                             "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa), and remove its request to run in the background. "
                             "This declines only that request and its stored copy with the SHA-256 digest "
                             "1111111111111111 1111111111111111 1111111111111111 1111111111111111."));
    EXPECT_EQ(dialog->findChild<QPushButton*>("CredentialsConfirm")->text(), QStringLiteral("Decline"));
    dialog->findChild<QLineEdit*>("CredentialsAccount")->setText(QStringLiteral("root-admin"));
    QTest::keyClicks(dialog->findChild<QLineEdit*>("CredentialsPassword"), QStringLiteral("s3cret"));
    screenshot(*dialog, "login-items-decline-credentials");
    // Escape in the dialog cancels the dialog only; the window stays.
    QTest::keyClick(dialog, Qt::Key_Escape);
    // Accepts either way of closing, hidden or destroyed, and tests for null first because the
    // QPointer may already have been cleared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog == nullptr || !dialog->isVisible(); }));
    EXPECT_TRUE(window->isVisible());
    // Credentials had been typed when Escape was pressed, so the checks after this show that they
    // were dropped and not used for a grant.
    settle(*window);
    EXPECT_TRUE(granted.empty());
    EXPECT_TRUE(declined.empty());
}

// Without a window manager nothing draws a title bar with a close box: the window closes itself.
TEST_F(LoginItemsWindowTest, ClosesWithEscapeAndWithItsCloseButton) {
    // A new window for each way of closing, since the first one is closed by the time the second
    // is tried.
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "Close");
        auto window = open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        auto* close = window->findChild<QPushButton*>("Close");
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->text(), QStringLiteral("Close"));
        EXPECT_TRUE(close->isVisibleTo(window.get()));
        if (escape) {
            QTest::keyClick(window.get(), Qt::Key_Escape);
        } else {
            QTest::mouseClick(close, Qt::LeftButton);
        }
        // Polled for up to 5 seconds. The unique_ptr still owns the window and reads its state
        // here, so closing must hide the window and not delete it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
    }
}

// A process of our own whose end the tests choose.
struct Sleeper {
    // -1 means that there is no child to end, either because none was started or because it has
    // been reaped.
    pid_t pid = -1;
    Sleeper() {
        // Writable arrays, because the argument vector is made of plain char pointers and a string
        // literal does not convert to one in C++.
        char sleep[] = "sleep";
        char seconds[] = "60";
        char* argv[] = {sleep, seconds, nullptr};
        // Looks the program up in PATH and returns an error number directly, with 0 for success.
        // The 60 seconds outlast the waits of the tests and also bound the child's life if the
        // test program dies before the destructor runs.
        EXPECT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
    }
    // Ends the child on each way out of a test, including an early return from a failed ASSERT.
    ~Sleeper() { end(); }
    // Killing is followed by waiting, so no zombie is left and the process has really ended on
    // return. Resetting pid makes a second call harmless: without it the destructor could signal
    // an unrelated process that was given the same number.
    void end() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    // Opens a descriptor that stands for the process and becomes readable when it ends. It has to
    // be called while pid is still set, so before end(). The caller owns the result, which is -1
    // on failure, and Linux opens it with close-on-exec set.
    int descriptor() const { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
};

TEST(ApplicationLifeline, ReportsTheApplicationsEndOnceAndTakesOnlyAProcessDescriptor) {
    Sleeper application;
    int descriptor = -1;
    const int pidfd = application.descriptor();
    // Rules out both a failed call and the numbers of the standard streams. checkLifeline is
    // expected below to turn down "2", so a descriptor that low would spoil the test.
    ASSERT_GT(pidfd, 2);
    EXPECT_EQ(checkLifeline(std::to_string(pidfd), descriptor), LifelineCheck::alive);
    EXPECT_EQ(descriptor, pidfd);
    int ends = 0;
    {
        // The inner block decides when the lifeline is destroyed. The counter lives outside it, so
        // the callback's reference stays valid for as long as the lifeline exists.
        ApplicationLifeline lifeline(pidfd, [&] { ++ends; });
        // Runs the event loop for a tenth of a second, so a callback that fires without cause has
        // a chance to show itself.
        QTest::qWait(100);
        EXPECT_EQ(ends, 0) << "the application still runs";
        application.end();
        EXPECT_TRUE(QTest::qWaitFor([&] { return ends > 0; }, 10000));
        // More time after the first report, since a descriptor of an ended process stays readable
        // and could trigger the callback again and again.
        QTest::qWait(100);
        EXPECT_EQ(ends, 1);
    }
    // F_GETFD fails on a closed descriptor. This has to be checked before the next open, which may
    // be given the same number and would make it look open again.
    EXPECT_EQ(::fcntl(pidfd, F_GETFD), -1) << "the lifeline closed its descriptor";

    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    Sleeper ended;
    // Taken before the process is ended. The descriptor stays valid after the process has been
    // reaped, which is how an ended application can be told from an invalid number.
    const int endedDescriptor = ended.descriptor();
    ended.end();
    int unused = -1;
    EXPECT_EQ(checkLifeline(std::to_string(endedDescriptor), unused), LifelineCheck::ended);
    // The descriptor of /dev/null is open but does not stand for a process. The others fail on
    // their text or number, such as "7x", where reading only the leading digits would wrongly give
    // 7.
    for (const std::string& text : {std::to_string(file), std::string("2"), std::string("-1"), std::string("7x"),
                                    std::string(""), std::string("99999")}) {
        EXPECT_EQ(checkLifeline(text, unused), LifelineCheck::invalid) << text;
    }
    ::close(file);
    ::close(endedDescriptor);
}

// The window's program itself, started with a lifeline to a stand-in for the application: it runs
// while that runs and ends with it.
TEST(LoginItemsProgram, EndsWhenTheApplicationThatOpenedItEnds) {
    // The process id in the name keeps test programs that run at the same time out of each other's
    // directory.
    const QString root = QDir::tempPath() + QStringLiteral("/login-items-lifeline-") + QString::number(::getpid());
    QDir().mkpath(root);
    Sleeper application;
    const int pidfd = application.descriptor();
    ASSERT_GT(pidfd, 2);
    const std::string program = std::string(FENMARL_PLATFORM_TOOLS) + "/login-items";
    const std::string rootText = root.toStdString();
    const std::string lifeline = std::to_string(pidfd);
    // These strings own the memory that argv points into, so the vector must not change between
    // here and the spawn.
    std::vector<std::string> words{program, "-platform", "offscreen", "--root", rootText, "--lifeline", lifeline};
    std::vector<char*> argv;
    // By reference and not const, since the pointers have to lead into the stored strings and not
    // into copies that end with each round.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // The process descriptor has close-on-exec set. Duplicating it onto its own number in the
    // child clears that flag there, so the number passed after --lifeline still works in the new
    // program.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Handed over open: the spawned program clears no flag itself.
    posix_spawn_file_actions_adddup2(&actions, pidfd, pidfd);
    // The child's output and error output are discarded, so they do not mix with the output of the
    // tests.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t window = -1;
    // Takes the full path without searching PATH and returns the error number. The child holds its
    // own copy of the descriptor, so the parent can close its copy right afterwards.
    ASSERT_EQ(::posix_spawn(&window, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pidfd);

    // With WNOHANG the call returns 0 while the child runs and the child's id once it has ended,
    // which also reaps it. After it has returned true it must not be asked again, since the child
    // no longer exists for waitpid.
    const auto ended = [&](int& status) { return ::waitpid(window, &status, WNOHANG) == window; };
    int status = 0;
    // Gives the program a second and a half to start and to prove that it stays while the
    // application runs.
    QTest::qWait(1500);
    const bool endedEarly = ended(status);
    EXPECT_FALSE(endedEarly) << "the window ended while the application runs, status " << status;
    application.end();
    // Starts from the earlier result, so a child that was already reaped is not waited for a
    // second time.
    bool gone = endedEarly;
    // At most 600 rounds of 50 ms, so about 30 seconds, and it stops as soon as the child has
    // ended.
    for (int round = 0; round < 600 && !gone; ++round) {
        QTest::qWait(50);
        gone = ended(status);
    }
    // Removes a program that did not end by itself, so the test leaves no process behind. Its
    // status then reports a signal, so the check for a normal exit fails too.
    if (!gone) {
        ::kill(window, SIGKILL);
        ::waitpid(window, &status, 0);
    }
    EXPECT_TRUE(gone) << "the window outlived the application";
    // The program has to leave by a normal exit with code 0. Ending by a signal or with an error
    // code would not count as following the application.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    QDir(root).removeRecursively();
}

} // namespace
} // namespace fenmarl
