// The listen-value rule, the gate, the configuration path and the options of the test run; what the
// real php-fpm reports is in the integration tests.

#include "FenmarlCore/Configuration/FPMContext.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;
using testing::writeScript;

using testing::messageOf;

// Checks the decisions fpmContext makes around the php-fpm run, using a shell script in place of
// the program. The first suite calls localFastCGI directly to fix which listen values count as
// local targets. The rest build an Installation around a recorder script that writes down its
// arguments, so a test can compare the exact command line or, when the recording is absent, show
// that a refusal came before anything ran. Extra shell lines passed to the recorder imitate
// php-fpm's notices, a failing exit and excessive output.
struct ListenCase {
    std::string value;
    std::optional<std::string> target;
};

// GoogleTest finds this by overload and uses it to print the parameter in failure messages. The
// quotes make the empty value and a leading space visible.
void PrintTo(const ListenCase& c, std::ostream* out) {
    *out << "\"" << c.value << "\"";
}

class LocalFastCGI : public ::testing::TestWithParam<ListenCase> {};

TEST_P(LocalFastCGI, KeepsOnlyLoopbackAndSocketTargets) {
    EXPECT_EQ(localFastCGI(GetParam().value), GetParam().target);
}

// A slash and 102 letters make 103 bytes, the longest socket path accepted. The table also tries
// one letter more, 104 bytes, which is refused: macOS has 104 bytes for a socket path, including
// the terminating zero.
const std::string socket103 = "/" + std::string(102, 's');

INSTANTIATE_TEST_SUITE_P(
    FPMContext, LocalFastCGI,
    ::testing::Values(ListenCase{"9000", "127.0.0.1:9000"}, ListenCase{"127.0.0.1:9000", "127.0.0.1:9000"},
                      ListenCase{"0.0.0.0:9000", "127.0.0.1:9000"}, ListenCase{"localhost:9000", "127.0.0.1:9000"},
                      ListenCase{"[::1]:9000", "[::1]:9000"}, ListenCase{"09000", "127.0.0.1:9000"},
                      ListenCase{"1", "127.0.0.1:1"}, ListenCase{"65535", "127.0.0.1:65535"},
                      ListenCase{"0", std::nullopt}, ListenCase{"65536", std::nullopt},
                      ListenCase{"99999999999999999999999", std::nullopt}, ListenCase{"[::]:9000", std::nullopt},
                      ListenCase{"192.168.1.20:9000", std::nullopt}, ListenCase{"127.0.0.2:9000", std::nullopt},
                      ListenCase{"php.test:9000", std::nullopt}, ListenCase{"127.0.0.1:", std::nullopt},
                      ListenCase{" 9000", std::nullopt}, ListenCase{"", std::nullopt},
                      ListenCase{"9000\n", std::nullopt}, ListenCase{"127.0.0.1:9000\u2028", std::nullopt},
                      ListenCase{"/opt/homebrew/var/run/php-fpm.sock", "unix:/opt/homebrew/var/run/php-fpm.sock"},
                      ListenCase{socket103, "unix:" + socket103}, ListenCase{socket103 + "s", std::nullopt},
                      ListenCase{"/run/php:fpm.sock", std::nullopt}, ListenCase{"run/php-fpm.sock", std::nullopt}));

class FPMContextRun : public ::testing::Test {
protected:
    // Both files must exist before any test, because a configuration path that is missing on disk
    // is refused. The first stands where Homebrew keeps the 8.3 series' file, the second is for
    // services that name their own.
    void SetUp() override {
        std::filesystem::create_directories(folder / "homebrew/etc/php/8.3");
        writeFile(defaultConfiguration(), "[global]\n");
        writeFile(folder / "fpm.conf", "[global]\n");
    }

    std::string defaultConfiguration() const { return folder / "homebrew/etc/php/8.3/php-fpm.conf"; }

    // A PHP installation whose service runs `executable` with the launchd arguments that follow it.
    Installation php(const std::string& executable, std::vector<std::string> tail) const {
        // This starts as an installation that passes the gate; tests that need a refusal spoil one
        // part of it.
        Installation installation;
        installation.component = Component::php;
        installation.formula = "php@8.3";
        installation.version = "8.3.14";
        installation.serviceExecutable = executable;
        installation.brew = Brew{folder / "homebrew/bin/brew", folder / "homebrew", "arm64"};
        // launchd's argument list begins with the program itself, so the executable goes in front
        // of the options under test.
        tail.insert(tail.begin(), executable);
        installation.service = Service{.label = "homebrew.mxcl.php@8.3", .args = tail};
        return installation;
    }

