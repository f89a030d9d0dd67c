// The probes' command lines, the reading of curl's and lsof's answers, and the loop of the waits,
// with runs counted at the runner and stopped before anything starts.

#include "FenmarlCore/Configuration/SiteProbes.hpp"

#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using std::chrono::milliseconds;
using testing::messageOf;
using testing::TemporaryDirectory;

// Tests the probes without starting a process. The fixture's runner hands each command to an
// observer that notes it and then throws, so a test can compare exact arguments and see how the
// failure comes out. The yes-or-no checks turn that throw into false, while the content probe lets
// it through. Since invalid input also answers false, the number of recorded calls tells a refusal
// before the run from a run that failed. The later tests need no runner: they feed literal outputs
// to the parsers and scripted answers to the wait loop, whose pauses are lambdas that return or
// throw at once.
constexpr const char* unverified = "A valid HTTP response could not be verified.";

// Stops every run at the runner, after recording it, so that no program ever starts.
struct StoppedRuns {
    // Filled before the observer throws, so a call stays on record although its run fails.
    std::vector<CommandCall> calls;

    // The observer keeps a pointer to this object, which must therefore outlive the returned
    // runner and stay where it is.
    CommandRunner attach(const CommandRunner& runner) {
        return runner.withObserver([this](const CommandCall& call) {
            calls.push_back(call);
            throw FenmarlError("stopped before the run");
        });
    }
};

class SiteProbeCommands : public ::testing::Test {
protected:
    // The folders come first because route checks refuse a site whose document root is not an
    // existing directory inside its project.
    void SetUp() override {
        fs::create_directories(folder / "shop/public");
        site = Project::make("Shop", folder / "shop", folder / "shop/public", "shop.test", 18080, "homebrew:php",
                             "homebrew:nginx");
    }

    // The path carries the identifier in lower case, whereas the answer's header must carry it in
    // upper case.
    std::string healthPath() const { return "/__fenmarl_works_health_" + site.id.lowercaseText(); }

    TemporaryDirectory folder;
    CommandRunner plain{folder.path(), PlatformPaths::linux(folder.path())};
    StoppedRuns stopped;
    // Members are initialized in the order of declaration, so this has to stay below both plain
    // and stopped.
    CommandRunner runner = stopped.attach(plain);
    Project site;
};

TEST_F(SiteProbeCommands, NamedCheckAsksCurlForTheHealthPathWithTheNameOnLoopback) {
    EXPECT_FALSE(servesNamed(runner, site)); // a run that cannot start is a plain no
    site.httpPort = 80;
    EXPECT_FALSE(servesNamed(runner, site));

    ASSERT_EQ(stopped.calls.size(), 2U);
    // --disable has to be curl's first argument to keep a user's curlrc out, and --noproxy * keeps
    // proxy settings from diverting the request. The write-out format yields the status, a line
    // feed and the header's value, which is the text isHealthAnswer reads.
    const std::vector<std::string> fixed{
        "--disable", "--noproxy", "*",         "--max-time",  "2",
        "--silent",  "--output",  "/dev/null", "--write-out", "%{http_code}\n%header{x-fenmarl-works-site}"};
    std::vector<std::string> expected = fixed;
    expected.insert(expected.end(),
                    {"--resolve", "shop.test:18080:127.0.0.1", "http://shop.test:18080" + healthPath()});
    EXPECT_EQ(stopped.calls[0].arguments, expected);
    EXPECT_EQ(stopped.calls[0].executable, plain.paths().curl);
    // The runner's limit lies one above the --max-time of 2 given to curl.
    EXPECT_EQ(stopped.calls[0].timeout, 3.0);
    EXPECT_EQ(stopped.calls[0].limit, 4'000U);
    // Port 80 stays out of the URL but not out of the routing.
    expected = fixed;
    expected.insert(expected.end(), {"--resolve", "shop.test:80:127.0.0.1", "http://shop.test" + healthPath()});
    EXPECT_EQ(stopped.calls[1].arguments, expected);
}

TEST_F(SiteProbeCommands, TLSCheckTrustsOnlyTheSitesAuthority) {
    // Just a path: nothing is written there, and the check still gets as far as building its
    // command.
    const LocalTLSMaterial material{folder / "state/TLS/" + site.id.text()};
    EXPECT_FALSE(servesTLSThrough(runner, site, 443, material));
    EXPECT_FALSE(servesTLSThrough(runner, site, 8443, material));
    ASSERT_EQ(stopped.calls.size(), 2U);
    // Skips the ten leading arguments, from --disable to the write-out format, that the plain HTTP
    // test spells out. An option added before --resolve moves this offset.
    const std::vector<std::string> tail(stopped.calls[0].arguments.begin() + 10, stopped.calls[0].arguments.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"--resolve", "shop.test:443:127.0.0.1", "--cacert",
                                        material.directory + "/authority.pem", "https://shop.test" + healthPath()}));
    // 443 is the default of https and is left out of the URL, while any other port has to appear
    // in it.
    EXPECT_EQ(stopped.calls[1].arguments.back(), "https://shop.test:8443" + healthPath());
}

