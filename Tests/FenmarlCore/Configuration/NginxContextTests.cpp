// The gate, the option list and the build answers that Debian's nginx never gives (a failing -V,
// no configuration path, no prefix); the real program's answers are in the integration tests.

#include "FenmarlCore/Configuration/NginxContext.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

using testing::TemporaryDirectory;
using testing::writeFile;
using testing::writeScript;

using testing::messageOf;

// The values are passed as separate arguments without any quoting, and the executable itself is
// not part of the list.
TEST(NginxContextArguments, PutTheServiceOptionsInOrderAndTheConfigurationLast) {
    // In order: executable, configuration, prefix, global directives, startup error log, the etc
    // folder and the log paths. The last two have no option and do not show up in the arguments.
    const NginxContext full{
        "/opt/nginx", "/etc/nginx.conf", "/prefix", " daemon off;\n", "/logs/startup.log", "/etc", {}};
    EXPECT_EQ(full.arguments(std::nullopt), (std::vector<std::string>{"-p", "/prefix", "-g", " daemon off;\n", "-e",
                                                                      "/logs/startup.log", "-c", "/etc/nginx.conf"}));
    // A path given to the call takes the place of the context's own configuration, so a staged
    // file can be used under otherwise unchanged options.
    EXPECT_EQ(full.arguments("/stage/nginx.conf").back(), "/stage/nginx.conf");

    // An absent value drops its option along with it; a lone -p would take the next argument as
    // its value.
    const NginxContext bare{"/opt/nginx", "/etc/nginx.conf", std::nullopt, std::nullopt, std::nullopt, "/etc", {}};
    EXPECT_EQ(bare.arguments(std::nullopt), (std::vector<std::string>{"-c", "/etc/nginx.conf"}));
}

// The directives are found where they begin a line after any white space, however many blank lines,
// CR LF endings or other line terminators stand before them.
TEST(NginxDirectives, FindListenAndLogValuesThatBeginALine) {
    // Both searches run over the same text, so a row also shows that neither one picks up the
    // other's directives.
    struct Case {
        std::string text;
        std::vector<std::string> listens;
        std::vector<std::string> logs;
    };
    // In "server { listen 80; }" the directive follows a brace, and in "listen 80;listen 81;" the
    // second follows a semicolon. Neither begins a line, so that row yields a single 80. The value
    // itself may stand on a later line, as with 8080. A longer word such as error_logx is no
    // match, and "listen" without a value gives nothing. The "off" of a log directive is still
    // returned here; it is dropped when the context is built.
    const std::vector<Case> cases = {
        {"listen 80;\n", {"80"}, {}},
        {"\n\n\n\t  \n\t  listen 127.0.0.1:8080 default_server;\n", {"127.0.0.1:8080"}, {}},
        {"server {\r\n\r\n\tlisten 80;\r\n\taccess_log logs/a.log;\r\n}\r\n", {"80"}, {"logs/a.log"}},
        {"#listen 81;\n  # error_log /x.log;\n", {}, {}},
        {"server { listen 80; }\nlisten 80;listen 81;\n", {"80"}, {}},
        {"listen\n\n\t8080;\nerror_log\n/e.log;\n", {"8080"}, {"/e.log"}},
        {"\tlisten 80;\u2028listen 81;\u0085 listen 82;\r\rlisten 83;\x0b\flisten 84;\n", {"80", "81", "82", "83", "84"}, {}},
        {"\u00a0\u3000listen [::1]:85;\n", {"[::1]:85"}, {}},
        {"error_log /a.log;\naccess_log   /b.log  combined;\nerror_logx /c.log;\n\t\taccess_log off;\n",
         {},
         {"/a.log", "/b.log", "off"}},
        {"listen", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nginxListenDirectives(c.text), c.listens) << c.text;
        EXPECT_EQ(nginxLogDirectives(c.text), c.logs) << c.text;
    }
}

// These tests replace the program with a shell script, so that its answer and exit status can be
// chosen freely.
class NginxContextBuild : public ::testing::Test {
protected:
    // A stand-in nginx whose -V prints `build` on standard error (as nginx does) and exits with `status`.
    std::string nginxReporting(const std::string& build, int status = 0) {
        // The text is put between single quotes in the script, so it must not contain one itself.
        // Passing it as an argument to printf keeps percent signs and backslashes in it literal.
        return writeScript(folder / "nginx",
                           "printf '%s\\n' '" + build + "' >&2\nexit " + std::to_string(status) + "\n");
    }

    TemporaryDirectory folder;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    Brew brew{folder / "homebrew/bin/brew", folder / "homebrew", "arm64"};
};

