// The context as Debian's nginx reports its build (`nginx -V`), for a server started by the fixture.

#include "FenmarlCore/Configuration/NginxContext.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Services/ServiceController.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/NginxServer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

using testing::NginxServer;
using testing::TemporaryDirectory;
using testing::writeFile;

// What Debian's build reports: its prefix, its main file, and an access log (its error log is
// "stderr", which is no file).
constexpr const char* debianPrefix = "/usr/share/nginx";
constexpr const char* debianConfiguration = "/etc/nginx/nginx.conf";
// The build's access log is expected in contexts whose main file never names it, since the paths
// reported by -V are merged with those read from the configuration.
constexpr const char* debianAccessLog = "/var/log/nginx/access.log";

using testing::messageOf;

// Tests of the context built from a service's options, the answer of the real nginx -V and the
// main configuration file. The Homebrew installation around it is made up below a temporary
// folder, so a difference between tests comes from the option list passed to nginx() and from the
// configuration file it names.
class NginxContextOfDebian : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the bodies can rely on the program
    // being there.
    void SetUp() override {
        if (!NginxServer::installed()) {
            GTEST_SKIP() << "Debian's nginx is not installed on this machine.";
        }
    }

    // The installation of a Homebrew Nginx whose service runs Debian's nginx with `arguments`.
    Installation nginx(const std::vector<std::string>& arguments) const {
        Installation installation;
        installation.component = Component::nginx;
        installation.formula = "nginx";
        installation.providerID = brew.prefix;
        installation.providerName = "Homebrew";
        installation.version = "1.22.1";
        // This is the program asked for its build, although it lies outside the Homebrew prefix;
        // the prefix supplies the etc folder expected in the context.
        installation.serviceExecutable = NginxServer::program;
        installation.brew = brew;
        // The argument list is a whole command line: the tests that spell it out put the program
        // first and the options after it.
        installation.service = Service{.label = "homebrew.mxcl.nginx", .args = arguments};
        return installation;
    }

    // The folder stands first because the runner and the Homebrew paths below are initialized from
    // it, in order of declaration.
    TemporaryDirectory folder;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    Brew brew{folder / "homebrew/bin/brew", folder / "homebrew", "arm64"};
};

// Goes through ServiceController, while the other tests call the free function nginxContext
// directly. With -p, -g, -e and -c all given by the service, the build adds nothing here but its
// access log.
TEST_F(NginxContextOfDebian, DescribesARunningServerFromItsServiceOptionsAndBuild) {
    const NginxServer server;

    const ServiceController controller{HomebrewProvider(runner, std::nullopt)};

    const NginxContext context = controller.nginxContext(nginx(server.arguments()));

    // The log paths are compared as an ordered list, and the context holds them sorted. The
    // server's paths may sort before or after Debian's, so the expected list is sorted too instead
    // of being written in a fixed order.
    std::vector<std::string> logs{debianAccessLog, server.accessLog(), server.errorLog()};
    std::sort(logs.begin(), logs.end());
    EXPECT_EQ(context, (NginxContext{NginxServer::program, server.configuration(), server.prefix(), "daemon off;",
                                     server.errorLog(), folder / "homebrew/etc", logs}));
    // Every later Nginx command repeats the service's options.
    EXPECT_EQ(context.arguments(std::nullopt),
              (std::vector<std::string>{"-p", server.prefix(), "-g", "daemon off;", "-e", server.errorLog(), "-c",
                                        server.configuration()}));
}

// With neither -p nor -c among the options, the prefix and the main file have to come from what -V
// prints.
TEST_F(NginxContextOfDebian, TakesPrefixAndConfigurationFromTheBuildWhenTheServiceNamesNone) {
    // Homebrew's own service definition: only the global directive. Debian's main file is read for its
    // log directives, never written.
    const NginxContext context = nginxContext(runner, nginx({NginxServer::program, "-g", "daemon off;"}));

    EXPECT_EQ(context.prefix, debianPrefix);
    EXPECT_EQ(context.configuration, debianConfiguration);
    EXPECT_EQ(context.global, "daemon off;");
    // No -e was passed and the build's error log is no file, so there is no startup log to repeat.
    EXPECT_EQ(context.startupErrorLog, std::nullopt);
    // The access log is the build's own path. The error log can only have come from a directive in
    // the main file, because the build names none. A path found in both places is listed once.
    EXPECT_EQ(context.logPaths, (std::vector<std::string>{debianAccessLog, "/var/log/nginx/error.log"}));
}