TEST_F(SiteProbeCommands, PortsOutsideTheRangeAnswerNoWithoutRunningCurl) {
    // 0 and 65536 are the nearest values on either side of the valid range 1 to 65535.
    for (const int port : {0, -1, 65536}) {
        Project routed = site;
        routed.httpPort = port;
        EXPECT_FALSE(servesNamed(runner, routed)) << port;
        EXPECT_FALSE(routesThrough(runner, site, port)) << port;
        EXPECT_FALSE(servesTLSThrough(runner, site, port, LocalTLSMaterial{folder.path()})) << port;
        // A site without an address has nothing to wait for.
        std::vector<milliseconds> pauses;
        // Unlike the three checks above, the wait throws, and does so before its first check or
        // pause.
        EXPECT_EQ(messageOf([&] { waitForSiteReload(runner, routed, [&](milliseconds d) { pauses.push_back(d); }); }),
                  "The project probe URL is unavailable.");
        EXPECT_TRUE(pauses.empty());
    }
    // Placed after the loop, so it covers all four calls for each of the three ports.
    EXPECT_TRUE(stopped.calls.empty());
}

TEST_F(SiteProbeCommands, RouteCheckOfAnInvalidSiteAnswersNoInsteadOfFailing) {
    Project outside = site;
    fs::create_directories(folder / "elsewhere");
    // The folder exists, so its place outside the project is the only thing wrong with it.
    outside.documentRoot = folder / "elsewhere";
    Project upperCase = site;
    upperCase.hostname = "Shop.test";
    EXPECT_FALSE(routesThrough(runner, outside, 80));
    EXPECT_FALSE(routesThrough(runner, upperCase, 80));
    // This is what proves the refusal, since a stopped run would have answered false as well.
    EXPECT_TRUE(stopped.calls.empty());

    // A valid site is asked at its name through the given port.
    EXPECT_FALSE(routesThrough(runner, site, 80));
    ASSERT_EQ(stopped.calls.size(), 1U);
    // The site's own port is 18080, yet the URL has none: the port passed in, 80, replaces it.
    EXPECT_EQ(stopped.calls[0].arguments.back(), "http://shop.test" + healthPath());
}

TEST_F(SiteProbeCommands, HTTPSRouteCheckNeedsTheSitesCertificate) {
    ProjectConfiguration configuration(runner, StateStore(folder / "state"));
    // With HTTPS off the answer is a plain no, and the absent certificate is not complained about.
    EXPECT_FALSE(configuration.routesHTTPS(site, 443));
    site.https = true;
    EXPECT_EQ(messageOf([&] { configuration.routesHTTPS(site, 443); }),
              "The site\u2019s HTTPS certificate is missing. Open Set Up HTTPS.");
    // The parent of the project folder. The certificate is still missing too, so the message below
    // shows that the site is validated before its certificate is looked for.
    site.documentRoot = folder.path();
    EXPECT_EQ(messageOf([&] { configuration.routesHTTPS(site, 443); }),
              "The document root must be an existing directory inside the project directory.");
    EXPECT_TRUE(stopped.calls.empty());
}

