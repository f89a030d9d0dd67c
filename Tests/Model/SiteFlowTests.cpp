// A site's whole life through the model on the real facade: the core's Stack over the brew stand-in
// with real nginx, PHP-FPM and PostgreSQL kegs (Debian's) run by the launchd stand-in, all under one
// temporary platform root, as the unprivileged user. Every step is checked from outside as well:
// curl, the server block on disk, `nginx -t`, psql, and the preferences file byte for byte.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FenmarlCore/DatabaseProvisioning/DatabaseCreation.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/Stack/Stack.hpp"
#include "FenmarlWorks/Model/StackFacade.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "Model/EventLoop.hpp"
#include "Support/Eventually.hpp"
#include "Support/FixedPorts.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/HostChecks.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/MachinePhpExtensions.hpp"
#include "Support/NginxServer.hpp"
#include "Support/OfflineComposer.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

constexpr double slowStep = 120;

// Whether every object in the document lists its keys in sorted order, as the file has them.
bool keysSorted(const nlohmann::ordered_json& value) {
    if (value.is_object()) {
        std::string previous;
        for (const auto& [key, member] : value.items()) {
            if (key < previous || !keysSorted(member)) {
                return false;
            }
            previous = key;
        }
    } else if (value.is_array()) {
        return std::all_of(value.begin(), value.end(), [](const auto& each) { return keysSorted(each); });
    }
    return true;
}

// Runs the model's events until no operation runs; false when it does not end in time.
bool settle(WorkspaceModel& model) {
    return runEventsUntil([&] { return !model.operation().has_value() && !model.scanning(); }, slowStep);
}

