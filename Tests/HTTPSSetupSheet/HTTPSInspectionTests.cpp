// The checklist's pairs of checks run straight on the model's scripted facade: a check that throws
// stops the other one of its pair, which is then awaited and its answer dropped.

#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "FenmarlWorks/HTTPSSetupSheet/HTTPSInspection.hpp"
#include "Model/FakeWorkspaceFacade.hpp"

namespace fenmarl {
namespace {

using testing::FakeWorkspaceFacade;

Project trustedSite() {
    Project site = Project::make("Demo", "/srv/demo", "/srv/demo/public", "demo.test", 8080, "/opt/homebrew:php",
                                 "/opt/homebrew:nginx");
    site.https = true;
    return site;
}

// The trust check waits for an answer the test never gives: only the stop its sibling's failure
// requests can end it, and the pair returns only once it has ended. One that ignored the stop
// would hold the pair (and the sheet's task) for ever.
TEST(HTTPSInspection, AFailingListenerCheckStopsTheTrustCheckStillRunning) {
    FakeWorkspaceFacade facade;
    const Project site = trustedSite();
    std::future<CertificateChecks> inspection =
        std::async(std::launch::async, [&] { return checkCertificate(facade, site, {}); });
    auto trust = facade.isTrustedCalls.next();
    auto listener = facade.routesHTTPSCalls.next();
    EXPECT_FALSE(trust->cancelled());

    listener->fail("Check the TLS listener of demo.test failed.");
    const CertificateChecks checks = inspection.get();

    EXPECT_TRUE(trust->cancelled());
    EXPECT_EQ(checks.error, "Check the TLS listener of demo.test failed.");
    EXPECT_FALSE(checks.trusted);
    EXPECT_FALSE(checks.backend);
    EXPECT_EQ(facade.isTrustedCalls.count(), 1);
}

// A stop of the task reaches the trust check too, and the pair gives no answer.
TEST(HTTPSInspection, AStopOfTheTaskStopsTheTrustCheck) {
    FakeWorkspaceFacade facade;
    const Project site = trustedSite();
    std::stop_source task;
    facade.routesHTTPSCalls.answer(true);
    std::future<CertificateChecks> inspection =
        std::async(std::launch::async, [&] { return checkCertificate(facade, site, task.get_token()); });
    auto trust = facade.isTrustedCalls.next();

    task.request_stop();
    const CertificateChecks checks = inspection.get();

    EXPECT_TRUE(trust->cancelled());
    EXPECT_TRUE(checks.error.has_value());
    EXPECT_FALSE(checks.trusted);
}

} // namespace
} // namespace fenmarl
