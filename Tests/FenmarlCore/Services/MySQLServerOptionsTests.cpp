/*
 * Checks how a MySQL installation gets its option files, data folder, endpoint and logs from its
 * registered arguments combined with the answers of a scripted mysqld. The main table expands
 * "{root}" into a fresh temporary folder for each case, runs mysqlConfiguration, then compares
 * both the installation and the argument lists the server received. Further tests call the parsing
 * functions directly, or search for the server's child through scripted pgrep and lsof. Files and
 * scripts must be in place before the controller runs.
 */
#include "FenmarlCore/Services/MySQLServerOptions.hpp"
#include "FenmarlCore/Services/ServiceController.hpp"

#include "Support/PropertyListText.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::writeFile;
using testing::writeScript;

// "{root}" in a text stands for the test's temporary folder.
std::string rooted(std::string text, const std::string& root) {
    for (std::size_t at = text.find("{root}"); at != std::string::npos; at = text.find("{root}", at)) {
        text.replace(at, 6, root);
        // Moves past the inserted path, so the search goes on in the remaining text and never
        // looks inside what was just put in. The 6 above is the length of "{root}".
        at += root.size();
    }
    return text;
}

// Expands element by element and keeps order and count, which matters because the results are
// compared as whole lists.
std::vector<std::string> rooted(const std::vector<std::string>& texts, const std::string& root) {
    std::vector<std::string> result;
    for (const std::string& text : texts) {
        result.push_back(rooted(text, root));
    }
    return result;
}

std::optional<std::string> rooted(const std::optional<std::string>& text, const std::string& root) {
    // A missing value stays missing and does not become an empty string, since the table uses
    // nullopt to expect that a field was cleared.
    return text ? std::optional(rooted(*text, root)) : std::nullopt;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    // getline drops the line ends, so a final newline adds no empty entry, and an empty text gives
    // an empty list. The "calls" log thus yields one entry for each run of the server.
    for (std::string line; std::getline(stream, line);) {
        result.push_back(line);
    }
    return result;
}

ServiceController controller(const TemporaryDirectory& root, const PlatformPaths& paths) {
    // The home folder lies inside the temporary one, so a listed ~/.my.cnf becomes
    // {root}/home/.my.cnf and the real user's file cannot affect a result.
    return ServiceController{HomebrewProvider(CommandRunner(root / "home", paths), std::nullopt)};
}

// A Homebrew `mysql` installation whose service executable is `server`.
Installation mysqlInstallation(const TemporaryDirectory& root, const std::string& server,
                               const std::vector<std::string>& registered,
                               const std::optional<std::string>& workingDirectory) {
    Installation installation;
    installation.component = Component::mysql;
    installation.formula = "mysql";
    installation.serviceExecutable = server;
    installation.brew = Brew{root / "opt/homebrew/bin/brew", root / "opt/homebrew", "arm64"};
    // The fields from here to the endpoint start with recognisable values, so a case can tell the
    // outcomes apart: lists must keep their entry and grow after it, while the data folder and
    // endpoint are replaced, cleared or, for the endpoint, left as "before".
    installation.configuration = {"/already/listed.cnf"};
    installation.logPaths = {"/already/listed.log"};
    installation.dataDirectory = "/before/data";
    installation.endpoint = "before";
    Service service;
    service.args = registered;
    service.workingDirectory = workingDirectory;
    installation.service = service;
    return installation;
}

// A stand-in server program: records each argument list as a line of "calls", answers the search-list
// question with `help` and the option printing with `printed`, each ending with its status.
std::string scriptedServer(const TemporaryDirectory& root, const std::string& help, int helpStatus,
                           const std::string& printed, int printStatus) {
    // The answers go into files and are printed with cat, so quotes or percent signs in them need
    // no escaping in the script.
    writeFile(root / "help.txt", help);
    writeFile(root / "printed.txt", printed);
    // Each run first appends its arguments to "calls", which records the order of runs too. The
    // patterns look at the end of the argument list, so --help or --print-defaults must come last.
    // The text is printed even when the status is a failure, which lets a case show that such
    // output is ignored. Any other question ends with status 9.
    return writeScript(root / "mysqld", "printf '%s\\n' \"$*\" >> '" + root / "calls" +
                                            "'\n"
                                            "case \"$*\" in\n"
                                            "*--help) cat '" +
                                            root / "help.txt" + "'; exit " + std::to_string(helpStatus) +
                                            " ;;\n"
                                            "*--print-defaults) cat '" +
                                            root / "printed.txt" + "'; exit " + std::to_string(printStatus) +
                                            " ;;\n"
                                            "esac\n"
                                            "exit 9\n");
}