// The nginx, PHP-FPM (and, for the database step, PostgreSQL) kegs running under the launchd
// stand-in as the brew stand-in installs them, on their default ports and socket folder in the
// test's own network and /tmp, and the model on the real facade over them.
class SiteFlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getuid() == 0) {
            GTEST_SKIP() << "the model refuses changing work as root; this flow is the unprivileged user's.";
        }
        if (!NginxServer::installed() || !installed("/usr/sbin/php-fpm8.2") || !installed("/usr/bin/php8.2") ||
            !fs::exists(launchd.paths().curl) || !fs::exists(launchd.paths().lsof)) {
            GTEST_SKIP() << "Debian's nginx, PHP-FPM, PHP, curl or lsof is not installed on this machine.";
        }
        FENMARL_REQUIRE_FIXED_PORTS(nginxPort, fpmPort);
    }

    void TearDown() override {
        model.reset();
        for (const std::string& formula : started) {
            homebrew.brew({"services", "stop", formula});
        }
    }

    // Installs the kegs and starts nginx and PHP-FPM. Nginx listens on loopback only, as the fresh
    // configuration of the setup sheet has it; the pool keeps the keg's own address.
    void serveKegs(const std::vector<std::string>& formulae) {
        homebrew.install(formulae);
        homebrew.listenNginxOnLoopback(nginxPort);
        for (const std::string formula : {"php", "nginx"}) {
            const ProgramOutput ran = homebrew.brew({"services", "run", formula});
            ASSERT_EQ(ran.status, 0) << formula << ran.out << ran.err << launchd.log();
            started.push_back(formula);
        }
        ASSERT_TRUE(eventually([&] { return answers("http://127.0.0.1:" + std::to_string(nginxPort) + "/"); }, 30))
            << launchd.log();
    }

    // Starts the PostgreSQL keg as installed: its owner signs in through the socket as itself, every
    // login over TCP gives its password, so a login that connects proves its password.
    void servePostgreSQL() {
        const ProgramOutput ran = homebrew.brew({"services", "run", "postgresql@15"});
        ASSERT_EQ(ran.status, 0) << ran.out << ran.err << launchd.log();
        started.push_back("postgresql@15");
        ASSERT_TRUE(eventually([&] { return ownerThroughTheSocket().status == 0; }, 30)) << launchd.log();
    }
    ProgramOutput ownerThroughTheSocket() const {
        return runProgram(homebrew.prefix() + "/opt/postgresql@15/bin/psql",
                          {"-p", std::to_string(postgresPort), "-d", "postgres", "-w", "-At", "-c", "SELECT 1"},
                          std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + launchd.home()});
    }
    static std::string account() {
        const passwd* entry = ::getpwuid(::getuid());
        return entry != nullptr ? entry->pw_name : "";
    }
    // psql over TCP as `login` with `password`, printing the login the server gave the session.
    ProgramOutput psql(const std::string& login, const std::string& password, const std::string& database) const {
        return homebrew.psqlAs(postgresPort, launchd.home(), login, password, database);
    }

    void offlineComposer() const {
        installOfflineComposer(homebrew.prefix(), std::string(FENMARL_TEST_FIXTURES) + "/Starters");
    }

    // The model after its launch discovery, with the browser recording what it is handed.
    WorkspaceModel& startModel() {
        WorkspaceServices services{
            .facade = std::make_shared<StackFacade>(stack),
            .store = store,
            .userID = ::getuid(),
            .openURL =
                [this](const std::string& address) {
                    opened.push_back(address);
                    return true;
                },
        };
        model = std::make_unique<WorkspaceModel>(std::move(services));
        model->refresh();
        EXPECT_TRUE(settle(*model)) << "the launch discovery did not end";
        return *model;
    }

    // A site folder whose front page PHP-FPM renders.
    Project siteFolder(const std::string& name, int port) const {
        const std::string directory = launchd.base() + "/Sites/" + name;
        fs::create_directories(directory + "/public");
        writeFile(directory + "/public/index.php", "<?php echo 'served by ', PHP_SAPI, \"\\n\";\n");
        return Project::make(name, directory, directory + "/public", name + ".test", port, homebrew.prefix() + ":php",
                             homebrew.prefix() + ":nginx");
    }

    // Registers the site and applies the block its review drafts, as the add-site sheet's road does.
    void registerAndApply(WorkspaceModel& workspace, const Project& site) const {
        workspace.registerProject(site, false);
        ASSERT_TRUE(workspace.registeredSiteReview().has_value()) << workspace.status();
        workspace.reviewConfiguration(*workspace.registeredSiteReview());
        ASSERT_TRUE(settle(workspace));
        ASSERT_TRUE(workspace.draft().has_value()) << workspace.status();
        workspace.apply(*workspace.draft(), workspace.draft()->generated);
        ASSERT_TRUE(settle(workspace));
        ASSERT_FALSE(workspace.operationFailed()) << workspace.status() << "\n" << launchd.log();
    }

    // The page curl fetches for `host` at 127.0.0.1:`port`, or curl's failure.
    std::string page(const std::string& host, int port, const std::string& path = "/") const {
        const ProgramOutput out = runProgram(
            launchd.paths().curl, {"-s", "-m", "5", "--resolve", host + ":" + std::to_string(port) + ":127.0.0.1",
                                   "http://" + host + ":" + std::to_string(port) + path});
        return out.status == 0 ? out.out : "curl exited with " + std::to_string(out.status);
    }
    bool answers(const std::string& url) const {
        return runProgram(launchd.paths().curl, {"-s", "-o", "/dev/null", "-m", "2", url}).status == 0;
    }

    // `nginx -t` of the keg's running configuration.
    ProgramOutput nginxTest() const {
        return runProgram(homebrew.prefix() + "/opt/nginx/bin/nginx",
                          {"-t", "-q", "-c", homebrew.nginxConfiguration()});
    }

    // The preferences file holds exactly `expected`, pretty-printed with sorted keys, owner-only.
    void expectStored(const Preferences& expected) const {
        const std::string path = launchd.base() + "/state/preferences.json";
        const std::string text = readFile(path);
        EXPECT_EQ(text, StateStore::encode(expected));
        EXPECT_TRUE(keysSorted(nlohmann::ordered_json::parse(text))) << text;
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        for (const Activity& activity : model->activity()) {
            lines.push_back(activity.line);
        }
        return lines;
    }
    // The log lines added since `before` lines were there.
    std::vector<std::string> linesSince(std::size_t before) const {
        const std::vector<std::string> all = lines();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
    }

    std::string serverBlock(const Project& project) const {
        return homebrew.prefix() + "/etc/nginx/servers/" + project.hostname + ".conf";
    }

    LaunchdFixture launchd;
    HomebrewFixture homebrew{launchd.root(), std::nullopt, launchd.home()};
    StateStore store{launchd.base() + "/state"};
    Stack stack{HomebrewProvider(launchd.runner(), std::nullopt), store};
    std::unique_ptr<WorkspaceModel> model;
    std::vector<std::string> opened;
    std::vector<std::string> started;
    // The kegs' own ports.
    static constexpr int nginxPort = 8080;
    static constexpr int fpmPort = 9000;
    static constexpr int postgresPort = 5432;
};

