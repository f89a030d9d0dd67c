// Turning HTTPS on for a site under Debian's nginx, openssl, curl and lsof: the reload is a real SIGHUP
// to the fixture's nginx, and the TLS listener is asked from outside with curl trusting only the site's
// own authority. openssl runs through a wrapper that logs each run, so a refusal can be shown to come
// before any certificate work.

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Configuration/SiteFiles.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/Eventually.hpp"
#include "Support/FixedPorts.hpp"
#include "Support/NginxServer.hpp"
#include "Support/PidFile.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SiteNginx.hpp"
#include "Support/SocketHolder.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::eventually;
using testing::messageOf;
using testing::NginxServer;
using testing::readFile;
using testing::readFileOrEmpty;
using testing::TemporaryDirectory;
using testing::untimed;
using testing::withVersion;
using testing::writeFile;

// Runs ProjectConfiguration::enableHTTPS against a live nginx and judges the outcome from the
// site's file, the journal, the backups and what curl receives. The fixture starts nginx and
// registers a site. A test then serves the site's plain HTTP block, since enabling is refused
// without one, and calls enableHTTPS with the nginx context, its process id, a reload action and a
// save action. The save action is the probe for ordering: it can count, ask the TLS listener or
// throw. The openssl log is shared state, so a test that has already made a certificate must
// delete the log before using its emptiness as proof.
constexpr const char* endpoint = "127.0.0.1:9000";
constexpr const char* curlProgram = "/usr/bin/curl";
constexpr const char* opensslProgram = "/usr/bin/openssl";
constexpr const char* lsofProgram = "/usr/bin/lsof";
constexpr const char* ownPortNeeded =
    "HTTPS needs its own Nginx port. Choose a different HTTP port if this site is using 8443.";
// The TLS listener's port is no project's: the sentence says whose it is and who holds it.
std::string portTaken(const std::string& holder) {
    // The holder is spliced into the middle of the sentence, so it has to be a bare phrase: "nginx
    // (process N)" gives "a wildcard address by nginx (process N). Stop that program".
    return "TCP port 8443, where Nginx serves HTTPS for every site behind port 443, is already in use on loopback or "
           "a wildcard address by " +
           holder + ". Stop that program or move it to another port: HTTPS needs this one.";
}
constexpr const char* registrationChanged = "The site registration changed. Reopen Kestrow and try again.";

// The host profile with `openssl` pointed at a script that appends its arguments to `log` and then
// runs Debian's openssl with them.
PlatformPaths loggingOpenSSL(const TemporaryDirectory& folder, const std::string& log) {
    PlatformPaths paths = PlatformPaths::linux(folder.path());
    // "$*" joins the arguments so that a run adds its arguments as one entry, while "$@" hands
    // them on as separate words. Because of exec, the exit status and streams the runner sees are
    // those of openssl itself. The log path sits inside single quotes in the script, so it must
    // not contain one.
    paths.openssl = testing::writeScript(folder / "openssl", "printf '%s\\n' \"$*\" >> '" + log + "'\nexec " +
                                                                 opensslProgram + " \"$@\"\n");
    return paths;
}

class HTTPSSetUp : public ::testing::Test {
protected:
    // A skip returns from here and the test body does not run, so the members filled in below may
    // stay null on a machine without the programs.
    void SetUp() override {
        if (!NginxServer::installed()) {
            GTEST_SKIP() << "Debian's nginx is needed.";
        }
        for (const char* program : {curlProgram, opensslProgram, lsofProgram}) {
            if (::access(program, X_OK) != 0) {
                GTEST_SKIP() << "Debian's " << fs::path(program).filename().string() << " is needed.";
            }
        }
        // Every test here may bind the TLS listener's fixed port.
        FENMARL_REQUIRE_FIXED_PORTS(LocalTLS::upstreamPort);
        // The server is built here and not as a member initialiser, so that a machine lacking a
        // program skips before nginx is touched.
        nginx = std::make_unique<NginxServer>();
        // enableHTTPS needs this id to tell nginx's own hold on port 8443 from a stranger's.
        nginxPID = testing::pidFromFile(nginx->prefix() + "/nginx.pid");
        site = makeSite("shop");
        site.aliases = {"www.shop.test"};
    }

