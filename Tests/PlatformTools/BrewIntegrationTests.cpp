// Installs kegs through the brew stand-in into a temporary prefix and runs their programs, which are
// Debian's real nginx, PHP, MariaDB, PostgreSQL and Composer.

#include "Support/Eventually.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/MachinePhpExtensions.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#define SKIP_WITHOUT(...)                                                                                              \
    for (const std::string program : {__VA_ARGS__}) {                                                                  \
        if (::access(program.c_str(), X_OK) != 0) {                                                                    \
            GTEST_SKIP() << "Debian's " << program << " is not installed on this machine.";                            \
        }                                                                                                              \
    }

std::string installedVersion(const HomebrewFixture& homebrew, const std::string& formula) {
    const auto info = homebrew.brew({"info", "--json=v2", "--formula", formula});
    return json::parse(info.out).at("formulae").at(0).at("installed").at(0).at("version");
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

const std::vector<std::string> baseEnvironment{"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=C.UTF-8"};

TEST(BrewIntegrationTests, NginxKegRunsDebiansNginxFromTheKegsOwnPaths) {
    SKIP_WITHOUT("/usr/sbin/nginx", "/usr/bin/curl");
    TemporaryDirectory root;
    const HomebrewFixture homebrew(root.path());
    homebrew.install({"homebrew/core/nginx"});
    const std::string p = homebrew.prefix();
    const std::string keg = homebrew.cellar() + "/nginx/" + installedVersion(homebrew, "nginx");
    const std::string nginx = p + "/opt/nginx/bin/nginx";

    const auto version = runProgram(nginx, {"-v"}, baseEnvironment);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err.rfind("nginx version: nginx/", 0), 0u) << version.err;

    // The build paths name the keg and the prefix, never Debian's folders.
    const auto build = runProgram(nginx, {"-V"}, baseEnvironment);
    EXPECT_EQ(build.status, 0);
    for (const auto& option :
         {"--prefix=" + keg + " ", "--conf-path=" + p + "/etc/nginx/nginx.conf ",
          "--error-log-path=" + p + "/var/log/nginx/error.log", "--http-log-path=" + p + "/var/log/nginx/access.log"}) {
        EXPECT_NE(build.err.find(option), std::string::npos) << option << "\n" << build.err;
    }
    EXPECT_EQ(build.err.find("--conf-path=/etc/nginx"), std::string::npos) << build.err;

    EXPECT_NE(readFile(p + "/etc/nginx/nginx.conf").find("include servers/*;"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(p + "/etc/nginx/servers"));
    const auto test = runProgram(nginx, {"-t"}, baseEnvironment);
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_NE(test.err.find(p + "/etc/nginx/nginx.conf test is successful"), std::string::npos) << test.err;

    // Served for real from the keg's web root on a loopback port.
    const int port = freeLoopbackPort();
    homebrew.listenNginxOnLoopback(port);
    if (::geteuid() == 0) {
        // Workers of a root master become nobody, who cannot enter the private temporary folder.
        writeFile(homebrew.nginxConfiguration(), "user root;\n" + readFile(homebrew.nginxConfiguration()));
    }
    ServerProcess server(nginx, {"-g", "daemon off;"}, root / "nginx.log");
    ASSERT_GT(server.pid(), 0);
    ProgramOutput page;
    EXPECT_TRUE(eventually(
        [&] {
            page = runProgram("/usr/bin/curl",
                              {"--silent", "--noproxy", "*", "http://127.0.0.1:" + std::to_string(port) + "/"});
            return page.status == 0;
        },
        20));
    EXPECT_NE(page.out.find("Welcome to nginx!"), std::string::npos) << page.out;
    EXPECT_TRUE(server.stop(std::chrono::seconds(20)));
    EXPECT_TRUE(fs::exists(p + "/var/log/nginx/access.log"));
}

// The keg's `nginx -V` is Debian's, line for line, but for the build paths; and the wrapper starts
// nothing but nginx to say it, so asking costs what nginx's own answer costs. The processes are
// counted in a process-ID namespace of their own, whose last ID is read by the shell itself.
TEST(BrewIntegrationTests, NginxKegReportsDebiansBuildStartingNginxAlone) {
    SKIP_WITHOUT("/usr/sbin/nginx", "/usr/bin/unshare");
    TemporaryDirectory root;
    const HomebrewFixture homebrew(root.path());
    homebrew.install({"homebrew/core/nginx"});
    const std::string nginx = homebrew.prefix() + "/opt/nginx/bin/nginx";
    const std::string keg = homebrew.cellar() + "/nginx/" + installedVersion(homebrew, "nginx");

    // Debian's lines with the configure line taken out, and that line.
    const auto split = [](const std::string& text) {
        const std::size_t line = text.find("configure arguments: ");
        const std::size_t end = line == std::string::npos ? line : text.find('\n', line);
        return line == std::string::npos
                   ? std::pair{text, std::string()}
                   : std::pair{text.substr(0, line) + text.substr(end), text.substr(line, end - line)};
    };
    const auto debian = runProgram("/usr/sbin/nginx", {"-V"}, baseEnvironment);
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-V"}, {"-qV"}, {"-V", "-t"}}) {
        const auto build = runProgram(nginx, arguments, baseEnvironment);
        EXPECT_EQ(build.status, debian.status) << arguments.front();
        EXPECT_EQ(build.out, "");
        const auto [rest, configure] = split(build.err);
        EXPECT_EQ(rest, split(debian.err).first);
        EXPECT_EQ(configure.rfind("configure arguments: --prefix=" + keg + " --sbin-path=" + keg + "/bin/nginx ", 0),
                  0u)
            << configure;
    }

    const auto counted =
        runProgram("/usr/bin/unshare",
                   {"--user", "--map-root-user", "--pid", "--fork", "/bin/sh", "-c",
                    "\"$0\" -V 2>/dev/null || exit 3; read last </proc/sys/kernel/ns_last_pid; echo \"$last\"", nginx},
                   baseEnvironment);
    if (counted.status != 0 && counted.err.find("unshare") != std::string::npos) {
        GTEST_SKIP() << "no process-ID namespace here: " << counted.err;
    }
    ASSERT_EQ(counted.status, 0) << counted.err;
    // ID 1 is the counting shell, then the wrapper, then nginx.
    EXPECT_EQ(counted.out, "3\n") << "the last process ID in the namespace after the keg's nginx -V";
}