TEST_F(SiteFlow, ASiteIsRegisteredAppliedMovedGivenHTTPSAndADatabaseAndRemoved) {
    if (!installed("/usr/lib/postgresql/15/bin/postgres") || !installed("/usr/lib/postgresql/15/bin/initdb") ||
        !installed("/usr/bin/openssl")) {
        GTEST_SKIP() << "Debian's PostgreSQL 15 or openssl is not installed on this machine.";
    }
    FENMARL_REQUIRE_FIXED_PORTS(postgresPort, LocalTLS::upstreamPort);
    serveKegs({"nginx", "php", "postgresql@15"});
    servePostgreSQL();
    WorkspaceModel& workspace = startModel();
    const int sitePort = LaunchdFixture::freePort();
    Project site = siteFolder("shop", sitePort);
    Preferences expected;

    // Registered: stored pending, nothing served yet.
    workspace.registerProject(site, false);
    site.configurationPending = true;
    expected.projects = {site};
    expectStored(expected);
    EXPECT_EQ(lines().back(), "Registered shop.test.");
    ASSERT_EQ(workspace.registeredSiteReview(), site);

    // Reviewed: the draft of the block for the running PHP-FPM; nothing written.
    std::size_t before = lines().size();
    workspace.reviewConfiguration(*workspace.registeredSiteReview());
    ASSERT_TRUE(settle(workspace));
    EXPECT_EQ(linesSince(before),
              (std::vector<std::string>{"Reading project configuration", "Project configuration is ready to review."}));
    ASSERT_FALSE(workspace.operationFailed()) << workspace.status() << "\n" << launchd.log();
    ASSERT_TRUE(workspace.draft().has_value());
    EXPECT_NE(workspace.draft()->generated.find("127.0.0.1:" + std::to_string(fpmPort)), std::string::npos)
        << workspace.draft()->generated;
    const std::string blockPath = workspace.draft()->path();
    EXPECT_FALSE(fs::exists(blockPath));
    expectStored(expected);

    // Applied: the block is live and the registration no longer pending.
    before = lines().size();
    workspace.apply(*workspace.draft(), workspace.draft()->generated);
    ASSERT_TRUE(settle(workspace));
    ASSERT_FALSE(workspace.operationFailed()) << workspace.status() << "\n" << launchd.log();
    EXPECT_EQ(workspace.status(), "Applied, reloaded and site responded.");
    site.configurationPending = std::nullopt;
    expected.projects = {site};
    expectStored(expected);
    EXPECT_EQ(page("shop.test", sitePort), "served by fpm-fcgi\n");
    std::vector<std::string> step = linesSince(before);
    ASSERT_EQ(step.size(), 3u) << ::testing::PrintToString(step);
    EXPECT_EQ(step[0], "Applying project configuration");
    EXPECT_EQ(step[1].rfind(blockPath + " \u00b7 Journal ", 0), 0u) << step[1];
    EXPECT_EQ(step[2], "Applied, reloaded and site responded.");
    EXPECT_EQ(workspace.siteResults().at(site.id), "Applied, reloaded and site responded");

    // Verified: one request through the site's own name and port.
    before = lines().size();
    workspace.verify(site);
    ASSERT_TRUE(settle(workspace));
    EXPECT_FALSE(workspace.operationFailed()) << workspace.status();
    EXPECT_EQ(linesSince(before),
              (std::vector<std::string>{"Checking shop.test", "Loopback override returned HTTP 200."}));
    expectStored(expected);

    // Moved to another port: the running Nginx serves it there and no longer on the old one.
    const int movedPort = LaunchdFixture::freePort();
    before = lines().size();
    workspace.changePort(site, movedPort, false);
    ASSERT_TRUE(settle(workspace));
    ASSERT_FALSE(workspace.operationFailed()) << workspace.status() << "\n" << launchd.log();
    site.httpPort = movedPort;
    expected.projects = {site};
    expectStored(expected);
    const std::string movedSentence = "Nginx verified " + *site.url() + " using loopback.";
    step = linesSince(before);
    ASSERT_EQ(step.size(), 3u) << ::testing::PrintToString(step);
    EXPECT_EQ(step[1].rfind(blockPath + " \u00b7 Journal ", 0), 0u) << step[1];
    EXPECT_EQ(step[2], movedSentence);
    EXPECT_EQ(page("shop.test", movedPort), "served by fpm-fcgi\n");
    EXPECT_NE(page("shop.test", sitePort), "served by fpm-fcgi\n");

    // HTTPS: the TLS listener answers for the site's name with a chain its own authority verifies.
    before = lines().size();
    workspace.prepareHTTPS(site);
    ASSERT_TRUE(settle(workspace));
    ASSERT_FALSE(workspace.operationFailed()) << workspace.status() << "\n" << launchd.log();
    EXPECT_EQ(workspace.status(), "HTTPS configuration prepared. Approve the local certificate in Set Up HTTPS.");
    site.https = true;
    expected.projects = {site};
    expectStored(expected);
    EXPECT_TRUE(stack.configuration.routesHTTPS(site, LocalTLS::upstreamPort));
    step = linesSince(before);
    ASSERT_EQ(step.size(), 3u) << ::testing::PrintToString(step);
    EXPECT_EQ(step[0], "Preparing HTTPS for shop.test");
    EXPECT_EQ(step[1].rfind(blockPath + " \u00b7 Journal ", 0), 0u) << step[1];
    EXPECT_EQ(step[2], workspace.status());

    // A PostgreSQL database and its own login, linked to the site; the login connects with its password.
    const std::string password = "Tr0ub4dor-and-3";
    const DatabaseCreation creation(DatabaseEngine::postgresql, "shop_db", "127.0.0.1:" + std::to_string(postgresPort),
                                    account(), "", "shop_user", password);
    before = lines().size();
    workspace.createDatabase(creation, site);
    ASSERT_TRUE(settle(workspace));
    ASSERT_FALSE(workspace.operationFailed()) << workspace.status() << "\n" << launchd.log();
    EXPECT_EQ(workspace.status(), "Created and linked shop_db for shop.test.");
    site.databaseLink = creation.link;
    expected.projects = {site};
    expectStored(expected);
    const ProgramOutput login = psql("shop_user", password, "shop_db");
    EXPECT_EQ(login.status, 0) << login.err;
    EXPECT_EQ(login.out, "shop_user\n");
    EXPECT_NE(psql("shop_user", "not-the-password", "shop_db").status, 0);
    EXPECT_NE(psql(account(), "", "postgres").status, 0) << "the owner over TCP without a password";
    step = linesSince(before);
    EXPECT_EQ(step.front(), "Creating database for shop.test");
    EXPECT_EQ(step.back(), "Created and linked shop_db for shop.test.");

    // Removed: the block is gone, Nginx's configuration still passes its test, nothing is registered.
    before = lines().size();
    workspace.remove(site, false);
    ASSERT_TRUE(settle(workspace));
    ASSERT_FALSE(workspace.operationFailed()) << workspace.status() << "\n" << launchd.log();
    expected.projects = {};
    expectStored(expected);
    EXPECT_FALSE(fs::exists(blockPath));
    const ProgramOutput test = nginxTest();
    EXPECT_EQ(test.status, 0) << test.out << test.err;
    EXPECT_NE(page("shop.test", movedPort), "served by fpm-fcgi\n");
    step = linesSince(before);
    ASSERT_EQ(step.size(), 3u) << ::testing::PrintToString(step);
    EXPECT_EQ(step[0], "Removing shop.test");
    EXPECT_EQ(step[1].rfind(blockPath + " \u00b7 Journal ", 0), 0u) << step[1];
    EXPECT_EQ(step[2].rfind("shop.test \u00b7 Removed the server block", 0), 0u) << step[2];

    // No step put the login's password into the log.
    for (const std::string& line : lines()) {
        EXPECT_EQ(line.find(password), std::string::npos) << line;
    }
}