    // Builds a registration whose parts follow from the name: "blog" gives the folders blog and
    // blog/public and the hostname blog.test. The folders are created first, because their
    // canonical paths are taken in the next step. A free HTTP port is asked for at each call, so
    // two sites can be served by the same nginx.
    Project makeSite(const std::string& name) const {
        fs::create_directories(folder / (name + "/public"));
        return Project::make(name, canonical(folder / name), canonical(folder / (name + "/public")), name + ".test",
                             testing::freeLoopbackPort(), "homebrew:php", "homebrew:nginx");
    }

    NginxContext context() const { return testing::contextOf(*nginx); }

    // SIGHUP to the fixture's nginx, done once none of the workers from before is left.
    ProjectConfiguration::ReloadAction reload() const {
        // The action captures the plain server pointer, not the fixture, so it must not be called
        // after the fixture's nginx is gone.
        const NginxServer* server = nginx.get();
        return [server] { testing::reloadAndSettle(*server); };
    }

    // Increments the fixture's counter through this, so a test can show both that a refusal saved
    // nothing and that a success saved once.
    ProjectConfiguration::CommitAction countingSave() {
        return [this] { ++saves; };
    }

    std::string sitePath(const Project& project) const {
        return nginx->serversDirectory() + "/" + siteFileName(project);
    }

    // An absent file gives no value and an empty file gives an empty string, which lets a test
    // compare the result directly with what it put in place, including nothing.
    std::optional<std::string> liveFile(const Project& project) const {
        if (!fs::exists(sitePath(project))) {
            return std::nullopt;
        }
        return readFile(sitePath(project));
    }

    // Certificates are kept by project id under the state directory, so two sites have separate
    // authorities.
    std::string tlsFolder(const Project& project) const {
        return configuration.store.directory + "/TLS/" + project.id.text();
    }

    // The site's plain block with its version location, put in place and served.
    std::string installPlainBlock(const Project& project) {
        // The added location answers /version with "previous", a mark that later shows whether the
        // block's own content survived a rewrite.
        const std::string block = withVersion(configuration.serverBlock(project, endpoint), "previous");
        FileImage::write(block, sitePath(project), FileImage::read(sitePath(project)), 0644);
        reload()();
        // Waits until the site really answers, so that a later failure cannot be blamed on a plain
        // block that was not yet served. The check is an EXPECT because GoogleTest's ASSERT macros
        // cannot be used in a function that returns a value.
        EXPECT_TRUE(eventually([&] { return httpHealth(project) == "204 " + project.id.text(); }));
        return block;
    }