// The installation is valid apart from one change per round, so the refusal can be traced to that
// change.
TEST_F(NginxContextBuild, RefusesInstallationsWhoseStartCannotBeVerifiedWithoutRunningAnything) {
    // Running the stand-in would leave this mark.
    const std::string nginx = writeScript(folder / "nginx", "touch '" + (folder / "ran") + "'\n");
    Installation valid;
    valid.component = Component::nginx;
    valid.formula = "nginx";
    valid.serviceExecutable = nginx;
    valid.brew = brew;
    // The global directive is the accepted one, which rules it out as a reason for the refusals.
    valid.service = Service{.label = "homebrew.mxcl.nginx", .args = {nginx, "-g", "daemon off;"}};

    std::vector<std::function<void(Installation&)>> breakages{
        [](Installation& i) { i.component = Component::php; },
        [](Installation& i) { i.serviceExecutable.reset(); },
        [](Installation& i) { i.brew.reset(); },
        [](Installation& i) { i.service.reset(); },
        [](Installation& i) { i.service->customEnvironment = true; },
    };
    for (std::size_t index = 0; index < breakages.size(); ++index) {
        // A fresh copy in each round keeps an earlier breakage from hiding whether the current one
        // is noticed.
        Installation broken = valid;
        breakages[index](broken);
        EXPECT_EQ(messageOf([&] { nginxContext(runner, broken); }),
                  "Nginx has startup settings this application cannot verify.")
            << "breakage " << index;
    }
    // Checked after all rounds: one run of the script in any of them would have left the file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "ran"));
}

TEST_F(NginxContextBuild, ReportsAFailedBuildReportWithItsLabel) {
    const std::string nginx = nginxReporting("nginx: cannot run", 3);
    // The message joins the command's label, the exit status and the standard error text,
    // including the line break that printf added.
    EXPECT_EQ(messageOf([&] { nginxContext(runner, nginx, brew, {nginx}); }),
              "Read Nginx build paths exited with status 3. nginx: cannot run\n");
}

TEST_F(NginxContextBuild, NeedsAConfigurationPathFromTheServiceOrTheBuild) {
    // The build names a prefix but no configuration path, and the options below hold just the
    // program, so neither source can supply one. No default is assumed below the prefix.
    const std::string nginx = nginxReporting("configure arguments: --prefix=/usr/share/nginx");
    EXPECT_EQ(messageOf([&] { nginxContext(runner, nginx, brew, {nginx}); }),
              "Nginx did not report its base configuration path.");
}

// Both problems are present at once: unaccepted directives and no configuration path. The message
// tells which check comes first.
TEST_F(NginxContextBuild, JudgesGlobalDirectivesBeforeTheConfigurationPath) {
    const std::string nginx = nginxReporting("configure arguments: --prefix=/usr/share/nginx");
    EXPECT_EQ(messageOf([&] {
                  nginxContext(runner, nginx, brew, {nginx, "-g", "daemon off; user root;"});
              }),
              "Nginx uses custom global directives. Open its native configuration to inspect them.");
}

// A relative configuration path can still be tried from the root folder, but a relative log path
// without a prefix is left out instead of being guessed.
TEST_F(NginxContextBuild, WithoutAnyPrefixResolvesBelowTheRootAndDropsRelativeLogs) {
    const std::string nginx = nginxReporting("configure arguments: --http-log-path=logs/access.log");
    // One relative and one absolute log. Together with the relative path from the build, two of
    // the three are dropped and access.log remains.
    const std::string configuration = writeFile(folder / "nginx.conf", "error_log logs/error.log;\n"
                                                                       "access_log " +
                                                                           (folder / "access.log") + ";\n");
    // Cutting the leading slash makes the path relative: /a/nginx.conf becomes a/nginx.conf, which
    // resolves to the original file again from the root.
    const std::string relative = configuration.substr(1);

    const NginxContext context = nginxContext(runner, nginx, brew, {nginx, "-c", relative});

    EXPECT_EQ(context, (NginxContext{nginx,
                                     configuration,
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt,
                                     folder / "homebrew/etc",
                                     {folder / "access.log"}}));
    // The slash in front of the reported path shows that resolution began at the root, not in the
    // working directory.
    EXPECT_EQ(messageOf([&] {
                  nginxContext(runner, nginx, brew, {nginx, "-c", "kestrow-absent/nginx.conf"});
              }),
              "Nginx configuration is unavailable at /kestrow-absent/nginx.conf.");
}

} // namespace
} // namespace fenmarl