TEST_F(SiteFlow, ALaravelSiteFromTheStarterIsRegisteredAndItsBlockRunsItsFrontControllerThroughPHPFPM) {
    if (::access("/usr/bin/composer", R_OK) != 0) {
        GTEST_SKIP() << "Debian's Composer is not installed on this machine.";
    }
    serveKegs({"nginx", "php", "composer"});
    offlineComposer();
    WorkspaceModel& workspace = startModel();
    std::string discovered; // what the snapshot holds instead, should the keg be missing
    for (const Installation& each : workspace.snapshot().installed) {
        discovered += each.formula + " " + each.executable.value_or("(no executable)") + "\n";
    }
    ASSERT_TRUE(workspace.composer().has_value()) << "the Composer keg was not discovered:\n" << discovered;
    const int sitePort = LaunchdFixture::freePort();
    fs::create_directories(launchd.base() + "/Sites");
    const std::string directory = launchd.base() + "/Sites/blog";
    const Project project = Project::make("Blog", directory, directory + "/public", "blog.test", sitePort,
                                          homebrew.prefix() + ":php", homebrew.prefix() + ":nginx");

    workspace.setProjectSheet(true);
    workspace.createStarterSite(project, SiteStarter::laravel, false);
    ASSERT_EQ(workspace.operation(), "Creating Laravel site");
    ASSERT_TRUE(settle(workspace));
    ASSERT_FALSE(workspace.operationFailed()) << workspace.status();
    EXPECT_EQ(workspace.status(), "Laravel site created. Apply its Nginx configuration to continue.");
    EXPECT_FALSE(workspace.projectSheet());
    EXPECT_TRUE(fs::exists(directory + "/vendor/autoload.php"));
    Project registered = project;
    registered.configurationPending = true;
    Preferences expected;
    expected.projects = {registered};
    expectStored(expected);
    ASSERT_EQ(workspace.registeredSiteReview(), registered);

    workspace.reviewConfiguration(registered);
    ASSERT_TRUE(settle(workspace));
    ASSERT_TRUE(workspace.draft().has_value()) << workspace.status();
    workspace.apply(*workspace.draft(), workspace.draft()->generated);
    ASSERT_TRUE(settle(workspace));
    ASSERT_FALSE(workspace.operationFailed()) << workspace.status() << "\n" << launchd.log();
    registered.configurationPending = std::nullopt;
    expected.projects = {registered};
    expectStored(expected);
    // The starter's public/index.php, run by PHP-FPM rather than sent as text.
    EXPECT_EQ(page("blog.test", sitePort), "Laravel starter");
    EXPECT_EQ(page("blog.test", sitePort, "/some/route"), "Laravel starter");
}

