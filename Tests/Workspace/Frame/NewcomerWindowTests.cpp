// What a newcomer meets in the main window, at the window's first size and at the smallest it allows:
// every sentence true on this machine, every button inside the window, and a sheet over another one
// hiding it for as long as it stays open. Pictures of each go into the build tree.
#include <string>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "FenmarlWorks/HTTPSSetupSheet/HTTPSSetupSheet.hpp"
#include "FenmarlWorks/HostnameSetupSheet/AdministratorPrompt.hpp"
#include "FenmarlWorks/HostnameSetupSheet/HostnameSetupSheet.hpp"
#include "SheetsInWindowFixture.hpp"

namespace fenmarl::testing {
namespace {

class NewcomerWindowTests : public SheetsInWindowFixture {
protected:
    template <typename Widget = QAbstractButton>
    static Widget* child(QWidget& parent, const char* name) {
        auto* found = parent.findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

// The administrator's prompt over the hostname sheet over the HTTPS sheet: only the prompt shows, and
// once it is answered the hostname sheet comes back, still alone over the window.
TEST_F(NewcomerWindowTests, TheHostnameSheetsPasswordPromptKeepsTheHTTPSSheetHidden) {
    WorkspaceWindow& window = openWindow();
    for (const WindowSize& size : sizes()) {
        SCOPED_TRACE(size.name);
        window.resize(size.size);
        settle();
        auto* https = qobject_cast<HTTPSSetupSheet*>(present(SheetKind::https));
        ASSERT_NE(https, nullptr);
        waitFor([&] { return !https->working(); }, "the HTTPS checks");
        QTest::mouseClick(child(*https, "StepButton"), Qt::LeftButton);
        auto* hostname = https->findChild<HostnameSetupSheet*>();
        ASSERT_NE(hostname, nullptr);
        waitFor([&] { return !hostname->working(); }, "the hostname check");
        QAbstractButton* add = child(*hostname, "StepButton");
        ASSERT_EQ(add->text(), "Add Hostname");
        QTest::mouseClick(add, Qt::LeftButton);
        auto request = facade->addHostnameCalls.next();
        // The hosts-file helper asks for an administrator from its own thread, as the real one does.
        std::thread asking([&] { facade->hostnameConfirmation.load()->confirm("Kestrow wants to add shop.test."); });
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

        prompt->reject();
        asking.join();
        request->resolve(Done{});
        waitFor([&] { return !hostname->working(); }, "the hostname sheet after the prompt");
        settle();
        EXPECT_TRUE(hostname->isVisible()) << "the hostname sheet comes back";
        EXPECT_FALSE(https->isVisible()) << "the HTTPS sheet stays hidden under the hostname sheet";
        writePicture({https, hostname}, std::string("newcomer-after-password-prompt-") + size.name);

        hostname->reject();
        settle();
        waitFor([&] { return !https->working(); }, "the check on closing");
        EXPECT_TRUE(https->isVisible()) << "the HTTPS sheet comes back";
        https->reject();
        waitUntilIdle();
    }
}

} // namespace
} // namespace fenmarl::testing