TEST_F(SiteProbeCommands, ContentProbeFetchesTheFrontPageAndPassesFailuresOn) {
    EXPECT_EQ(messageOf([&] { probeSite(runner, site); }), "stopped before the run");
    ASSERT_EQ(stopped.calls.size(), 1U);
    EXPECT_EQ(stopped.calls[0].executable, plain.paths().curl);
    // There is no --output here: the page goes to standard output and the write-out text follows
    // it, which is why the marker has to separate the two.
    EXPECT_EQ(stopped.calls[0].arguments,
              (std::vector<std::string>{"--disable", "--noproxy", "*", "--max-time", "3", "--max-filesize", "65536",
                                        "--silent", "--show-error", "--resolve", "shop.test:18080:127.0.0.1",
                                        "--write-out", "\n__FENMARL_WORKS_PROBE__%{http_code}\n%{content_type}",
                                        "http://shop.test:18080/"}));
    EXPECT_EQ(stopped.calls[0].timeout, 4.0);
    // Leaves 4,464 above the 65,536 allowed for the page, as room for the marker, the status and
    // the content type.
    EXPECT_EQ(stopped.calls[0].limit, 70'000U);

    site.hostname = "shop.example";
    EXPECT_EQ(messageOf([&] { probeSite(runner, site); }),
              "Enter a name, a lowercase .test hostname, and a loopback port from 1 to 65535.");
    // Still one: the hostname was refused before a second run.
    EXPECT_EQ(stopped.calls.size(), 1U);
}

TEST(SiteHealthAnswer, MatchesOnlyA204CarryingTheUpperCaseIdentifier) {
    Project site;
    site.id = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    const std::string id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    // White space around the whole output is ignored, but what remains must be exactly the status,
    // one line feed and the identifier. Thus a trailing tab passes, while a carriage return
    // inside, a further line or a header value listed twice does not.
    const struct {
        std::string output;
        bool matches;
    } cases[] = {
        {"204\n" + id, true},
        {"204\n" + id + "\n\n  \n", true},
        {" \n204\n" + id + "\t", true},
        {"200\n" + id, false},
        {"204\ne621e1f8-c36c-495a-93fc-0c247a3e6e5f", false},
        {"204\n", false},
        {"204", false},
        {"204\n" + id + "\nextra", false},
        {"204\n" + id + ", " + id, false},
        {"204\r\n" + id, false},
        {"", false},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(isHealthAnswer(item.output, site), item.matches) << item.output;
    }
    // A base address with or without a trailing slash gives a single slash before the path.
    EXPECT_EQ(healthURL("http://shop.test/", site),
              "http://shop.test/__fenmarl_works_health_" + site.id.lowercaseText());
    EXPECT_EQ(healthURL("https://shop.test:8443", site),
              "https://shop.test:8443/__fenmarl_works_health_" + site.id.lowercaseText());
}

TEST(SiteContentProbe, ReadsStatusAndContentTypeAfterTheLastMarker) {
    const std::string marker = "\n__FENMARL_WORKS_PROBE__";
    // The body keeps its own line feeds and loses only the one that starts the marker. An empty
    // second line gives an empty content type, a missing one gives nullopt, and lines after it are
    // ignored.
    const struct {
        std::string output;
        SiteProbe probe;
    } cases[] = {
        {"<p>Hi</p>" + marker + "200\ntext/html; charset=UTF-8", {200, "<p>Hi</p>", "text/html; charset=UTF-8"}},
        {marker + "404\ntext/html", {404, "", "text/html"}},
        {"a" + marker + "204\n", {204, "a", ""}},
        {"a" + marker + "500", {500, "a", std::nullopt}},
        {"a" + marker + "200\ntext/plain\nmore", {200, "a", "text/plain"}},
        // The page printed the marker itself; curl's comes last.
        {"x" + marker + "999\nfake" + marker + "201\ntext/plain", {201, "x" + marker + "999\nfake", "text/plain"}},
        {"line\n\n" + marker + "100\n", {100, "line\n\n", ""}},
        {"" + marker + "599\n", {599, "", ""}},
        // Secrets on the page are masked in the body; the marker is found all the same.
        {"db password=hunter2 next" + marker + "200\ntext/plain", {200, "db password=[redacted] next", "text/plain"}},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(parseContentProbe(item.output), item.probe) << item.output;
    }

    // The status must be bare digits from 100 to 599. A sign, a space or a letter O is refused,
    // and so is a number too long for an integer.
    const std::string refused[] = {
        "<p>Hi</p>",
        "__FENMARL_WORKS_PROBE__200\ntext/html", // the marker starts with a line feed
        "a" + marker,
        "a" + marker + "\ntext/html",
        "a" + marker + "000\n",
        "a" + marker + "99\n",
        "a" + marker + "600\n",
        "a" + marker + "+200\n",
        "a" + marker + " 200\n",
        "a" + marker + "2OO\n",
        "a" + marker + "99999999999999999999\n",
    };
    for (const std::string& output : refused) {
        EXPECT_EQ(messageOf([&] { parseContentProbe(output); }), unverified) << output;
    }
}

TEST(SiteWait, ChecksAtMostEightTimesWithAPauseAfterEveryMiss) {
    // Waiting for false is the removal case: {true} with awaited false misses eight times and
    // fails. The last row shows that a match on the eighth check still counts.
    const struct {
        std::vector<bool> answers; // the check's answers in turn; the last repeats
        bool awaited;
        int checks;
        bool fails;
    } cases[] = {
        {{true}, true, 1, false},
        {{false}, false, 1, false},
        {{false, false, true}, true, 3, false},
        {{false}, true, 8, true},
        {{true}, false, 8, true},
        {{false, false, false, false, false, false, false, true}, true, 8, false},
    };
    for (const auto& item : cases) {
        int checks = 0;
        std::vector<milliseconds> pauses;
        const std::string message = messageOf([&] {
            waitForAnswer(
                [&] {
                    // Stays on the last entry once the list is used up, so {false} answers all
                    // eight checks.
                    const bool answer = item.answers[std::min<std::size_t>(checks, item.answers.size() - 1)];
                    ++checks;
                    return answer;
                },
                item.awaited, [&](milliseconds duration) { pauses.push_back(duration); }, milliseconds(400),
                "Still waiting.");
        });
        EXPECT_EQ(checks, item.checks);
        // Every miss is followed by a pause, the last one too.
        EXPECT_EQ(pauses, std::vector<milliseconds>(item.checks - (item.fails ? 0 : 1), milliseconds(400)));
        EXPECT_EQ(message, item.fails ? "Still waiting." : "(no error)");
    }
}

TEST(SiteWait, AnInterruptedPauseEndsTheWaitWithItsOwnError) {
    int checks = 0;
    const std::string message = messageOf([&] {
        // The check would say yes on its sixth call, but the first pause throws, and the wait
        // neither swallows that nor checks again.
        waitForAnswer([&] { return ++checks > 5; }, true, [](milliseconds) { throw FenmarlError("Cancelled."); },
                      milliseconds(300), "Still waiting.");
    });
    EXPECT_EQ(message, "Cancelled.");
    EXPECT_EQ(checks, 1);
}

TEST(PortListeners, CountsLoopbackAndWildcardListenersOfKnownProcesses) {
    const struct {
        std::string output;
        std::set<int> listeners;
    } cases[] = {
        {"p100\nf6\nn127.0.0.1:8080\n", {100}},
        {"p100\nf6\nn*:8080\n", {100}},
        {"p100\nf6\nn[::]:8080\n", {100}},
        {"p100\nf6\nn192.168.1.20:8080\n", {}},
        {"p100\nf6\nn[::1]:8080\n", {}},
        {"p100\nf6\nn127.0.0.2:8080\n", {}},
        {"p100\nf6\nn10.0.0.1:8080\np200\nf7\nn127.0.0.1:8080\n", {200}},
        // Master and worker of one server both hold its listener.
        {"p300\nf6\nn127.0.0.1:8080\np301\nf6\nn127.0.0.1:8080\n", {300, 301}},
        // A name before any process belongs to nobody; an unreadable process line clears the current one.
        {"n127.0.0.1:8080\np100\nf6\nn10.0.0.1:8080\n", {}},
        {"p100\np\nn*:8080\n", {}},
        {"p100\npabc\nn*:8080\n", {}},
        {"p100\n\n\nf6\n\nn*:8080", {100}},
        {"x127.0.0.1:8080\np5\nn 127.0.0.1:8080\n", {}},
        {"", {}},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(loopbackListeners(item.output), item.listeners) << item.output;
    }
}

} // namespace
} // namespace fenmarl