TEST(BrewIntegrationTests, PhpKegRunsDebiansPhpWithTheKegsConfiguration) {
    SKIP_WITHOUT("/usr/bin/php8.2", "/usr/sbin/php-fpm8.2");
    TemporaryDirectory root;
    const HomebrewFixture homebrew(root.path());
    homebrew.install({"homebrew/core/php"});
    const std::string p = homebrew.prefix();
    const std::string version = installedVersion(homebrew, "php");
    const std::string etc = p + "/etc/php/" + version.substr(0, version.find('.', version.find('.') + 1));

    const auto php = runProgram(p + "/opt/php/bin/php", {"-v"}, baseEnvironment);
    EXPECT_EQ(php.status, 0) << php.err;
    EXPECT_EQ(php.out.rfind("PHP 8.", 0), 0u) << php.out;

    const auto ini = runProgram(p + "/opt/php/bin/php", {"--ini"}, baseEnvironment);
    EXPECT_EQ(ini.status, 0) << ini.err;
    EXPECT_NE(ini.out.find("Loaded Configuration File:         " + etc + "/php.ini\n"), std::string::npos) << ini.out;
    EXPECT_NE(ini.out.find("Scan for additional .ini files in: " + etc + "/conf.d\n"), std::string::npos) << ini.out;

    const auto fpm =
        runProgram(p + "/opt/php/sbin/php-fpm", {"-tt", "-O", "-y", etc + "/php-fpm.conf"}, baseEnvironment);
    const std::string text = fpm.out + fpm.err;
    EXPECT_EQ(fpm.status, 0) << text;
    EXPECT_NE(text.find("listen = 127.0.0.1:9000"), std::string::npos) << text;
    EXPECT_NE(text.find("error_log = " + p + "/var/log/php-fpm.log"), std::string::npos) << text;
    EXPECT_NE(text.find(etc + "/php-fpm.conf test is successful"), std::string::npos) << text;

    // Without -y the keg's own php-fpm.conf is the default, as in a build configured for the prefix.
    const auto defaults = runProgram(p + "/opt/php/sbin/php-fpm", {"-t"}, baseEnvironment);
    EXPECT_NE((defaults.out + defaults.err).find(etc + "/php-fpm.conf test is successful"), std::string::npos)
        << defaults.err;
}