    CommandResult curl(const std::vector<std::string>& arguments) const {
        // --disable has to stay first, as curl skips the user's curlrc only when it is the first
        // argument. --noproxy with * keeps proxy settings in the environment from diverting
        // requests meant for loopback.
        std::vector<std::string> all{"--disable", "--noproxy", "*", "--silent", "--max-time", "3"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return runner.run(curlProgram, all, {}, std::nullopt, 5, 100'000, nullptr, std::nullopt);
    }

    // The path carries the id in lower case, while the answering header carries it as id.text()
    // gives it, so the two forms are not interchangeable in a comparison.
    std::string healthPath(const Project& project) const {
        return "/__fenmarl_works_health_" + project.id.lowercaseText();
    }

    // "<status> <site header>" of the health location through the TLS listener, trusting only the
    // authority in the site's certificate folder.
    std::string tlsHealth(const Project& project) const {
        // --resolve pins the .test name to loopback without DNS, yet curl still sends the hostname
        // in the handshake and checks the certificate against it. When the connection or the trust
        // check fails, curl writes status 000, so a failure appears as a mismatch with "204 <id>"
        // and not as an exception.
        const std::string address = project.hostname + ":" + std::to_string(LocalTLS::upstreamPort);
        return curl({"--cacert", tlsFolder(project) + "/authority.pem", "--resolve", address + ":127.0.0.1", "--output",
                     "/dev/null", "--write-out", "%{http_code} %header{x-fenmarl-works-site}",
                     "https://" + address + healthPath(project)})
            .stdout;
    }

    // The same question over plain HTTP on the site's own port, which shows that the original
    // listener still serves this site.
    std::string httpHealth(const Project& project) const {
        const std::string address = project.hostname + ":" + std::to_string(project.httpPort);
        return curl({"--resolve", address + ":127.0.0.1", "--output", "/dev/null", "--write-out",
                     "%{http_code} %header{x-fenmarl-works-site}", "http://" + address + healthPath(project)})
            .stdout;
    }

    std::string version(const Project& project) const {
        const std::string address = project.hostname + ":" + std::to_string(project.httpPort);
        // An empty result means that curl itself failed. Without --fail an HTTP error still exits
        // with zero, so the body of an error page would be returned as it is.
        const CommandResult result = curl({"--resolve", address + ":127.0.0.1", "http://" + address + "/version"});
        return result.code == 0 ? result.stdout : "";
    }

    std::string journalFolder() const { return configuration.store.directory + "/Configuration Journal"; }
    std::string backupFolder() const { return configuration.store.directory + "/Backups"; }

    std::vector<ConfigurationRecovery> journal() const { return testing::journalEntries(journalFolder()); }

    // The folder may not exist before the first backup, so a missing folder and an empty one both
    // count as none.
    bool hasBackups() const { return fs::exists(backupFolder()) && !fs::is_empty(backupFolder()); }

    // The log is created by the wrapper's first run, so a missing file has to read as no runs.
    std::string opensslRuns() const { return readFileOrEmpty(opensslLog); }

    // Validates the configuration nginx has on disk and turns the outcome into text: "(no error)"
    // when nothing is thrown, otherwise the message.
    std::string liveCheck() const {
        return messageOf([&] { configuration.validate(context(), nginx->configuration(), std::nullopt); });
    }

    // The order of these members matters. The log path is made from the folder, the runner from
    // both and the configuration from the runner, and C++ initialises members in the order of
    // declaration. Destruction runs the other way, so the folder outlives everything that uses it.
    TemporaryDirectory folder;
    std::string opensslLog = folder / "openssl.log";
    CommandRunner runner{folder.path(), loggingOpenSSL(folder, opensslLog)};
    ProjectConfiguration configuration{runner, StateStore(canonical(folder.path()) + "/state")};
    std::unique_ptr<NginxServer> nginx;
    int nginxPID = 0;
    Project site;
    int saves = 0;
};

TEST_F(HTTPSSetUp, TheSiteAnswersOverTLSWithItsOwnAuthorityAndIsSavedOnceAfterwards) {
    const std::string previous = installPlainBlock(site);
    const std::string answered = "204 " + site.id.text();
    std::vector<std::string> answersAtSave;
    // Asks the TLS listener from inside the save, so the recorded answer is the state at that
    // moment. Had the save come before the reload, the entry would not be "204 <id>"; a second
    // save would add a second entry.
    const auto save = [&] { answersAtSave.push_back(tlsHealth(site)); };

    const ConfigurationRecovery entry = configuration.enableHTTPS(site, context(), nginxPID, reload(), save);

    // The one save came after the TLS route already answered.
    EXPECT_EQ(answersAtSave, std::vector<std::string>{answered});
    EXPECT_EQ(tlsHealth(site), answered);
    EXPECT_EQ(httpHealth(site), answered);
    // The version location was in the plain block, so this answer shows that HTTPS was added to
    // the existing block and not written over it.
    EXPECT_EQ(version(site), "previous");
    // A newly made LocalTLS looks the material up, so it has to come from the store and not from
    // an object left over from the call.
    const std::optional<LocalTLSMaterial> material = LocalTLS(runner, configuration.store).material(site);
    ASSERT_TRUE(material);
    EXPECT_EQ(material->directory, tlsFolder(site));
    // Byte for byte, the live file must be the earlier block with the TLS part added and no other
    // change.
    EXPECT_EQ(liveFile(site), ProjectConfiguration::addingTLS(previous, *material));
    EXPECT_EQ(entry.state, "Applied, reloaded and site responded");
    EXPECT_EQ(entry.description, "Replace the project-owned server block.");
    EXPECT_EQ(untimed(journal()), untimed({entry}));
    // The backup must hold the block from before the change. The assertion stops the test here,
    // since the next line dereferences the optional.
    ASSERT_TRUE(entry.backup);
    EXPECT_EQ(readFile(*entry.backup), previous);
    // The wrapper is the openssl that made the certificate, so an empty log below means no run.
    EXPECT_NE(opensslRuns(), "");
    EXPECT_EQ(liveCheck(), "(no error)");
}

// Refusals before the certificate work: no openssl run, no certificate folder, and the site's file,
// backups, journal and registration as they were.
TEST_F(HTTPSSetUp, RefusalsComeBeforeAnyOpenSSLRun) {
    const std::string block = installPlainBlock(site);
    // The block stays well formed, but its listener no longer matches the port in the
    // registration.
    std::string moved = ProjectConfiguration::replacingListenPort(block, site.httpPort, testing::freeLoopbackPort());
    std::string included = block;
    // The last "}\n" closes the server block, so the include lands inside it as its final
    // directive.
    included.insert(included.rfind("}\n"), "    include fastcgi_params;\n");
    const std::string structure =
        "The project file must contain one server with its selected loopback listeners and no additional includes.";

    // A row departs from a working setup in one respect, either the registration, the file or the
    // port, so a refusal can be traced to that one change.
    const struct {
        const char* name;
        std::function<void(Project&)> registration;
        std::optional<std::string> file; // none: the site has no file
        bool holdTLSPort;                // the message then names the holder after "by "
        std::string message;
    } cases[] = {
        {"an empty name", [](Project& project) { project.name = "  "; }, block, false,
         "Enter a name, a lowercase .test hostname, and a loopback port from 1 to 65535."},
        {"HTTPS already on", [](Project& project) { project.https = true; }, block, false,
         "HTTPS is already on for this site."},
        {"the HTTP port 8443", [](Project& project) { project.httpPort = LocalTLS::upstreamPort; }, block, false,
         ownPortNeeded},
        {"no block yet", [](Project&) {}, std::nullopt, false,
         "Apply this site\u2019s HTTP configuration before setting up HTTPS."},
        {"a file without the ownership marker", [](Project&) {}, "server {\n}\n", false,
         "The target already exists without the project\u2019s ownership marker."},
        {"the listener moved to another port", [](Project&) {}, moved, false, structure},
        {"an include added", [](Project&) {}, included, false, structure},
        {"8443 held by another process", [](Project&) {}, block, true, "socket-holder (process "},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // The registration is changed on a copy, while files and checks keep using the untouched
        // site, so one row cannot leak into the next.
        Project project = site;
        item.registration(project);
        if (item.file) {
            // The file is rewritten for every row but nginx is not reloaded, so the server goes on
            // serving the block it loaded at the start.
            writeFile(sitePath(site), *item.file);
        } else {
            fs::remove(sitePath(site));
        }
        // Declared inside the loop so that the holder lasts through the call and the checks of its
        // own row and is gone before another begins.
        std::optional<testing::SocketHolder> holder;
        if (item.holdTLSPort) {
            holder.emplace(std::vector<std::string>{"tcp4", std::to_string(LocalTLS::upstreamPort)});
        }

        // For the port row the table holds just the start of the holder. With process id 4321 it
        // becomes "socket-holder (process 4321)", and portTaken puts that into the full sentence.
        const std::string message =
            holder ? portTaken(item.message + std::to_string(holder->pid()) + ")") : item.message;
        EXPECT_EQ(messageOf([&] { configuration.enableHTTPS(project, context(), nginxPID, reload(), countingSave()); }),
                  message);

        EXPECT_EQ(opensslRuns(), "");
        EXPECT_FALSE(fs::exists(tlsFolder(site)));
        EXPECT_EQ(liveFile(site), item.file);
        EXPECT_TRUE(journal().empty());
        EXPECT_FALSE(hasBackups());
    }
    EXPECT_EQ(saves, 0);
    // The site still answers after all the refusals, so none of them disturbed the running nginx.
    EXPECT_EQ(httpHealth(site), "204 " + site.id.text());
}

TEST_F(HTTPSSetUp, ASecondSitePassesThePortCheckBecauseNginxItselfHolds8443) {
    installPlainBlock(site);
    configuration.enableHTTPS(site, context(), nginxPID, reload(), countingSave());
    ASSERT_TRUE(testing::acceptsTCP("127.0.0.1", LocalTLS::upstreamPort));
    const Project blog = makeSite("blog");
    installPlainBlock(blog);
    // The first site's certificate work is in the log. Removing it makes the emptiness check below
    // speak for the second site alone.
    fs::remove(opensslLog);

    // Without the running Nginx's id the holder of 8443 is a stranger, named by its program and one of
    // its processes (the master's or a worker's).
    const std::string refused =
        messageOf([&] { configuration.enableHTTPS(blog, context(), std::nullopt, nullptr, countingSave()); });
    // Which nginx process gets named is not fixed, so the number is masked before comparing:
    // "process 812" becomes "process N".
    EXPECT_EQ(std::regex_replace(refused, std::regex("process [0-9]+"), "process N"), portTaken("nginx (process N)"));
    EXPECT_EQ(opensslRuns(), "");

    EXPECT_EQ(messageOf([&] { configuration.enableHTTPS(blog, context(), nginxPID, reload(), countingSave()); }),
              "(no error)");
    // One save for each site that was enabled; the refused attempt added none.
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(tlsHealth(blog), "204 " + blog.id.text());
    // Both sites are now reached through the same port 8443, told apart by hostname, and adding
    // the second must leave the first answering with its own id and authority.
    EXPECT_EQ(tlsHealth(site), "204 " + site.id.text());
    EXPECT_EQ(liveCheck(), "(no error)");
}

TEST_F(HTTPSSetUp, AFailedSaveRestoresThePlainBlockAndTheNextAttemptReusesTheCertificate) {
    const std::string previous = installPlainBlock(site);
    // Throws at the save, the step that comes after the TLS route is live, so the call has the
    // most to undo.
    const auto failingSave = [] { throw FenmarlError(registrationChanged); };

    const std::string message =
        messageOf([&] { configuration.enableHTTPS(site, context(), nginxPID, reload(), failingSave); });

    // Asserted before front() is used below, which would be undefined on an empty journal. The
    // failed attempt still leaves its entry, and the message quotes that entry's id.
    ASSERT_EQ(journal().size(), 1U);
    EXPECT_EQ(message, std::string(registrationChanged) + " Restored previous configuration. Journal " +
                           journal().front().id.text() + ".");
    EXPECT_EQ(liveFile(site), previous);
    // The restored block has no TLS listener, so nginx must let go of 8443. The port is polled
    // because the close need not be visible at once.
    EXPECT_TRUE(eventually([] { return !testing::acceptsTCP("127.0.0.1", LocalTLS::upstreamPort); }));
    // Read between the two attempts: the rollback restores the site's file but keeps the
    // certificate folder, and the comparison below shows that the retry did not issue a new
    // authority.
    const std::string authority = readFile(tlsFolder(site) + "/authority.pem");

    configuration.enableHTTPS(site, context(), nginxPID, reload(), countingSave());

    EXPECT_EQ(saves, 1);
    EXPECT_EQ(readFile(tlsFolder(site) + "/authority.pem"), authority);
    EXPECT_EQ(tlsHealth(site), "204 " + site.id.text());
}

} // namespace
} // namespace fenmarl
