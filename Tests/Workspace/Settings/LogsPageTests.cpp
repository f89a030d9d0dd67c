// The Logs page over the model on its scripted facade: the newest 120 activity lines newest first,
// their time of day with seconds, the empty panel, and the service log excerpt with or without
// its label.
#include <filesystem>
#include <string>
#include <vector>

#include <QDateTime>
#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>

#include <gtest/gtest.h>

#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"
#include "FenmarlWorks/Workspace/Settings/ActivityTable.hpp"
#include "FenmarlWorks/Workspace/Settings/LogsPage.hpp"
#include "Model/ModelFixture.hpp"

namespace fenmarl::testing {
namespace {

// Puts a LogsPage over the scripted model and reads it back through the object names of its child
// widgets, so renaming one of those breaks the tests. Activity goes in through record() and shows
// as table rows, while a log excerpt comes from setLog() or from a scripted readLog() and shows in
// its own panel. Page tests call makeModel() and then makePage() before they use the helpers,
// which read the page made last. The grouping of output lines into rows is tested apart, on plain
// Activity values without a page.
class LogsPageTests : public ModelFixture {
protected:
    // An afternoon time of day, so the time column reads like one.
    LogsPageTests() { now += std::chrono::hours(15) + std::chrono::minutes(7) + std::chrono::seconds(42); }

    // The page in a scrolling area that gives it its width, as the window's page area does.
    LogsPage& makePage() {
        // The scroll area owns the page, and page_ only points at it. A second call would replace
        // the area and delete the earlier page, so references to that one must not be kept.
        host_ = std::make_unique<QScrollArea>();
        host_->setWidgetResizable(true);
        host_->setPalette(schemePalette(ColorScheme::light));
        auto* page = new LogsPage(model());
        host_->setWidget(page);
        host_->resize(780, 900);
        page_ = page;
        return *page;
    }

    // A missing widget fails the test instead of passing for a hidden one, so
    // EXPECT_FALSE(shown(...)) cannot succeed through a mistyped name. Visibility is asked
    // relative to the page because the area around it is not shown until a screenshot is taken.
    bool shown(const char* name) {
        auto* widget = page_->findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget != nullptr && widget->isVisibleTo(page_);
    }
    QString text(const char* name) {
        auto* label = page_->findChild<QLabel*>(QString::fromLatin1(name));
        EXPECT_NE(label, nullptr) << name;
        return label != nullptr ? label->text() : QString();
    }
    static QString lineOf(QWidget* row) { return row->findChild<QLabel*>(QStringLiteral("ActivityLine"))->text(); }

    void screenshot(const std::string& name) {
        // Showing the area and running its events lays the page out at its real size before it is
        // painted.
        host_->show();
        runPendingEvents();
        const std::filesystem::path folder(FENMARL_SCREENSHOT_DIR);
        std::filesystem::create_directories(folder);
        page_->grab().save(QString::fromStdString((folder / ("logs-page-" + name + ".png")).string()));
    }