// The extensions Debian enables are the keg's at each start of its php and php-fpm, beside the
// user's own ini files: one whose package comes after the keg's install is loaded at the next start,
// once, and one Debian no longer enables is gone. The keg's conf.d holds plain files only, as
// Homebrew's does (the configuration backup before an upgrade refuses links).
TEST(BrewIntegrationTests, PhpKegLoadsTheExtensionsTheMachineEnablesAtEachStart) {
    SKIP_WITHOUT("/usr/bin/php8.2", "/usr/sbin/php-fpm8.2");
    if (!fs::exists(std::string(MachinePhpExtensions::debianModules) + "/intl.ini")) {
        GTEST_SKIP() << "Debian's php8.2-intl is not installed on this machine.";
    }
    TemporaryDirectory root;
    const MachinePhpExtensions machine(root / "machine", {"20-intl.ini"});
    const HomebrewFixture homebrew(root.path(), machine.formulaTable());
    homebrew.install({"homebrew/core/php"});
    const std::string p = homebrew.prefix();
    const std::string version = installedVersion(homebrew, "php");
    const std::string confd = p + "/etc/php/" + version.substr(0, version.find('.', version.find('.') + 1)) + "/conf.d";
    writeFile(confd + "/99-mine.ini", "memory_limit = 77M\n");
    const auto php = [&](const std::vector<std::string>& arguments) {
        return runProgram(p + "/opt/php/bin/php", arguments, baseEnvironment);
    };
    const std::vector<std::string> modules{"-m"};
    // Loaded as the only module of that name, with no startup warning and the user's file read too.
    const auto expectLoaded = [&](const std::string& program, bool intl) {
        const auto run = runProgram(p + "/opt/php/" + program, modules, baseEnvironment);
        EXPECT_EQ(run.status, 0) << program << run.err;
        EXPECT_TRUE(listsModule(run.out, "mbstring")) << program << run.out;
        EXPECT_EQ(listsModule(run.out, "intl"), intl) << program << run.out;
        EXPECT_EQ(run.out.find("Warning"), std::string::npos) << program << run.out;
        EXPECT_EQ(run.err, "") << program;
        for (const auto& entry : fs::directory_iterator(confd)) {
            EXPECT_TRUE(fs::is_regular_file(entry.symlink_status())) << entry.path();
        }
    };
    const std::string mark = "; Kept as Debian enables it: ";

    expectLoaded("bin/php", false);
    machine.enable("20-intl.ini");
    expectLoaded("sbin/php-fpm", true);
    expectLoaded("bin/php", true);
    EXPECT_EQ(readFile(confd + "/20-intl.ini").rfind(mark + machine.fpm() + "/20-intl.ini\n", 0), 0u);
    EXPECT_EQ(php({"-r", "echo ini_get('memory_limit');"}).out, "77M") << "the user's own file is read beside";
    EXPECT_EQ(readFile(confd + "/99-mine.ini"), "memory_limit = 77M\n");

    // A caller that names its own scan folder gets only that one, as before.
    const auto own = runProgram(p + "/opt/php/bin/php", modules,
                                std::vector<std::string>{"PATH=/usr/bin:/bin", "PHP_INI_SCAN_DIR=" + root / "none"});
    EXPECT_FALSE(listsModule(own.out, "intl")) << own.out;

    // Disabled by Debian (its package removed): the keg's copy goes at the next start.
    fs::remove(machine.cli() + "/20-intl.ini");
    fs::remove(machine.fpm() + "/20-intl.ini");
    expectLoaded("bin/php", false);
    EXPECT_FALSE(fs::exists(confd + "/20-intl.ini"));
    machine.enable("20-intl.ini");

    // A keg an earlier brew installed: wrappers that read the keg's conf.d alone, and Debian's files
    // copied into it once, beside the user's (one of them edited, so the user's). Its next brew
    // command brings it up to date: the copies become the ones the wrappers keep, the user's stay.
    const std::string keg = homebrew.cellar() + "/php/" + version;
    const std::string oldWrapper = "#!/bin/sh\nPHPRC='" + confd + "/..'\nexport PHPRC\nPHP_INI_SCAN_DIR='" + confd +
                                   "'\nexport PHP_INI_SCAN_DIR\nexec /usr/bin/php8.2 \"$@\"\n";
    writeFile(keg + "/bin/php", oldWrapper);
    std::vector<std::string> copied;
    for (const auto& entry : fs::directory_iterator(confd)) {
        const std::string name = entry.path().filename();
        if (name != "99-mine.ini") {
            writeFile(entry.path().string(), readFile(machine.cli() + "/" + name));
            copied.push_back(name);
        }
    }
    ASSERT_GT(copied.size(), 10u);
    const std::string edited = readFile(confd + "/20-calendar.ini") + "; mine: kept\n";
    writeFile(confd + "/20-calendar.ini", edited);
    EXPECT_EQ(homebrew.brew({"info", "--json=v2", "--installed"}).status, 0);

    EXPECT_NE(readFile(keg + "/bin/php"), oldWrapper);
    for (const auto& name : copied) {
        if (name != "20-calendar.ini") {
            EXPECT_EQ(readFile(confd + "/" + name).rfind(mark, 0), 0u) << name << " is still a copy of once";
        }
    }
    EXPECT_EQ(readFile(confd + "/20-calendar.ini"), edited);
    expectLoaded("bin/php", true);
    expectLoaded("sbin/php-fpm", true);
    EXPECT_EQ(readFile(confd + "/20-calendar.ini"), edited);
    EXPECT_EQ(readFile(confd + "/99-mine.ini"), "memory_limit = 77M\n");
}

