/*
 * Turns one set of check results into the single next step of the HTTPS checklist, with no I/O and
 * no stored state. httpsStep tests its conditions in order and returns at the first that holds
 * back progress, so each later test can rely on the earlier ones having passed. afterTrust carries
 * the same chain on from the point where the certificate is trusted. When several checks fail at
 * once, this order alone decides what the user sees.
 */
#include "FenmarlWorks/HTTPSSetupSheet/HTTPSSteps.hpp"
#include "Platform/PlatformWords.hpp"

namespace fenmarl {
namespace {

using Kind = BundledDaemonState::Kind;
using Action = HTTPSStep::Action;
using NoticeKind = HTTPSStep::NoticeKind;

// Rows 5 to 10: the certificate is trusted, so the line saying so and the way back to row 4 show.
HTTPSStep trustedStep(int row) {
    HTTPSStep step;
    step.row = row;
    step.trustedLabel = true;
    step.removeTrust = true;
    return step;
}

// Expects the site to have HTTPS, a trusted certificate and a helper that is neither unavailable
// nor checking, since httpsStep returns earlier for those cases. With backend true, a ready helper
// and forwarded false, for example, the first test and the switch let the call through and row 8
// results.
HTTPSStep afterTrust(const HTTPSChecks& checks) {
    if (!checks.backend) {
        HTTPSStep step = trustedStep(5);
        step.notice = HTTPSStep::Notice{
            "Nginx has yet to serve this site on its HTTPS listener. Start Nginx and PHP-FPM, then click Check HTTPS.",
            NoticeKind::information};
        return step;
    }
    switch (checks.helper.kind) {
    case Kind::unregistered:
    case Kind::notDiscovered: {
        HTTPSStep step = trustedStep(6);
        step.text = onThisPlatform("Allow the macOS helper to forward localhost port 443 to Nginx on port 8443.");
        step.action = Action::enable;
        return step;
    }
    case Kind::approvalRequired: {
        HTTPSStep step = trustedStep(7);
        step.text = onThisPlatform("Allow Kestrow in System Settings, then return here and click Check HTTPS.");
        step.action = Action::openSystemSettings;
        return step;
    }
    // A ready helper leaves the switch here and goes on to the forwarder test.
    default:
        break;
    }
    if (!checks.forwarded) {
        HTTPSStep step = trustedStep(8);
        step.notice =
            HTTPSStep::Notice{"Port 443 has yet to reach this site. Check that another service is not using port 443.",
                              NoticeKind::warning};
        return step;
    }
    // An empty mapping compares unequal to mapped(), so a lookup that did not complete ends in row
    // 10, like a hostname that is not mapped.
    if (checks.mapping == LocalHostnameStatus::mapped()) {
        HTTPSStep step = trustedStep(9);
        step.notice = HTTPSStep::Notice{"The hostname, port 443, and certificate are verified.", NoticeKind::verified};
        return step;
    }
    HTTPSStep step = trustedStep(10);
    step.action = Action::setUpHostname;
    return step;
}

} // namespace

HTTPSStep httpsStep(const HTTPSChecks& checks, bool siteHTTPS) {
    HTTPSStep step;
    // Tested before the site, because a site without HTTPS would otherwise be offered the prepare
    // step while the helper cannot be used.
    if (checks.helper.kind == Kind::unavailable) {
        step.row = 1;
        step.notice = HTTPSStep::Notice{checks.helper.message, NoticeKind::information};
        return step;
    }
    if (checks.helper.kind == Kind::checking) {
        step.row = 2;
        step.progress = true;
        return step;
    }
    if (!siteHTTPS) {
        step.row = 3;
        step.text = "Create a certificate for this site and configure an HTTPS listener in Nginx. The HTTP address "
                    "stays available.";
        step.action = Action::prepare;
        return step;
    }
    if (!checks.trusted) {
        step.row = 4;
        step.text = onThisPlatform("Approve this site’s local certificate authority for SSL in your macOS Keychain.");
        step.action = Action::trust;
        return step;
    }
    return afterTrust(checks);
}

std::string httpsStepButton(HTTPSStep::Action action) {
    switch (action) {
    case Action::none:
        return {};
    case Action::prepare:
        return "Prepare HTTPS";
    case Action::trust:
        return "Trust Certificate";
    case Action::enable:
        return "Enable Port 443";
    case Action::openSystemSettings:
        return onThisPlatform("Open System Settings");
    case Action::setUpHostname:
        return "Set Up Hostname";
    }
    // Reached only for a value outside the enumeration, as the switch names each action.
    return {};
}

// A missing mapping counts as not ready, because an empty optional never equals mapped().
bool httpsReady(const HTTPSChecks& checks) {
    return checks.helper.kind == Kind::ready && checks.trusted && checks.forwarded &&
           checks.mapping == LocalHostnameStatus::mapped();
}

} // namespace fenmarl