// The search list is recognised by this wording. A later test shows that the same sentence without
// "in the given order" is not accepted.
const std::string heading = "Default options are read from the following files in the given order:\n";

// One run of mysqlConfiguration: what is registered, what the server answers, which files exist
// and what must come out. Fields that a case leaves out keep their defaults, so an omitted list
// means nothing is expected there beyond the earlier entry.
struct ConfigurationCase {
    std::string name;
    std::vector<std::string> registered; // after the program itself
    std::optional<std::string> workingDirectory;
    std::string help;
    int helpStatus = 0;
    std::string printed;
    int printStatus = 0;
    // The files are created empty. Only their existence and names count, because option values
    // come from the scripted answers.
    std::vector<std::string> files; // made before the run
    // Expected, after the entries the installation already had.
    std::vector<std::string> configuration;
    // Leaving this out expects the earlier "/before/data" to be cleared, not kept. The endpoint
    // works the same way, so the case that keeps it has to say "before".
    std::optional<std::string> dataDirectory;
    std::optional<std::string> endpoint;
    std::vector<std::string> logPaths;
    std::vector<std::string> calls; // the argument lists the server received, in order
};

TEST(MySQLServerOptions, CombinesTheRegistrationWithTheServersOwnAnswers) {
    // The list line mixes a file that is never created, one that a case may create, a home path
    // and a name with a tilde in the middle. Only files that exist may end up in the
    // configuration.
    const std::string searchHelp = "Usage: mysqld [OPTIONS]\n\n" + heading +
                                   "{root}/missing.cnf {root}/etc/my.cnf ~/.my.cnf a~/b.cnf \n"
                                   "The following groups are read: mysqld server\n";
    // The search list is asked for before the options are printed. It is skipped when the
    // registration turns option files off or names a defaults file, so those cases expect a single
    // call.
    const std::string search = "--no-defaults --verbose --help";
    // A relative data folder is placed in the working folder if there is one, otherwise in the
    // base folder: "data" with {root}/srv gives {root}/srv/data even though --basedir is set, with
    // only {root}/base it gives {root}/base/data, and with neither it is dropped. A registered
    // socket beats a printed port. When printing fails, the printed socket is ignored and the
    // endpoint stays as it was, yet the data folder is still scanned for .err files.
    const std::vector<ConfigurationCase> cases = {
        {.name = "option files turned off",
         .registered = {"--no-defaults", "--datadir={root}/data"},
         .help = searchHelp,
         .printed = "mysqld would have been started with the following arguments:\n--port=3306 \n",
         .files = {"{root}/etc/my.cnf"},
         .dataDirectory = "{root}/data",
         .endpoint = "Configured TCP 3306",
         .calls = {"--no-defaults --print-defaults"}},
        {.name = "relative defaults file inside the working folder",
         .registered = {"--defaults-file=my.cnf", "--user=_mysql"},
         .workingDirectory = "{root}/srv",
         .help = searchHelp,
         .printed = "--datadir=/nowhere/data --socket=/tmp/mysql.sock --port=3307\n",
         .files = {"{root}/srv/my.cnf", "{root}/etc/my.cnf"},
         .configuration = {"{root}/srv/my.cnf"},
         .dataDirectory = "/nowhere/data",
         .endpoint = "/tmp/mysql.sock",
         .calls = {"--defaults-file=my.cnf --print-defaults"}},
        {.name = "relative defaults file without a working folder",
         .registered = {"--defaults-file=my.cnf"},
         .help = searchHelp,
         .printed = "",
         .files = {"{root}/etc/my.cnf"},
         .endpoint = std::nullopt,
         .calls = {"--defaults-file=my.cnf --print-defaults"}},
        {.name = "defaults file as two arguments is listed but not passed on",
         .registered = {"--defaults-file", "{root}/etc/my.cnf"},
         .help = searchHelp,
         .files = {"{root}/etc/my.cnf"},
         .configuration = {"{root}/etc/my.cnf"},
         .calls = {"--print-defaults"}},
        {.name = "search list, then the explicit extra file",
         .registered = {"--defaults-extra-file={root}/extra.cnf"},
         .help = searchHelp,
         .files = {"{root}/etc/my.cnf", "{root}/home/.my.cnf", "{root}/extra.cnf"},
         .configuration = {"{root}/etc/my.cnf", "{root}/home/.my.cnf", "{root}/extra.cnf"},
         .calls = {search, "--defaults-extra-file={root}/extra.cnf --print-defaults"}},
        {.name = "search list run fails",
         .registered = {"--defaults-extra-file={root}/extra.cnf"},
         .help = searchHelp,
         .helpStatus = 1,
         .files = {"{root}/etc/my.cnf", "{root}/extra.cnf"},
         .configuration = {"{root}/extra.cnf"},
         .calls = {search, "--defaults-extra-file={root}/extra.cnf --print-defaults"}},
        {.name = "search list heading missing",
         .help = "{root}/etc/my.cnf\n",
         .files = {"{root}/etc/my.cnf"},
         .calls = {search, "--print-defaults"}},
        {.name = "option printing fails: registered values only, endpoint kept",
         .registered = {"--datadir", "data", "--basedir={root}/base", "--log-error=/var/log/mysqld.err"},
         .help = "",
         .printed = "--socket=/tmp/other.sock\n",
         .printStatus = 1,
         .files = {"{root}/base/data/host.err", "{root}/base/data/ibdata1"},
         .dataDirectory = "{root}/base/data",
         .endpoint = "before",
         .logPaths = {"{root}/base/data/host.err"},
         .calls = {search, "--print-defaults"}},
        {.name = "registered socket wins over a printed port",
         .registered = {"--socket=/tmp/mysql.sock"},
         .printed = "--port=3307 --datadir=/nowhere\n",
         .dataDirectory = "/nowhere",
         .endpoint = "/tmp/mysql.sock",
         .calls = {search, "--print-defaults"}},
        {.name = "relative data folder inside the working folder",
         .registered = {"--basedir=/opt/mysql"},
         .workingDirectory = "{root}/srv",
         .printed = "--datadir=data\n",
         .dataDirectory = "{root}/srv/data",
         .endpoint = std::nullopt,
         .calls = {search, "--print-defaults"}},
        {.name = "relative data folder without a base",
         .printed = "--datadir=data --port=3306\n",
         .dataDirectory = std::nullopt,
         .endpoint = "Configured TCP 3306",
         .calls = {search, "--print-defaults"}},
        {.name = "absolute error log, relative one ignored, then the data folder's .err files",
         .registered = {"--datadir={root}/data"},
         .printed = "--log-error={root}/log/mysqld.log\n",
         .files = {"{root}/data/b.err", "{root}/data/a.err", "{root}/data/a.err.old"},
         .dataDirectory = "{root}/data",
         .endpoint = std::nullopt,
         .logPaths = {"{root}/log/mysqld.log", "{root}/data/a.err", "{root}/data/b.err"},
         .calls = {search, "--print-defaults"}},
        {.name = "relative error log",
         .registered = {"--datadir={root}/data", "--log-error=host.err"},
         .files = {"{root}/data/host.err"},
         .dataDirectory = "{root}/data",
         .endpoint = std::nullopt,
         .logPaths = {"{root}/data/host.err"},
         .calls = {search, "--print-defaults"}},
    };
    for (const ConfigurationCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        // A new folder for each case keeps the "calls" log and the created files of one case out
        // of the next.
        TemporaryDirectory root;
        const std::string r = root.path();
        fs::create_directories(root / "home");
        for (const std::string& file : entry.files) {
            fs::create_directories(fs::path(rooted(file, r)).parent_path());
            writeFile(rooted(file, r), "");
        }
        // The answers are expanded before they are written, because the script prints them
        // unchanged and the code under test must see real paths.
        const std::string server =
            scriptedServer(root, rooted(entry.help, r), entry.helpStatus, rooted(entry.printed, r), entry.printStatus);
        // A service's arguments begin with the program, so the server's path goes first and the
        // case's arguments follow.
        std::vector<std::string> registered{server};
        for (const std::string& argument : rooted(entry.registered, r)) {
            registered.push_back(argument);
        }
        Installation installation = mysqlInstallation(root, server, registered, rooted(entry.workingDirectory, r));

        controller(root, PlatformPaths::linux(r)).mysqlConfiguration(installation);

        // The expected list starts with the entry that was there before, which proves that new
        // files are appended and nothing is overwritten.
        std::vector<std::string> configuration{"/already/listed.cnf"};
        for (const std::string& file : rooted(entry.configuration, r)) {
            configuration.push_back(file);
        }
        std::vector<std::string> logPaths{"/already/listed.log"};
        for (const std::string& file : rooted(entry.logPaths, r)) {
            logPaths.push_back(file);
        }
        EXPECT_EQ(installation.configuration, configuration);
        EXPECT_EQ(installation.dataDirectory, rooted(entry.dataDirectory, r));
        EXPECT_EQ(installation.endpoint, rooted(entry.endpoint, r));
        EXPECT_EQ(installation.logPaths, logPaths);
        // Compares the exact argument lists, so an option passed on by mistake is noticed:
        // --user=_mysql is registered in one case but must not appear in its call.
        EXPECT_EQ(lines(testing::readFile(root / "calls")), rooted(entry.calls, r));
    }
}