// A php-fpm.conf an earlier brew wrote left PHP-FPM in the background, so the configuration test
// the application runs at each Apply wrote its whole report into the server's log, which the Logs
// page shows. Its next brew command runs PHP-FPM in the foreground, the user's file otherwise kept;
// a [global] section that sets daemonize, to anything, is the user's choice and stays.
TEST(BrewIntegrationTests, PhpKegOfAnEarlierLayoutKeepsTheConfigurationTestOutOfItsLog) {
    SKIP_WITHOUT("/usr/bin/php8.2", "/usr/sbin/php-fpm8.2");
    TemporaryDirectory root;
    const HomebrewFixture homebrew(root.path());
    homebrew.install({"homebrew/core/php"});
    const std::string p = homebrew.prefix();
    const std::string version = installedVersion(homebrew, "php");
    const std::string etc = p + "/etc/php/" + version.substr(0, version.find('.', version.find('.') + 1));
    const std::string configuration = etc + "/php-fpm.conf";
    const std::string log = p + "/var/log/php-fpm.log";
    // The application's check, as it runs it at each Apply.
    const auto check = [&] {
        fs::remove(log);
        const auto run = runProgram(p + "/opt/php/sbin/php-fpm", {"-tt", "-O", "-y", configuration}, baseEnvironment);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(configuration + " test is successful"), std::string::npos) << run.err;
        return readFileOrEmpty(log);
    };
    const auto brewCommand = [&] { EXPECT_EQ(homebrew.brew({"info", "--json=v2", "--installed"}).status, 0); };

    // The earlier layout, as Homebrew's own file has it (daemonize commented out), with an edit of the user's.
    std::string earlier = readFile(configuration);
    const std::size_t setting = earlier.find("; In the foreground");
    ASSERT_NE(setting, std::string::npos) << earlier;
    earlier.erase(setting, earlier.find("daemonize = no\n\n") + 16 - setting);
    replaceAll(earlier, "[global]\n", "[global]\n; mine: kept\n;daemonize = yes\n");
    ASSERT_EQ(earlier.find("\ndaemonize"), std::string::npos) << earlier;
    writeFile(configuration, earlier);
    fs::permissions(configuration, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_NE(check().find("test is successful"), std::string::npos) << "the earlier layout's fault";

    brewCommand();
    const std::string now = readFile(configuration);
    const std::size_t section = earlier.find("[global]\n") + 9;
    EXPECT_EQ(now.substr(0, section), earlier.substr(0, section)) << now;
    EXPECT_TRUE(now.ends_with(earlier.substr(section))) << now;
    EXPECT_NE(now.substr(section, now.size() - earlier.size()).find("\ndaemonize = no\n"), std::string::npos) << now;
    EXPECT_EQ(fs::status(configuration).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(check(), "") << "the check's report in the server's log";
    brewCommand();
    EXPECT_EQ(readFile(configuration), now) << "added once";

    // The user's own setting stays, whatever it says.
    for (const std::string own : {"daemonize = yes\n", "  Daemonize=yes ; mine\n", "daemonize = no\n"}) {
        std::string chosen = earlier;
        replaceAll(chosen, "; Error log file\n", own + "; Error log file\n");
        writeFile(configuration, chosen);
        brewCommand();
        EXPECT_EQ(readFile(configuration), chosen) << own;
    }
}

TEST(BrewIntegrationTests, ComposerRunsThroughTheKegsPhp) {
    SKIP_WITHOUT("/usr/bin/php8.2", "/usr/sbin/php-fpm8.2", "/usr/bin/composer");
    TemporaryDirectory root;
    const HomebrewFixture homebrew(root.path());
    homebrew.install({"homebrew/core/php", "homebrew/core/composer"});
    const auto composer = runProgram(
        homebrew.prefix() + "/opt/php/bin/php", {homebrew.prefix() + "/opt/composer/bin/composer", "--version"},
        std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + root.path(), "COMPOSER_HOME=" + root / "composer"});
    EXPECT_EQ(composer.status, 0) << composer.err;
    EXPECT_NE(composer.out.find("Composer version"), std::string::npos) << composer.out;
}

