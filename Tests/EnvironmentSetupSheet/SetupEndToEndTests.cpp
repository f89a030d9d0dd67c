// The first run on the real facade: the core's Stack over an empty Homebrew prefix of the brew
// stand-in and the launchd stand-in under a temporary platform root, as the unprivileged user. The
// launch overlay shows the discovery until it ends, the setup sheet previews and installs nginx and
// php (Debian's programs in real kegs), and the Services page then lists both, nginx ready on the
// loopback port the sheet chose. Every formula the shipped catalog offers, the sheet's preselected
// ones first, installs here and runs the version the catalog gives it.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "FenmarlCore/Stack/Stack.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/EnvironmentSetupSheet.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupCompletion.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupFooter.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupPackageSelection.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupPlanReview.hpp"
#include "FenmarlWorks/EnvironmentSetupSheet/SetupSelection.hpp"
#include "FenmarlWorks/Model/StackFacade.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/HTTPPortField.hpp"
#include "FenmarlWorks/Widgets/WorkspaceViewState.hpp"
#include "FenmarlWorks/Workspace/Installations/ServiceRow.hpp"
#include "FenmarlWorks/Workspace/Installations/ServicesPage.hpp"
#include "FenmarlWorks/Workspace/LaunchDiscovery/InitialDiscoveryOverlay.hpp"
#include "Model/EventLoop.hpp"
#include "Support/Eventually.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/ScriptedHomebrew.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

constexpr double slowStep = 180;

bool runs(const std::string& program) {
    return ::access(program.c_str(), X_OK) == 0;
}

// The program of an installed keg that tells its version, and how it is asked.
struct VersionProgram {
    std::string path; // inside the keg's opt folder
    std::vector<std::string> arguments;
};

std::optional<VersionProgram> versionProgram(Component component) {
    switch (component) {
    case Component::nginx:
        return VersionProgram{"bin/nginx", {"-v"}};
    case Component::php:
        return VersionProgram{"bin/php", {"-v"}};
    case Component::postgresql:
        return VersionProgram{"bin/postgres", {"--version"}};
    case Component::mariadb:
        return VersionProgram{"bin/mariadbd", {"--version"}};
    case Component::mysql:
    case Component::percona:
        return VersionProgram{"bin/mysqld", {"--version"}};
    case Component::apache:
        return VersionProgram{"bin/httpd", {"-v"}};
    case Component::composer:
        return VersionProgram{"bin/composer", {"--version", "--no-interaction"}};
    default:
        return std::nullopt;
    }
}

// The first dotted number a program prints ("nginx version: nginx/1.22.1" gives "1.22.1").
std::string printedVersion(const ProgramOutput& output) {
    const std::string text = output.out + output.err;
    std::smatch match;
    return std::regex_search(text, match, std::regex(R"([0-9]+(\.[0-9]+)+)")) ? match.str() : "nothing in: " + text;
}

class SetupEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getuid() == 0) {
            GTEST_SKIP() << "the model refuses to install as root; the first run is the unprivileged user's.";
        }
        for (const std::string program : {"/usr/sbin/nginx", "/usr/sbin/php-fpm8.2", "/usr/bin/php8.2"}) {
            if (!runs(program) || !fs::exists(launchd.paths().curl) || !fs::exists(launchd.paths().lsof)) {
                GTEST_SKIP() << "Debian's nginx, PHP-FPM, PHP, curl or lsof is not installed on this machine.";
            }
        }
    }
    void TearDown() override {
        sheet.reset();
        window.reset();
        model.reset();
        for (const std::string formula : {"nginx", "php"}) {
            homebrew.brew({"services", "stop", formula});
        }
    }
    bool settle() {
        return runEventsUntil([&] { return !model->operation().has_value() && !model->scanning(); }, slowStep);
    }
    // A sheet is grabbed at the height of its content; a window or page at its own size.
    void screenshot(QWidget& widget, const std::string& name) {
        fs::create_directories(FENMARL_SCREENSHOT_DIR);
        if (qobject_cast<QDialog*>(&widget)) {
            widget.adjustSize();
        }
        EXPECT_TRUE(widget.grab().save(QString::fromStdString(std::string(FENMARL_SCREENSHOT_DIR) + "/" + name)));
    }
    std::optional<Installation> installation(const std::string& formula) const {
        for (const Installation& each : model->snapshot().installed) {
            if (each.formula == formula && each.brew) {
                return each;
            }
        }
        return std::nullopt;
    }
    bool answers(int port) const {
        return runProgram(launchd.paths().curl,
                          {"-s", "-o", "/dev/null", "-m", "2", "http://127.0.0.1:" + std::to_string(port) + "/"})
                   .status == 0;
    }

    LaunchdFixture launchd;
    HomebrewFixture homebrew{launchd.root(), std::nullopt, launchd.home()};
    StateStore store{launchd.base() + "/state"};
    Stack stack{HomebrewProvider(launchd.runner(), std::nullopt), store};
    std::unique_ptr<WorkspaceModel> model;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<EnvironmentSetupSheet> sheet;
    const int nginxPort = LaunchdFixture::freePort();
};