// Takes away the server executable in one copy and the Homebrew in the other; either gap alone
// must leave the installation exactly as it was.
TEST(MySQLServerOptions, ChangesNothingWithoutServerOrHomebrew) {
    TemporaryDirectory root;
    const std::string server = scriptedServer(root, heading + "/etc/my.cnf\n", 0, "--port=1\n", 0);
    Installation withoutServer = mysqlInstallation(root, server, {server}, std::nullopt);
    withoutServer.serviceExecutable.reset();
    Installation withoutBrew = mysqlInstallation(root, server, {server}, std::nullopt);
    withoutBrew.brew.reset();
    // The loop variable is a copy, since mysqlConfiguration changes its argument in place, and
    // `before` keeps the state to compare with.
    for (Installation installation : {withoutServer, withoutBrew}) {
        const Installation before = installation;
        controller(root, PlatformPaths::linux(root.path())).mysqlConfiguration(installation);
        EXPECT_EQ(installation, before);
    }
    // The script creates this file on its first run, so its absence shows that neither round
    // started the server.
    EXPECT_FALSE(fs::exists(root / "calls")) << "no program may run";
}

TEST(MySQLServerOptions, ReadsTheSearchListLine) {
    // Names are split at blanks and tabs, and only the line after the heading is read, so "next"
    // is left out. A leading tilde is simply replaced by the home path: "~x" becomes "/home/ux",
    // while "a~/b.cnf" is kept.
    EXPECT_EQ(MySQLServerOptions::searchList(heading + "  /etc/my.cnf\t~/.my.cnf a~/b.cnf ~x\nnext\n", "/home/u"),
              (std::vector<std::string>{"/etc/my.cnf", "/home/u/.my.cnf", "a~/b.cnf", "/home/ux"}));
    // An unrecognised text gives no list at all, which is distinct from a list without entries.
    EXPECT_EQ(MySQLServerOptions::searchList("Default options are read from the following files:\n/etc/my.cnf\n", "/h"),
              std::nullopt);
    EXPECT_EQ(MySQLServerOptions::searchList("", "/h"), std::nullopt);
}