TEST(BrewIntegrationTests, MysqlKegRunsMariadbAsTheChildOfItsMysqldSafe) {
    SKIP_WITHOUT("/usr/sbin/mariadbd", "/usr/bin/mariadb-install-db", "/usr/bin/mariadb", "/usr/bin/mariadb-admin",
                 "/usr/bin/mariadb-dump", "/usr/bin/pgrep");
    TemporaryDirectory root;
    // This machine offers no MySQL; the whole table's mysql keg runs its MariaDB.
    const HomebrewFixture homebrew(root.path(), readFile(wholeFormulaTablePath()));
    homebrew.install({"homebrew/core/mysql"});
    const std::string p = homebrew.prefix();
    EXPECT_TRUE(fs::is_directory(p + "/var/mysql/mysql")) << "the post-install step initialises the data folder";

    // The server program is Debian's, asked as the service inspection asks it.
    const std::string mysqld = p + "/opt/mysql/bin/mysqld";
    const auto search = runProgram(mysqld, {"--no-defaults", "--verbose", "--help"}, baseEnvironment);
    EXPECT_EQ(search.status, 0);
    EXPECT_NE(search.out.find("Default options are read from the following files in the given order:\n"),
              std::string::npos);
    const auto printed =
        runProgram(mysqld, {"--defaults-file=" + p + "/etc/my.cnf", "--print-defaults"}, baseEnvironment);
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_NE(printed.out.find("--datadir=" + p + "/var/mysql"), std::string::npos) << printed.out;
    EXPECT_NE(printed.out.find("--socket=" + p + "/var/mysql/mysql.sock"), std::string::npos) << printed.out;

    std::string options = readFile(p + "/etc/my.cnf");
    replaceAll(options, "port = 3306", "port = " + std::to_string(freeLoopbackPort()));
    writeFile(p + "/etc/my.cnf", options);
    const json service =
        json::parse(homebrew.brew({"info", "--json=v2", "--formula", "mysql"}).out)["formulae"][0]["service"];
    std::vector<std::string> arguments(service["run"].begin() + 1, service["run"].end());
    if (::geteuid() == 0) {
        arguments.push_back("--user=root"); // the server refuses root without it
    }
    ServerProcess server(service["run"][0].get<std::string>(), arguments, root / "mysqld.log");
    ASSERT_GT(server.pid(), 0);
    const std::string socket = p + "/var/mysql/mysql.sock";
    ASSERT_TRUE(eventually([&] { return fs::is_socket(socket); }, 20)) << "the server did not open " << socket << ":\n"
                                                                       << readFile(root / "mysqld.log");

    // The service process is the wrapper; the server is its child named mysqld, running the keg's program.
    const auto child = runProgram("/usr/bin/pgrep", {"-P", std::to_string(server.pid()), "-x", "mysqld"});
    ASSERT_EQ(child.status, 0) << "no mysqld child of the wrapper";
    EXPECT_EQ(fs::canonical("/proc/" + child.out.substr(0, child.out.find('\n')) + "/exe"), fs::canonical(mysqld));
    const auto ping = runProgram(p + "/opt/mysql/bin/mysqladmin",
                                 {"--no-defaults", "--connect-timeout=2", "--user=fenmarl_health_probe",
                                  "--skip-password", "--protocol=SOCKET", "--socket=" + socket, "ping"},
                                 std::vector<std::string>{"PATH=/usr/bin:/bin", "MYSQL_TEST_LOGIN_FILE=/dev/null"});
    EXPECT_EQ(ping.status, 0) << ping.err;

    // The keg's client answers the two MySQL variables MariaDB lacks, in SELECT lines only: the text
    // of any other statement (a password, say) reaches the server unchanged. Its owner signs in
    // through the socket as itself, without a password.
    const auto variables =
        runProgram("/bin/sh",
                   {"-c", "printf '%s\\n' \"SELECT @@GLOBAL.log_raw, @@global.PARTIAL_REVOKES, @@GLOBAL.port > 0;\" "
                          "\"SET @kept = '@@GLOBAL.log_raw';\" 'SELECT @kept;' | '" +
                              p + "/opt/mysql/bin/mysql' --batch --skip-column-names"},
                   std::vector<std::string>{"PATH=/usr/bin:/bin", "MYSQL_TEST_LOGIN_FILE=/dev/null"});
    EXPECT_EQ(variables.status, 0) << variables.err;
    EXPECT_EQ(variables.out, "0\t0\t1\n@@GLOBAL.log_raw\n");
    EXPECT_TRUE(server.stop(std::chrono::seconds(20))) << "the wrapper must pass termination on to the server";
    EXPECT_FALSE(fs::exists(socket));
}