    std::unique_ptr<QScrollArea> host_;
    LogsPage* page_ = nullptr;
};

TEST_F(LogsPageTests, WithoutActivityTheEmptyPanelShowsAndTheExcerptStillDoes) {
    makeModel();
    makePage();
    EXPECT_TRUE(shown("ActivityEmpty"));
    EXPECT_FALSE(shown("ActivityTable"));
    EXPECT_FALSE(shown("LogExcerptPanel")) << "no excerpt before the first log read";
    screenshot("empty");

    // An excerpt without its label: the block title and the text, no label line.
    WorkspaceModelTesting::setLog(model(), "Log file is empty.", std::nullopt);
    EXPECT_TRUE(shown("ActivityEmpty"));
    EXPECT_TRUE(shown("LogExcerptPanel"));
    EXPECT_FALSE(shown("LogSource"));
    EXPECT_EQ(text("LogExcerpt"), "Log file is empty.");
}

TEST_F(LogsPageTests, TheNewest120LinesShowNewestFirstAndANewLineJoinsAtTheTop) {
    makeModel();
    makePage();
    for (int index = 1; index <= 121; ++index) {
        model().record("line " + std::to_string(index));
    }
    EXPECT_FALSE(shown("ActivityEmpty"));
    EXPECT_TRUE(shown("ActivityTable"));
    std::vector<QWidget*> rows = page_->activityTable().rows();
    ASSERT_EQ(rows.size(), 120u);
    EXPECT_EQ(lineOf(rows.front()), "line 121");
    EXPECT_EQ(lineOf(rows.back()), "line 2") << "the oldest line is beyond the page";

    // The top row's widget is remembered to show that a new line moves it down to index 1 instead
    // of rebuilding it.
    QWidget* previousTop = rows.front();
    model().record("Stopping nginx\nnginx: the service did not stop\nphp: the service did not stop");
    rows = page_->activityTable().rows();
    ASSERT_EQ(rows.size(), 120u);
    EXPECT_EQ(rows[1], previousTop) << "rows are kept by the line's identity";
    EXPECT_EQ(lineOf(rows.front()).count('\n'), 2) << "a line with breaks stays one row";
    EXPECT_EQ(lineOf(rows.back()), "line 3");
}

// The lines one output printed one after the other make one row in their own order; lines of
// another output, or a line of the operation's own between them, start a row of their own.
TEST(ActivityRows, AnOutputsLinesJoinInTheOrderPrintedAndNothingElseJoinsThem) {
    const Uuid first = Uuid::random();
    const Uuid second = Uuid::random();
    std::vector<Activity> log;
    const auto add = [&](const std::string& line, std::optional<Uuid> output) {
        log.push_back(Activity{.id = Uuid::random(),
                               .time = std::chrono::system_clock::time_point(std::chrono::seconds(log.size())),
                               .line = line,
                               .output = output});
    };
    add("Installing nginx", std::nullopt);
    add("==> Fetching nginx", first);
    add("==> Pouring nginx", first);
    add("Installed nginx.", std::nullopt);
    add("Installing php", std::nullopt);
    // The second output is broken by a line of the operation's own, so its first line stays alone
    // and its last two join. Sharing an output id is not enough; the lines must also be
    // neighbours.
    add("==> Fetching php", second);
    add("a line of the operation", std::nullopt);
    add("==> Pouring php", second);
    add("==> Caveats", second);
    std::vector<std::string> texts;
    const std::vector<ActivityRow> rows = activityRows(shownActivity(log, ActivityTable::shownLimit));
    for (const ActivityRow& row : rows) {
        texts.push_back(row.text);
    }
    // Nine entries become seven rows. The rows run newest first, but inside a joined row the
    // printed order stays, so Pouring comes before Caveats although the row itself is at the top.
    EXPECT_EQ(texts, (std::vector<std::string>{"==> Pouring php\n==> Caveats", "a line of the operation",
                                               "==> Fetching php", "Installing php", "Installed nginx.",
                                               "==> Fetching nginx\n==> Pouring nginx", "Installing nginx"}));
    ASSERT_EQ(rows.size(), 7u);
    // Row 5 joins the entries at 1 and 2 seconds and must carry the id and time of the earlier
    // one. Since later lines of the output do not change that id, it can go on identifying the row
    // as they arrive.
    EXPECT_EQ(rows[5].id, log[1].id) << "an output's row is its first line's";
    EXPECT_EQ(rows[5].time, log[1].time);
}

TEST_F(LogsPageTests, TheTimeColumnShowsTheTimeOfDayWithSeconds) {
    // Built as local time and turned into an instant, so the expected 15:07:42 holds in whatever
    // time zone the test runs.
    const QDateTime afternoon(QDate(2026, 3, 9), QTime(15, 7, 42));
    const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(afternoon.toMSecsSinceEpoch()));
    // A default-constructed QLocale is the current default. It is put back before the checks,
    // because the default applies to the whole process and would otherwise reach other tests.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString us = activityTime(time);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString german = activityTime(time);
    QLocale::setDefault(before);
    // Locale data differs in the space before PM: some has a plain space, some the narrow no-break
    // space U+202F. Both are accepted.
    EXPECT_TRUE(us == "3:07:42 PM" || us == "3:07:42\u202fPM") << us.toStdString();
    EXPECT_EQ(german, "15:07:42");
}

TEST_F(LogsPageTests, ALogReadShowsItsLabelAndTextAndLongLinesStayInTheirColumn) {
    makeModel();
    makePage();
    // The answer has to be queued before the read asks for it, and the result is there only once
    // the model is idle again.
    facade->runCalls.answer(CommandResult{.code = 0, .stdout = "[09-Mar-2026 15:07:42] NOTICE: fpm is running\n"});
    model().readLog("/opt/homebrew/var/log/php-fpm.log", "PHP-FPM");
    waitUntilIdle();
    ASSERT_TRUE(model().logText().has_value());
    EXPECT_TRUE(shown("LogSource"));
    EXPECT_EQ(text("LogSource"), "PHP-FPM \u00b7 /opt/homebrew/var/log/php-fpm.log");
    // Compared with the model's text, not the scripted output, so the check is about the page
    // showing what the model holds.
    EXPECT_EQ(text("LogExcerpt").toStdString(), *model().logText());

    model().record(
        "Reading /opt/homebrew/var/log/a-very-long-folder-name-that-goes-on-and-on/and-a-file-with-a-long-name-"
        "too-that-keeps-going-well-past-the-width-of-the-page.log failed: the file is not readable by the "
        "current user");
    // More than a picture: this shows the page and runs its layout, and the widths and heights
    // measured below mean nothing before that.
    screenshot("activity");
    const QWidget* time = page_->activityTable().rows().front()->findChild<QLabel*>(QStringLiteral("ActivityTime"));
    EXPECT_EQ(time->width(), ActivityTable::timeWidth) << "the time column never shrinks";
    EXPECT_LE(page_->activityTable().width(), page_->width()) << "a long line wraps inside its column";
    const auto* line = page_->activityTable().rows().front()->findChild<QLabel*>(QStringLiteral("ActivityLine"));
    // At least two line heights prove that the text wrapped and that the row grew with it, instead
    // of cutting it off after the first line.
    EXPECT_GE(line->height(), 2 * line->fontMetrics().lineSpacing()) << "its row is as tall as its lines";
}

// Programs print more than letters: Homebrew's install summary starts with a beer mug, and a box in
// its place would tell the user nothing. Every character on the page is one the window's fonts draw.
TEST_F(LogsPageTests, EveryCharacterOfHomebrewsLinesIsOneTheFontsHave) {
    makeModel();
    makePage();
    const std::string summary = "==> Summary\n\U0001F37A  /opt/homebrew/Cellar/nginx/1.22.1: 9 files, 1.3MB";
    // The same summary goes in both as activity and as a log read, so the table and the excerpt
    // are each tested with the symbol, in whatever fonts their labels use.
    model().record("Installing nginx\n" + summary);
    facade->runCalls.answer(CommandResult{.code = 0, .stdout = summary + "\n"});
    model().readLog("/opt/homebrew/var/log/nginx.log", "Nginx");
    waitUntilIdle();
    screenshot("homebrew-lines");
    for (const QLabel* label : page_->findChildren<QLabel*>()) {
        const QFontMetrics metrics(label->font());
        // The beer mug lies beyond U+FFFF and takes two units in a QString. Going through toUcs4
        // tests it as one character; its halves taken singly would not be characters a font could
        // have.
        for (const char32_t character : label->text().toUcs4()) {
            // A line feed breaks the line and draws nothing, so whether a font has it does not
            // matter.
            if (character == U'\n') {
                continue;
            }
            EXPECT_TRUE(metrics.inFontUcs4(character))
                << label->objectName().toStdString() << " shows U+" << std::hex << static_cast<unsigned>(character)
                << ", which no font of the window has";
        }
    }
}

} // namespace
} // namespace fenmarl::testing