TEST(MySQLServerOptions, LooksForHomebrewsServiceDefinitionInTheOptFolder) {
    // The order is part of the result, as the fallback tries the definitions from first to last.
    EXPECT_EQ(MySQLServerOptions::fallbackDefinitions("mysql", "/opt/homebrew"),
              (std::vector<std::string>{"/opt/homebrew/opt/mysql/homebrew.mxcl.mysql.plist",
                                        "/opt/homebrew/opt/mysql/sh.brew.mysql.plist"}));
}

TEST(MySQLServerOptions, FallbackReadsTheFirstDefinitionThatIsARegistration) {
    TemporaryDirectory root;
    const std::string prefix = root / "opt/homebrew";
    Installation installation;
    // The formula name is all the fallback needs from the installation here; together with the
    // prefix it gives the definition paths.
    installation.formula = "mysql";
    const Brew brew{prefix + "/bin/brew", prefix, "arm64"};
    const ServiceController service = controller(root, PlatformPaths::linux(root.path()));
    // Neither definition exists yet, and that must give an empty list, not an error.
    EXPECT_TRUE(service.formulaArgsFallback(installation, brew).empty());

    // A homebrew.mxcl definition that does not read as a registration gives way to the sh.brew one.
    testing::writeFileCreatingFolders(prefix + "/opt/mysql/homebrew.mxcl.mysql.plist", "not a property list");
    testing::writeFileCreatingFolders(
        prefix + "/opt/mysql/sh.brew.mysql.plist",
        testing::plist::registration("sh.brew.mysql", {prefix + "/bin/mysqld_safe", "--datadir=" + prefix + "/var/mysql"}));
    EXPECT_EQ(service.formulaArgsFallback(installation, brew),
              (std::vector<std::string>{prefix + "/bin/mysqld_safe", "--datadir=" + prefix + "/var/mysql"}));
}