TEST(BrewIntegrationTests, PostgresqlKegRunsDebiansPostgreSQL15) {
    SKIP_WITHOUT("/usr/lib/postgresql/15/bin/postgres", "/usr/lib/postgresql/15/bin/psql",
                 "/usr/lib/postgresql/15/bin/pg_isready", "/usr/lib/postgresql/15/bin/initdb");
    TemporaryDirectory root;
    const HomebrewFixture homebrew(root.path());
    const auto install = homebrew.brew({"install", "--formula", "homebrew/core/postgresql@15"});
    ASSERT_EQ(install.status, 0) << install.err;
    const std::string bin = homebrew.prefix() + "/opt/postgresql@15/bin/";
    const auto postgres = runProgram(bin + "postgres", {"--version"}, baseEnvironment);
    EXPECT_EQ(postgres.status, 0);
    EXPECT_EQ(postgres.out.rfind("postgres (PostgreSQL) 15.", 0), 0u) << postgres.out;
    EXPECT_EQ(runProgram(bin + "psql", {"--version"}, baseEnvironment).status, 0);
    EXPECT_EQ(runProgram(bin + "pg_isready", {"--version"}, baseEnvironment).status, 0);
    const std::string cluster = homebrew.prefix() + "/var/postgresql@15/PG_VERSION";
    if (::geteuid() == 0) {
        EXPECT_NE(install.err.find("initdb refuses to run as root"), std::string::npos) << install.err;
        EXPECT_FALSE(fs::exists(cluster));
    } else {
        EXPECT_EQ(readFile(cluster), "15\n");
    }
    // A version this machine lacks is not offered; a table that names it anyway fails its install
    // before anything is laid out.
    if (::access("/usr/lib/postgresql/17/bin/postgres", X_OK) != 0) {
        const auto offered = homebrew.brew({"install", "--formula", "homebrew/core/postgresql@17"});
        EXPECT_EQ(offered.status, 1);
        EXPECT_NE(offered.err.find("No available formula with the name \"homebrew/core/postgresql@17\""),
                  std::string::npos)
            << offered.err;
        homebrew.writeFormulaTable(readFile(wholeFormulaTablePath()));
        const auto other = homebrew.brew({"install", "--formula", "homebrew/core/postgresql@17"});
        EXPECT_EQ(other.status, 1);
        EXPECT_NE(other.err.find("/usr/lib/postgresql/17/bin/postgres"), std::string::npos) << other.err;
        EXPECT_FALSE(fs::exists(homebrew.cellar() + "/postgresql@17"));
    }
}

} // namespace
} // namespace fenmarl::testing