TEST_F(SetupEndToEnd, AFirstRunSetsUpNginxAndPHPAndServicesShowsThemReady) {
    // Homebrew installs only with the command-line developer tools in place.
    writeExecutable(homebrew.paths().xcodeSelect, "#!/bin/sh\necho /Library/Developer/CommandLineTools\n");
    model = std::make_unique<WorkspaceModel>(
        WorkspaceServices{.facade = std::make_shared<StackFacade>(stack), .store = store, .userID = ::getuid()});
    window = std::make_unique<QWidget>();
    window->resize(1300, 834);
    auto* overlay = new InitialDiscoveryOverlay(*model, window.get());
    window->show();

    // The launch discovery: the overlay is up until it ends and shows what it examined.
    model->refresh();
    EXPECT_TRUE(overlay->isVisible());
    ASSERT_TRUE(runEventsUntil([&] { return !model->discoveryActivity().empty(); }, slowStep));
    screenshot(*window, "first-run-overlay.png");
    ASSERT_TRUE(settle());
    EXPECT_FALSE(model->isDiscoveringAtLaunch());
    ASSERT_TRUE(runEventsUntil([&] { return overlay->isHidden(); }, 5));
    ASSERT_FALSE(model->snapshot().catalog.empty()) << model->status();
    EXPECT_FALSE(installation("nginx").has_value());

    // The setup sheet: Nginx and PHP by default, the Nginx port the test's own.
    sheet = std::make_unique<EnvironmentSetupSheet>(*model);
    sheet->show();
    QLineEdit* port = sheet->selectionPage()->portField()->textField();
    port->selectAll();
    QTest::keyClicks(port, QString::number(nginxPort));
    screenshot(*sheet, "first-run-selection.png");
    std::vector<std::string> pending;
    for (const CatalogEntry& each : sheet->selection().pending(model->snapshot())) {
        pending.push_back(each.formula);
    }
    EXPECT_EQ(pending, (std::vector<std::string>{"nginx", "php"}));

    sheet->footer()->preview()->click();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(model->setupPlan().has_value()) << model->setupError().value_or(model->status());
    EXPECT_TRUE(sheet->review()->isVisibleTo(sheet.get()));
    EXPECT_EQ(sheet->review()->nginxNote()->text(),
              QString::fromStdString("Fresh Nginx configuration uses 127.0.0.1:" + std::to_string(nginxPort) + "."));
    screenshot(*sheet, "first-run-plan-review.png");

    sheet->footer()->install()->click();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(model->setupInstalled().has_value()) << model->setupError().value_or(model->status()) << "\n"
                                                     << launchd.log();
    QStringList lines = sheet->completion()->lines();
    ASSERT_EQ(lines.size(), 2) << lines.join(", ").toStdString();
    EXPECT_TRUE(lines[0].startsWith("nginx ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("php ")) << lines[1].toStdString();
    screenshot(*sheet, "first-run-completion.png");
    sheet->footer()->openServices()->click();
    EXPECT_EQ(model->section(), Section::services);

    // Services lists both; starting nginx there leaves it ready on the chosen port.
    WorkspaceViewState state;
    ServicesPage page(*model, state);
    page.resize(1000, 700);
    page.show();
    const std::optional<Installation> nginx = installation("nginx");
    ASSERT_TRUE(nginx.has_value() && installation("php").has_value());
    model->execute(Review{Review::ServiceChange{ServiceAction::start, *nginx}}, false);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(model->operationFailed()) << model->status() << "\n" << launchd.log();
    ASSERT_TRUE(installation("nginx")->service.has_value());
    EXPECT_EQ(installation("nginx")->service->state, ServiceState::ready) << installation("nginx")->service->detail;
    EXPECT_TRUE(answers(nginxPort)) << launchd.log();
    std::vector<std::string> rows;
    for (const ServiceRow* row : page.findChildren<ServiceRow*>()) {
        if (row->isVisibleTo(&page)) {
            rows.push_back(row->installation().formula);
        }
    }
    std::ranges::sort(rows);
    EXPECT_EQ(rows, (std::vector<std::string>{"nginx", "php"}));
    screenshot(page, "first-run-services.png");
}

TEST_F(SetupEndToEnd, EverythingTheCatalogOffersInstallsHereAndRunsTheVersionItShows) {
    writeExecutable(homebrew.paths().xcodeSelect, "#!/bin/sh\necho /Library/Developer/CommandLineTools\n");
    model = std::make_unique<WorkspaceModel>(
        WorkspaceServices{.facade = std::make_shared<StackFacade>(stack), .store = store, .userID = ::getuid()});
    model->refresh();
    ASSERT_TRUE(settle());
    const Snapshot snapshot = model->snapshot();
    ASSERT_FALSE(snapshot.catalog.empty()) << model->status();

    // The sheet's preselected formula of every row first, then the rest of the catalog.
    std::vector<CatalogEntry> entries;
    const SetupSelection selection;
    for (const Component component : SetupSelection::components) {
        if (const std::optional<CatalogEntry> chosen = selection.entry(snapshot, component)) {
            entries.push_back(*chosen);
        }
    }
    const std::size_t preselected = entries.size();
    for (const CatalogEntry& each : snapshot.catalog) {
        if (std::ranges::find(entries, each.formula, &CatalogEntry::formula) == entries.end()) {
            entries.push_back(each);
        }
    }
    std::vector<std::string> rows;
    for (std::size_t at = 0; at < preselected; ++at) {
        rows.push_back(entries[at].formula);
    }
    // Nginx, PHP and the PostgreSQL and MariaDB this machine has are offered; its MySQL row has none.
    for (const std::string& wanted : {std::string("nginx"), std::string("php")}) {
        EXPECT_NE(std::ranges::find(rows, wanted), rows.end()) << wanted;
    }
    EXPECT_TRUE(std::ranges::any_of(rows, [](const std::string& each) { return each.starts_with("postgresql@"); }));

    for (std::size_t at = 0; at < entries.size(); ++at) {
        const CatalogEntry& entry = entries[at];
        const std::string what = entry.formula + (at < preselected ? " (preselected)" : "");
        const ProgramOutput install = homebrew.brew({"install", "--formula", entry.formula});
        ASSERT_EQ(install.status, 0) << what << ":\n" << install.out << install.err;
        const std::optional<VersionProgram> program = versionProgram(entry.component);
        ASSERT_TRUE(program.has_value()) << what;
        const ProgramOutput printed = runProgram(homebrew.prefix() + "/opt/" + entry.formula + "/" + program->path,
                                                 program->arguments,
                                                 std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + launchd.home(),
                                                                          "LANG=C.UTF-8"});
        EXPECT_EQ(printedVersion(printed), entry.version) << what;
    }
}

} // namespace
} // namespace fenmarl::testing