    // A stand-in php-fpm that writes its arguments, one per line, into `recorded`, then runs `more`.
    std::string recorder(const std::string& more = "") {
        // The arguments are written before the extra lines run, so they are recorded even when
        // those lines end in failure. Without extra lines the script succeeds and prints nothing.
        return writeScript(folder / "php-fpm", "printf '%s\\n' \"$@\" > '" + recorded() + "'\n" + more);
    }
    // The file exists only once the script has run, which is why its absence serves as proof that
    // nothing was started.
    std::string recorded() const { return folder / "arguments"; }

    TemporaryDirectory folder;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
};

TEST_F(FPMContextRun, RefusesInstallationsWhoseStartCannotBeVerifiedWithoutRunningAnything) {
    // The base is complete, so the single change made to each copy is the one possible reason for
    // its refusal.
    const Installation valid = php(recorder(), {"--nodaemonize"});
    std::vector<std::function<void(Installation&)>> breakages{
        [](Installation& i) { i.component = Component::nginx; },
        [](Installation& i) { i.serviceExecutable.reset(); },
        [](Installation& i) { i.brew.reset(); },
        [](Installation& i) { i.service.reset(); },
        [](Installation& i) { i.service->customEnvironment = true; },
    };
    for (std::size_t index = 0; index < breakages.size(); ++index) {
        Installation broken = valid;
        // Works on a fresh copy, so breakages do not add up. The last one needs this in
        // particular: it writes through the service, which the breakage before it removes.
        breakages[index](broken);
        EXPECT_EQ(messageOf([&] { fpmContext(runner, broken); }),
                  "PHP-FPM has startup settings this application cannot verify.")
            << "breakage " << index;
    }
    // One check after the loop is enough, since a run by any of the broken copies would have left
    // the recording behind.
    EXPECT_FALSE(std::filesystem::exists(recorded()));
}

struct OptionsCase {
    const char* name;
    std::vector<std::string> service; // after the executable; "{}" stands for the test folder
    std::vector<std::string> test;    // the expected test run's arguments, likewise
};

void PrintTo(const OptionsCase& c, std::ostream* out) {
    *out << c.name;
}

class FPMTestOptions : public FPMContextRun, public ::testing::WithParamInterface<OptionsCase> {
protected:
    // Replaces the first "{}" in a word, which suffices because no word in the table has more than
    // one.
    std::vector<std::string> expanded(std::vector<std::string> words) const {
        for (std::string& word : words) {
            if (const auto at = word.find("{}"); at != std::string::npos) {
                word.replace(at, 2, folder.path());
            }
        }
        return words;
    }
};

TEST_P(FPMTestOptions, RepeatTheServicesConfigurationIniPrefixAndNoIni) {
    const FPMContext context = fpmContext(runner, php(recorder(), expanded(GetParam().service)));
    const std::vector<std::string> expected = expanded(GetParam().test);
    // The expected arguments start with -tt, -O and -y, so index 3 is the configuration path, and
    // the context must report the same file the run was given.
    EXPECT_EQ(context.configuration, expected.at(3));

    std::vector<std::string> lines;
    std::string line;
    // Splits the recording back into arguments. Every argument was written with a newline after
    // it, so a line is stored when its newline is reached and nothing is left over at the end.
    for (const char c : readFile(recorded())) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    EXPECT_EQ(lines, expected);
}