// The directives are judged as a whole, not searched for an acceptable part, because anything else
// passed with -g would change the server without appearing in its configuration file.
TEST_F(NginxContextOfDebian, AcceptsOnlyDaemonOffAsGlobalDirectives) {
    // A small existing file for -c, so that a refusal below can only be due to the global
    // directives.
    const std::string configuration = writeFile(folder / "nginx.conf", "events {}\n");
    const auto with = [&](const std::string& global) {
        return nginx({NginxServer::program, "-g", global, "-c", configuration});
    };
    // White space around the directive is ignored for the comparison but kept in the result, so
    // later commands repeat exactly what the service passes.
    EXPECT_EQ(nginxContext(runner, with(" daemon off;\n")).global, " daemon off;\n");
    const std::string refused = "Nginx uses custom global directives. Open its native configuration to inspect them.";
    // Containing "daemon off;" is not enough once a second directive follows.
    EXPECT_EQ(messageOf([&] { nginxContext(runner, with("daemon off; worker_processes 4;")); }), refused);
    EXPECT_EQ(messageOf([&] { nginxContext(runner, with("daemon on;")); }), refused);
}

// The path after -c is joined to the one after -p: "nginx.conf" with the temporary folder as
// prefix becomes the nginx.conf inside that folder.
TEST_F(NginxContextOfDebian, ResolvesARelativeConfigurationBelowThePrefixAndRefusesAMissingOne) {
    writeFile(folder / "nginx.conf", "events {}\n");
    const auto relative = nginx({NginxServer::program, "-p", folder.path(), "-c", "nginx.conf"});
    EXPECT_EQ(nginxContext(runner, relative).configuration, folder / "nginx.conf");

    const auto missing = nginx({NginxServer::program, "-p", folder.path(), "-c", "absent.conf"});
    // The message shows the resolved path, not the bare "absent.conf" from the option, so the
    // reader can see where the file was looked for.
    EXPECT_EQ(messageOf([&] { nginxContext(runner, missing); }),
              "Nginx configuration is unavailable at " + (folder / "absent.conf") + ".");
}

// A log path is kept when it names one fixed file. Special targets, paths with variables,
// commented directives and directives in included files are left out.
TEST_F(NginxContextOfDebian, KeepsOnlyLogFilesOfTheMainConfiguration) {
    // This file does exist and is included below, so the absence of included.log from the result
    // shows that includes are not followed.
    writeFile(folder / "servers.conf", "access_log " + (folder / "included.log") + ";\n");
    // The first three directives name no file: off, stderr and a syslog target. The path with
    // $host depends on the request, so it stands for no single file. Of "logs/relative.log
    // combined" just the path counts; the format name after it is dropped.
    const std::string configuration = writeFile(folder / "nginx.conf", "error_log off;\n"
                                                                       "error_log stderr;\n"
                                                                       "error_log syslog:server=unix:/dev/log;\n"
                                                                       "http {\n"
                                                                       "    access_log logs/$host.log;\n"
                                                                       "    access_log logs/relative.log combined;\n"
                                                                       "    access_log " +
                                                                           (folder / "absolute.log") +
                                                                           ";\n"
                                                                           "    # access_log " +
                                                                           (folder / "commented.log") +
                                                                           ";\n"
                                                                           "    include servers.conf;\n"
                                                                           "}\n");

    // The prefix is the temporary folder, which turns logs/relative.log into an absolute path
    // below it.
    const NginxContext context =
        nginxContext(runner, nginx({NginxServer::program, "-p", folder.path(), "-c", configuration}));

    std::vector<std::string> expected{debianAccessLog, folder / "logs/relative.log", folder / "absolute.log"};
    // Whether the temporary folder sorts before /var/log depends on where it was created, hence
    // the sort.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(context.logPaths, expected);
}

} // namespace
} // namespace fenmarl