TEST(MySQLServerOptions, ListsTheFirstEightErrorLogsByName) {
    TemporaryDirectory data;
    // Files are created from 9 down to 0, so neither creation order nor its outcome can pass for
    // sorting by name. Of the ten logs, host-0 to host-7 fit the limit of eight.
    for (int index = 9; index >= 0; --index) {
        writeFile(data / ("host-" + std::to_string(index) + ".err"), "");
    }
    // A file without the .err ending, which must not be counted as a log.
    writeFile(data / "ibdata1", "");
    const std::vector<std::string> logs = MySQLServerOptions::errorLogs(data.path());
    ASSERT_EQ(logs.size(), 8U);
    EXPECT_EQ(logs.front(), data / "host-0.err");
    EXPECT_EQ(logs.back(), data / "host-7.err");
    // A missing data folder gives an empty list, so callers need not check for it beforehand.
    EXPECT_TRUE(MySQLServerOptions::errorLogs(data / "missing").empty());
}

TEST(MySQLServerOptions, ReadsProcessIDsAndListedPaths) {
    // Only whole words of digits that fit an int count. "-4" and "+5" carry a sign, "7x" has a
    // letter, and 99999999999 is above the int limit of 2147483647; each is skipped without
    // stopping the rest.
    EXPECT_EQ(MySQLServerOptions::processIDs("812\n 913 abc\t-4 +5 99999999999 7x 1024\n"),
              (std::vector<int>{812, 913, 1024}));
    // lsof's field output starts each line with a letter for its kind, and "n" marks a name. That
    // letter is cut off and only absolute paths are kept, so "nmem" and the empty line drop out.
    EXPECT_EQ(MySQLServerOptions::namedPaths("p812\nftxt\nn/usr/sbin/mariadbd\nnmem\n\nn/lib/x.so\n"),
              (std::vector<std::string>{"/usr/sbin/mariadbd", "/lib/x.so"}));
}

struct ChildCase {
    std::string name;
    std::string pgrep; // the stand-in's body
    std::optional<int> child;
};