// Whatever form the service uses, long, short, joined or with an equals sign, the test run gets
// short options with separate values in a fixed order: configuration, ini file, prefix, no ini.
// --nodaemonize is left out. Where the service names no configuration, the path comes from the
// version, so 8.3.14 leads to etc/php/8.3/php-fpm.conf.
INSTANTIATE_TEST_SUITE_P(
    FPMContext, FPMTestOptions,
    ::testing::Values(
        OptionsCase{"homebrewDefaultOfTheReleaseSeries",
                    {"--nodaemonize"},
                    {"-tt", "-O", "-y", "{}/homebrew/etc/php/8.3/php-fpm.conf"}},
        OptionsCase{
            "shortConfigurationOption", {"--nodaemonize", "-y", "{}/fpm.conf"}, {"-tt", "-O", "-y", "{}/fpm.conf"}},
        OptionsCase{"longConfigurationWithEquals", {"--fpm-config={}/fpm.conf"}, {"-tt", "-O", "-y", "{}/fpm.conf"}},
        OptionsCase{
            "iniPrefixAndNoIni",
            {"--nodaemonize", "--no-php-ini", "--prefix", "{}/prefix", "-c", "{}/php.ini"},
            {"-tt", "-O", "-y", "{}/homebrew/etc/php/8.3/php-fpm.conf", "-c", "{}/php.ini", "-p", "{}/prefix", "-n"}},
        OptionsCase{
            "shortForms",
            {"-n", "-p{}/prefix", "--php-ini={}/php.ini"},
            {"-tt", "-O", "-y", "{}/homebrew/etc/php/8.3/php-fpm.conf", "-c", "{}/php.ini", "-p", "{}/prefix", "-n"}}));

TEST_F(FPMContextRun, RefusesAConfigurationItCannotResolve) {
    const std::string fpm = recorder();
    const std::string unresolved = "The PHP-FPM configuration could not be resolved.";
    Installation unversioned = php(fpm, {});
    // A version without a release series offers no folder to look in, even though the default file
    // for 8.3 is present.
    unversioned.version = "HEAD-1a2b3c";
    EXPECT_EQ(messageOf([&] { fpmContext(runner, unversioned); }), unresolved);
    // A file of this name exists in the test folder, so it is the relative path that is refused;
    // the next case is absolute but names no file.
    EXPECT_EQ(messageOf([&] { fpmContext(runner, php(fpm, {"-y", "fpm.conf"})); }), unresolved);
    EXPECT_EQ(messageOf([&] { fpmContext(runner, php(fpm, {"-y", folder / "absent.conf"})); }), unresolved);
    // Removed last on purpose. Done earlier, it would give the unversioned installation a second
    // reason to be refused.
    std::filesystem::remove(defaultConfiguration());
    EXPECT_EQ(messageOf([&] { fpmContext(runner, php(fpm, {})); }), unresolved);
    EXPECT_FALSE(std::filesystem::exists(recorded()));
}

TEST_F(FPMContextRun, AFailedTestRunGivesNeitherEndpointNorLogs) {
    // The doubled backslashes leave \t and \n for the shell's printf to expand, so the notices
    // arrive on standard error with a real tab, in the form php-fpm uses. The relative slow log is
    // there to be left out of the result, as no prefix is given to resolve it against.
    const std::string notices =
        "printf 'NOTICE: \\tlisten = 9000\\n' >&2\nprintf 'NOTICE: \\terror_log = /var/log/fpm.log\\n' >&2\n"
        "printf 'NOTICE: \\tslowlog = log/slow.log\\n' >&2\n";
    const FPMContext passing = fpmContext(runner, php(recorder(notices), {}));
    EXPECT_EQ(passing, (FPMContext{defaultConfiguration(), "127.0.0.1:9000", {"/var/log/fpm.log"}}));

    // The notices are the same as in the passing run and only the exit status differs, so output
    // that could be parsed must be ignored when the run fails.
    const FPMContext failing = fpmContext(runner, php(recorder(notices + "exit 78\n"), {}));
    EXPECT_EQ(failing, (FPMContext{defaultConfiguration(), std::nullopt, {}}));

    // Here the amount of output is the problem: 200001 bytes come on top of the notices, while the
    // pipeline ends with the status of head, which is zero. A report that is too long counts as a
    // failed run, not as one to be read in part.
    const FPMContext flooding =
        fpmContext(runner, php(recorder(notices + "yes 'NOTICE: listen = 9000' | head -c 200001\n"), {}));
    EXPECT_EQ(flooding, (FPMContext{defaultConfiguration(), std::nullopt, {}}));
}

TEST_F(FPMContextRun, PassesAProgramThatCannotStartThrough) {
    // A program that is not there raises an error, unlike one that runs and fails, which yields a
    // context with the configuration path alone. Callers therefore have to expect both outcomes.
    EXPECT_THROW(fpmContext(runner, php(folder / "absent-php-fpm", {})), FenmarlError);
}

} // namespace
} // namespace fenmarl