// The PHP-FPM log the Logs page shows is the server's own: every Apply asks PHP-FPM for its
// configuration (twice, with the review), and that test's report reaches the application alone.
TEST_F(SiteFlow, TwentyAppliesLeaveNoLineOfTheirPHPFPMChecksInTheServersLog) {
    serveKegs({"nginx", "php"});
    const std::string log = homebrew.prefix() + "/var/log/php-fpm.log";
    ASSERT_TRUE(eventually([&] { return readFile(log).find("ready to handle connections") != std::string::npos; }, 30))
        << "the running server writes its own log there:\n"
        << readFile(log);
    WorkspaceModel& workspace = startModel();
    const int sitePort = LaunchdFixture::freePort();
    Project site = siteFolder("shop", sitePort);
    workspace.registerProject(site, false);
    site.configurationPending = true;

    for (int round = 1; round <= 20; ++round) {
        workspace.reviewConfiguration(site);
        ASSERT_TRUE(settle(workspace));
        ASSERT_TRUE(workspace.draft().has_value()) << "round " << round << ": " << workspace.status();
        workspace.apply(*workspace.draft(), workspace.draft()->generated);
        ASSERT_TRUE(settle(workspace));
        ASSERT_EQ(workspace.status(), "Applied, reloaded and site responded.") << "round " << round;
        site.configurationPending = std::nullopt;
    }
    EXPECT_EQ(page("shop.test", sitePort), "served by fpm-fcgi\n");

    // The dump of a test run is NOTICE lines naming a section alone ("[global]", "[www]"), indented
    // settings or blank ones, and it ends with "configuration file … test is successful".
    const std::string text = readFile(log);
    std::vector<std::string> checks;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
        const std::string line = text.substr(start, end - start);
        const std::size_t notice = line.find("NOTICE: ");
        const std::string message = notice == std::string::npos ? "-" : line.substr(notice + 8);
        const bool section = message.starts_with("[") && message.ends_with("]");
        if (section || message.find_first_not_of(" \t") != 0 || line.find("test is successful") != std::string::npos) {
            checks.push_back(line);
        }
    }
    EXPECT_TRUE(checks.empty()) << checks.size() << " lines of the application's checks in " << log
                                << ", the first: " << checks.front();
    // The application still reads from the test which log the server writes.
    const auto php = std::find_if(workspace.snapshot().installed.begin(), workspace.snapshot().installed.end(),
                                  [](const Installation& each) { return each.component == Component::php; });
    ASSERT_NE(php, workspace.snapshot().installed.end());
    EXPECT_EQ(stack.services.fpmContext(*php).logs, std::vector<std::string>{log});
}