TEST(MySQLServerOptions, FindsTheChildRunningTheServerExecutable) {
    TemporaryDirectory root;
    // The caller names the executable through a link, as the opt folder does; lsof reports the real file.
    fs::create_directories(root / "Cellar");
    fs::create_directories(root / "opt/bin");
    // This path is what lsof reports, while the search is called with the link. The two match only
    // after the link is resolved, so comparing the plain texts would find no child.
    const std::string real = writeScript(root / "Cellar/mysqld", "exit 0\n");
    fs::create_symlink(real, root / "opt/bin/mysqld");
    // Process 111 runs /bin/sh and its lookup ends with status 1, yet the search has to go on to
    // 222, which runs the real server. For 333 no arm matches and the output is empty.
    const std::string lsof =
        writeScript(root / "lsof", "case \"$*\" in\n"
                                   "'-nP -a -p 111 -d txt -Fn') printf 'p111\\nftxt\\nn/bin/sh\\n'; "
                                   "exit 1 ;;\n"
                                   "'-nP -a -p 222 -d txt -Fn') printf 'p222\\nftxt\\nn" +
                                       real +
                                       "\\n' ;;\n"
                                       "esac\n");
    // The first script prints only when asked with exactly '-P 100 -x mysqld', so it also checks
    // the arguments: the parent's number and the executable's file name. In the last row 222 would
    // match, but pgrep's status 2 makes its output count for nothing.
    const std::vector<ChildCase> cases = {
        {"the second child runs it", "[ \"$*\" = '-P 100 -x mysqld' ] && printf '111\\n222\\n'\n", 222},
        {"no child runs it", "printf '111\\n333\\n'\n", std::nullopt},
        {"pgrep finds no child", "exit 1\n", std::nullopt},
        {"pgrep fails after printing", "printf '222\\n'; exit 2\n", std::nullopt},
    };
    for (const ChildCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        PlatformPaths paths = PlatformPaths::linux(root.path());
        // Each round overwrites the same script file, so the answer belongs to the current case
        // alone.
        paths.pgrep = writeScript(root / "pgrep", entry.pgrep);
        paths.lsof = lsof;
        EXPECT_EQ(controller(root, paths).mysqlChild(100, root / "opt/bin/mysqld"), entry.child);
    }
    // Without a pgrep program the search reports no child and does not throw.
    PlatformPaths missing = PlatformPaths::linux(root.path());
    missing.pgrep = root / "missing/pgrep";
    EXPECT_EQ(controller(root, missing).mysqlChild(100, real), std::nullopt);
}

TEST(MySQLServerOptions, PrintedOptionsAreTakenAfterABlankOrAtTheStartOnly) {
    struct Case {
        std::string printed;
        std::optional<std::string> port;
    };
    // An option counts only at the start of the text or after a blank, so "x--port=1 --port=2"
    // gives 2. A port that is not a number is passed over: after "abc" the search goes on and
    // finds 9. The line separator U+2028 counts as a blank, while an accented letter does not.
    const std::vector<Case> cases = {
        {"--port=3306", "3306"},
        {"mysqld --port=3306 --socket=/tmp/s", "3306"},
        {"\t\n\n\t--port=1", "1"},
        {"x--port=1 --port=2", "2"},
        {"---port=1", std::nullopt},
        {"--port=abc --port=9", "9"},
        {"\u00e9--port=1 \u2028--port=7", "7"},
        {"\u00e9--port=1", std::nullopt},
        {"--datadir=/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The registered arguments are empty here, so the port can come only from the printed
        // text.
        EXPECT_EQ(MySQLServerOptions::printedOptions({}, c.printed).port, c.port) << c.printed;
    }
    // A line break separates options as a blank does, and the leading program name is ignored. The
    // expected value is filled by position: data folder, port, socket, error log; the port stays
    // text.
    const MySQLPrintedOptions all = MySQLServerOptions::printedOptions(
        {}, "mysqld --datadir=/var/db --socket=/tmp/m.sock\n --log-error=/var/log/e --port=3307");
    EXPECT_EQ(all, (MySQLPrintedOptions{"/var/db", "3307", "/tmp/m.sock", "/var/log/e"}));
}

} // namespace
} // namespace fenmarl
