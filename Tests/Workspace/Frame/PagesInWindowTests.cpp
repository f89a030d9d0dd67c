// What the main window's pages show at the window's first size and at the smallest it allows: the
// inspector's notice whole, without scrolling, and a program's output on the Logs page in the order
// the program printed it. Pictures of the window go into the build tree.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "FenmarlWorks/App/WorkspaceCommands.hpp"
#include "FenmarlWorks/App/WorkspaceWindow.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FrameFixture.hpp"
#include "Model/ModelKegs.hpp"

namespace fenmarl::testing {
namespace {

class PagesInWindowTests : public FrameFixture {
protected:
    // The application's main window around the fixture's model, its launch discovery ended with
    // `installed`.
    WorkspaceWindow& openWindow(std::vector<Installation> installed) {
        makeModel();
        commands_ = std::make_unique<WorkspaceCommands>(model());
        window_ = std::make_unique<WorkspaceWindow>(model(), *commands_);
        window_->show();
        finishLaunch(Snapshot{.installed = std::move(installed)});
        waitFor(
            [this] {
                auto* overlay = window_->findChild<QWidget*>(QStringLiteral("InitialDiscoveryOverlay"));
                return overlay == nullptr || !overlay->isVisible();
            },
            "the launch overlay to fade");
        return *window_;
    }

    void settle() {
        waitUntilIdle();
        for (int round = 0; round < 5; ++round) {
            QApplication::processEvents();
            QTest::qWait(10);
        }
    }

    // The window at its first size, then at the smallest it allows.
    struct WindowSize {
        const char* name;
        QSize size;
    };
    std::vector<WindowSize> sizes() const { return {{"first", window_->size()}, {"smallest", QSize(1, 1)}}; }

    // The window's area on the screen, below its title bar.
    QRect windowFrame() const { return window_->geometry(); }
    static QRect onScreen(const QWidget& widget) { return {widget.mapToGlobal(QPoint(0, 0)), widget.size()}; }

    void writePicture(const std::string& name) {
        const std::filesystem::path folder(FENMARL_SCREENSHOT_DIR);
        std::filesystem::create_directories(folder);
        window_->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
    }

    void TearDown() override {
        window_.reset();
        commands_.reset();
        FrameFixture::TearDown();
    }

    std::unique_ptr<WorkspaceCommands> commands_;
    std::unique_ptr<WorkspaceWindow> window_;
};

// A PostgreSQL that Homebrew installed without a service it manages: the inspector's notice shows
// its sentence whole, every line of it, with no scroll bar.
TEST_F(PagesInWindowTests, TheInspectorsServiceNoticeShowsWholeWithoutScrolling) {
    const Installation postgres = nativeKeg(Component::postgresql, "postgresql@16", "16.4", "postgres");
    WorkspaceWindow& window = openWindow({postgres});
    model().setSelected(postgres.id());
    for (const WindowSize& size : sizes()) {
        SCOPED_TRACE(size.name);
        window.resize(size.size);
        settle();
        auto* row = window.findChild<NoticeRow*>(QStringLiteral("ServiceNotice"));
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(row->isVisible());
        EXPECT_EQ(row->message(), "Package installed through Homebrew. Manage its service through Homebrew.");
        QScrollArea* area = row->messageArea();
        auto* message = area->widget();
        EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << "the notice scrolls";
        EXPECT_GE(area->viewport()->height(), message->heightForWidth(area->viewport()->width()))
            << "the notice is " << area->viewport()->height() << " high for a message of "
            << message->heightForWidth(area->viewport()->width());
        EXPECT_TRUE(windowFrame().contains(onScreen(*row)));
        writePicture(std::string("inspector-service-notice-") + size.name);
    }
}

// A brew run prints several lines while an operation runs: read from the top of the Logs page
// down, they come in the order brew printed them, between the operation's title and its result.
TEST_F(PagesInWindowTests, TheLogsPageShowsAProgramsOutputInTheOrderItWasPrinted) {
    WorkspaceWindow& window = openWindow({});
    const std::vector<std::string> printed = {"==> Fetching postgresql@15", "==> Pouring postgresql@15--15.10.bottle",
                                              "==> Caveats",
                                              "To start postgresql@15 now:", "  brew services start postgresql@15"};
    WorkspaceModelTesting::begin(model(), "Installing postgresql@15", false, false, {}, {},
                                 [printed](const OperationContext& context) {
                                     for (const std::string& line : printed) {
                                         context.output(line);
                                     }
                                     return std::string("Installed postgresql@15.");
                                 });
    settle();
    model().setSection(Section::logs);
    for (const WindowSize& size : sizes()) {
        SCOPED_TRACE(size.name);
        window.resize(size.size);
        settle();
        // The page's text from its top down, as the user reads it.
        std::vector<std::pair<int, std::string>> lines;
        for (QLabel* label : window.findChildren<QLabel*>(QStringLiteral("ActivityLine"))) {
            if (!label->isVisible()) {
                continue;
            }
            const QStringList parts = label->text().split(QLatin1Char('\n'));
            for (int at = 0; at < parts.size(); ++at) {
                lines.emplace_back(label->mapToGlobal(QPoint(0, 0)).y() * 100 + at, parts[at].toStdString());
            }
        }
        std::sort(lines.begin(), lines.end());
        std::vector<std::string> read;
        for (const auto& [top, line] : lines) {
            read.push_back(line);
        }
        std::vector<std::string> expected = {"Installed postgresql@15."};
        expected.insert(expected.end(), printed.begin(), printed.end());
        expected.push_back("Installing postgresql@15");
        EXPECT_EQ(read, expected);
        writePicture(std::string("logs-page-program-output-") + size.name);
    }
}

} // namespace
} // namespace fenmarl::testing