// What an application such as a wiki needs of PHP: the site's page, run by the PHP keg's FPM, keeps
// its rows in the PostgreSQL database the Database sheet made, through pdo_pgsql over TCP with the
// login's own password, and uses xml's DOM, intl and mbstring.
TEST_F(SiteFlow, ASitesPHPKeepsItsRowsInTheDatabaseTheSheetMadeAndUsesXmlIntlAndMbstring) {
    if (!installed("/usr/lib/postgresql/15/bin/postgres") || !installed("/usr/lib/postgresql/15/bin/initdb")) {
        GTEST_SKIP() << "Debian's PostgreSQL 15 is not installed on this machine.";
    }
    FENMARL_REQUIRE_FIXED_PORTS(postgresPort);
    serveKegs({"nginx", "php", "postgresql@15"});
    servePostgreSQL();
    WorkspaceModel& workspace = startModel();
    const int sitePort = LaunchdFixture::freePort();
    Project site = siteFolder("notes", sitePort);
    registerAndApply(workspace, site);

    const std::string password = "c0rrect-h0rse-N0tes";
    const DatabaseCreation creation(DatabaseEngine::postgresql, "notes_db", "127.0.0.1:" + std::to_string(postgresPort),
                                    account(), "", "notes_user", password);
    workspace.createDatabase(creation, site);
    ASSERT_TRUE(settle(workspace));
    ASSERT_FALSE(workspace.operationFailed()) << workspace.status() << "\n" << launchd.log();
    ASSERT_EQ(workspace.status(), "Created and linked notes_db for notes.test.");

    // The application's own settings name the database and login, as an installer writes them.
    writeFile(site.directory + "/settings.php",
              "<?php\nreturn ['dsn' => 'pgsql:host=127.0.0.1;port=" + std::to_string(postgresPort) +
                  ";dbname=notes_db', 'user' => 'notes_user', 'password' => '" + password + "'];\n");
    writeFile(site.directory + "/public/index.php", R"(<?php
$settings = require __DIR__ . '/../settings.php';
$db = new PDO($settings['dsn'], $settings['user'], $settings['password'], [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
$db->exec('CREATE TABLE IF NOT EXISTS notes (id serial PRIMARY KEY, body text NOT NULL)');
$insert = $db->prepare('INSERT INTO notes (body) VALUES (?) RETURNING id');
$insert->execute([mb_strtoupper('straße über ' . mb_strlen('ümlaut'))]);
$read = $db->prepare('SELECT body FROM notes WHERE id = ?');
$read->execute([$insert->fetchColumn()]);
$page = new DOMDocument();
$page->loadXML('<page><title>Notes</title></page>');
$number = new NumberFormatter('de_DE', NumberFormatter::DECIMAL);
echo $page->getElementsByTagName('title')->item(0)->textContent, ': ', $read->fetchColumn(), ' | ',
    $number->format(1234.5), ' | ', $db->query('SELECT count(*) FROM notes')->fetchColumn(), "\n";
)");

    EXPECT_EQ(page("notes.test", sitePort), "Notes: STRASSE ÜBER 6 | 1.234,5 | 1\n");
    EXPECT_EQ(page("notes.test", sitePort), "Notes: STRASSE ÜBER 6 | 1.234,5 | 2\n");
    // The rows are the database's, for the login that wrote them.
    const ProgramOutput rows =
        runProgram(homebrew.prefix() + "/opt/postgresql@15/bin/psql",
                   {"-h", "127.0.0.1", "-p", std::to_string(postgresPort), "-U", "notes_user", "-d", "notes_db", "-w",
                    "-At", "-c", "SELECT body, pg_get_userbyid(relowner) FROM notes, pg_class WHERE relname = 'notes'"},
                   std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + launchd.home(), "PGPASSWORD=" + password});
    EXPECT_EQ(rows.status, 0) << rows.err;
    EXPECT_EQ(rows.out, "STRASSE ÜBER 6|notes_user\nSTRASSE ÜBER 6|notes_user\n");
}

// An extension whose package comes after the PHP keg's install: the keg's php has it at once, and the
// site once Services restarted PHP-FPM. The machine's ini folders are the test's, so no package is
// installed for it.
TEST_F(SiteFlow, AnExtensionInstalledAfterThePHPKegReachesTheSiteAfterARestartFromServices) {
    if (!fs::exists(std::string(MachinePhpExtensions::debianModules) + "/intl.ini")) {
        GTEST_SKIP() << "Debian's php8.2-intl is not installed on this machine.";
    }
    const MachinePhpExtensions machine(launchd.base() + "/machine", {"20-intl.ini"});
    homebrew.writeFormulaTable(machine.formulaTable());
    serveKegs({"nginx", "php"});
    WorkspaceModel& workspace = startModel();
    const int sitePort = LaunchdFixture::freePort();
    const Project site = siteFolder("intl", sitePort);
    writeFile(site.directory + "/public/index.php",
              "<?php echo extension_loaded('intl') ? numfmt_format(numfmt_create('de_DE', 1), 1234.5) : 'no intl', "
              "\"\\n\";\n");
    registerAndApply(workspace, site);
    ASSERT_EQ(page("intl.test", sitePort), "no intl\n");

    machine.enable("20-intl.ini");
    const ProgramOutput modules = runProgram(homebrew.prefix() + "/opt/php/bin/php", {"-m"});
    EXPECT_TRUE(listsModule(modules.out, "intl")) << modules.out;
    EXPECT_EQ(modules.out.find("Warning"), std::string::npos) << modules.out;
    EXPECT_EQ(page("intl.test", sitePort), "no intl\n") << "PHP-FPM reads its extensions when it starts";

    const auto php = std::find_if(workspace.snapshot().installed.begin(), workspace.snapshot().installed.end(),
                                  [](const Installation& each) { return each.formula == "php" && each.service; });
    ASSERT_NE(php, workspace.snapshot().installed.end());
    workspace.execute(Review{Review::ServiceChange{ServiceAction::restart, *php}}, false);
    ASSERT_TRUE(settle(workspace));
    ASSERT_FALSE(workspace.operationFailed()) << workspace.status() << "\n" << launchd.log();
    EXPECT_TRUE(eventually([&] { return page("intl.test", sitePort) == "1.234,5\n"; }, 30))
        << page("intl.test", sitePort) << launchd.log();
}

} // namespace
} // namespace fenmarl::testing
